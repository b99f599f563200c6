/*
 * Turns a finished alignment into result text: a score line made of the template's name and seven
 * summary numbers, and an optional block with two rows of residue letters. align_and_write aligns
 * one pair and then writes through these helpers, so the pairwise run and the scan produce the
 * same lines.
 */
#include "run/score_lines.h"

#include <string>

#include "refdata/residues.h"

void print_summary(FILE* out, const Alignment& aln) {
    fprintf(out, " %.1f %d", aln.score, aln.ncol);
    fprintf(out, " %d %d %d %d %d", aln.nterm, aln.cterm, aln.qstart, aln.qend, aln.nident);
}

AlignmentRows alignment_rows(const Alignment& aln) {
    // Both rows start as ncol gaps, and each column fills only the side whose position is not
    // negative. A column with qpos -1 and tpos 5 keeps '-' in the query row and shows template
    // residue 5.
    AlignmentRows rows{std::string(static_cast<size_t>(aln.ncol), '-'), std::string(static_cast<size_t>(aln.ncol), '-')};
    for (int c = 0; c < aln.ncol; c++) {
        int qp = aln.qpos[static_cast<size_t>(c)], tp = aln.tpos[static_cast<size_t>(c)];
        if (qp >= 0) rows.query[static_cast<size_t>(c)] = residue_letter(aln.query->seq[static_cast<size_t>(qp)]);
        if (tp >= 0) rows.tpl[static_cast<size_t>(c)] = residue_letter(aln.tpl->seq[static_cast<size_t>(tp)]);
    }
    return rows;
}

void print_alignment(const Alignment& aln, FILE* out) {
    const AlignmentRows rows = alignment_rows(aln);
    fprintf(out, "> %s %s\n", aln.query->name.c_str(), aln.tpl->name.c_str());
    fprintf(out, "%s\n", rows.query.c_str());
    fprintf(out, "%s\n", rows.tpl.c_str());
}

void write_score_line(FILE* out, const Alignment& aln) {
    fputs(aln.tpl->name.c_str(), out);
    print_summary(out, aln);
    fputc('\n', out);
}

void align_and_write(const Proinp& query, const Proinp& tpl, const ScoringModel& model,
                     int print_level, Alignment& aln, FILE* out) {
    // The score line and the block both read aln, so the alignment has to finish first; the block
    // follows its own score line only from print level 2.
    align_global(query, tpl, model.weights, *model.energies, aln);
    write_score_line(out, aln);
    if (print_level >= 2) print_alignment(aln, out);
}
