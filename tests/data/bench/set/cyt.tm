# two cytochromes c and the tiny pair
d1kyow_ d1m60a_ d1kyow_-d1m60a_.tm
tiny_q tiny_t tiny_shift.tm
