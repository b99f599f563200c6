// The face of the aligner: the global alignment of a query with a template, what it gives
// (Alignment), the kernels that compute it, all giving identical results, and the functions
// that run it. The internals, which only the aligner's own sources include, are under
// align/detail/: the stages in stages.h, the fast path in pair_cost_tables.h, packed_dp.h
// and vector_tables.h, the kernels' interface in vector_kernel.h; the kernels' table is
// align/kernel_table.h.
#pragma once

#include <cstdint>
#include <vector>

#include "common/protein.h"
#include "refdata/reference_data.h"
#include "score/weights.h"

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

// Aligns query with tpl under the weights and energies and overwrites every field of aln,
// with the process's kernel (kernel_in_use in align/kernel_choice.h).
void align_global(const Proinp& query, const Proinp& tpl, const Weights& w, const EnergyTables& e,
                  Alignment& aln);

// The kernels an alignment can run; all give identical alignments. reference is the
// staged recurrence cell by cell, scalar the fast path in plain code, avx2 and avx512 the
// fast path over vectors (align/kernel_table.h: their names and which this processor runs).
enum class AlignKernel { reference, scalar, avx2, avx512 };

// Aligns with the given kernel, which this processor must support.
void align_with(AlignKernel kernel, const Proinp& query, const Proinp& tpl, const Weights& w,
                const EnergyTables& e, Alignment& aln);
