// Result text: the score line of a query-template pair and the alignment block.
#pragma once

#include <cstdio>
#include <string>

#include "align/alignment.h"
#include "common/protein.h"
#include "score/scoring_model.h"

// Writes " %.1f %d" (score, ncol) and " %d" for nterm, cterm, qstart, qend, nident.
void print_summary(FILE* out, const Alignment& aln);

// The query row and the template row of the alignment: residue letters, '-' for a gap.
struct AlignmentRows {
    std::string query, tpl;
};
AlignmentRows alignment_rows(const Alignment& aln);

// Writes "> query template", then the query row and the template row of the alignment.
void print_alignment(const Alignment& aln, FILE* out);

// The score line of a pair: the template's name, the alignment summary, a line end.
void write_score_line(FILE* out, const Alignment& aln);

// The one step of both the pairwise run and the scan: aligns query with tpl, writes the
// score line and, from print level 2, the alignment block. aln is reused scratch.
void align_and_write(const Proinp& query, const Proinp& tpl, const ScoringModel& model,
                     int print_level, Alignment& aln, FILE* out);
