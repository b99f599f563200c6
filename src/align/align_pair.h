// Scoring and alignment: the scoring weights, the residue-pair energy, the global
// alignment of a query with a template, and the text forms of an alignment.
// align_global here is the plain reference implementation.
#pragma once

#include <cstdio>
#include <vector>

#include "io/proinp.h"

constexpr int max_weights = 9;
// [0] gap-open factor, [1] gap extension, [2] offset, [3] ss, [4] phi+psi, [5] accessibility.
extern double weights[max_weights];
extern int nweights;
extern const double default_weights[6];

// nweights = 6 and the default weights.
void install_default_weights();

// Energy of query residue i opposite template residue j (lower is better).
double score_pair(const Proinp& query, int i, const Proinp& tpl, int j);

struct Alignment {
    int ncol = 0;     // number of columns
    int nterm = 0;    // leading columns: +n query gaps, or -n template gaps
    int cterm = 0;    // trailing columns, same convention
    int qstart = 0;   // query residues before the local path
    int qend = 0;     // last query position of the local path
    int nident = 0;   // columns pairing two residues of the same type
    std::vector<int> qpos;  // query position per column, -1 for a gap
    std::vector<int> tpos;  // template position per column, -1 for a gap
    double score = 0.0;     // minimum dynamic-programming value, <= 0
    const Proinp* query = nullptr;  // not owned
    const Proinp* tpl = nullptr;    // not owned
};

// Aligns *aln.query with *aln.tpl and overwrites every other field of aln.
void align_global(Alignment& aln);

// Writes " %.1f %d" (score, ncol) and " %d" for nterm, cterm, qstart, qend, nident.
void print_summary(FILE* out, const Alignment& aln);

// Writes "> query template", then the query row and the template row of the alignment.
void print_alignment(const Alignment& aln, FILE* out);
