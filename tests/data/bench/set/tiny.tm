# query template reference: TM-align reports
tiny_q tiny_t tiny.tm
tiny_q.inp tiny_t tiny_shift.tm
