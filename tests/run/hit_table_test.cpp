// The hit table end to end: its lines against the alignments they come from, the
// confidence on bundled queries with and without a relative, the calibration file, the
// summary for a terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Header of a table whose template column is 8 wide, the narrowest; header_of_width widens it.
const std::string header =
    "rank template  prob    evalue       z     score pairs ident      qrange      trange  qlen  tlen  qcov tprob "
    "exptm  tmsd conf description";

// The header of a table whose template column is `width` wide (the longest name, at least 8).
std::string header_of_width(size_t width) {
    // Up to index 13 the header is "rank template"; the rest is kept and the name column is
    // padded. For width 11, three spaces follow "template". Callers pass at least 8.
    return "rank " + ("template" + std::string(width - 8, ' ')) + header.substr(13);
}


// Runs the program against the bundled library; with `terminal` set, standard error is a terminal,
// which switches on the summary.
RunResult run_bundled(const std::vector<std::string>& args, bool terminal = false) {
    RunOptions options;
    options.env["KORVANEDIR"] = bundled_dir();
    options.stderr_terminal = terminal;
    RunResult r = run_program(korvane_bin(), args, options);
    // A terminal turns line ends into carriage return and line feed.
    for (size_t at; (at = r.err.find("\r\n")) != std::string::npos;) r.err.erase(at, 1);
    return r;
}

// One template's part of a pairwise run with -print 2: the score line's fields and the
// two alignment rows.
struct PrintedAlignment {
    std::string score_text;  // as printed, one decimal
    int qstart = 0, qend = 0;
    std::string query_row, tpl_row;
};

// Reads standard output in groups of four lines: the score line, a line that is skipped, the query
// row and the template row. Names go to `order` in printed order, and a trailing incomplete group
// is ignored.
std::map<std::string, PrintedAlignment> printed_alignments(const std::string& out, std::vector<std::string>& order) {
    std::map<std::string, PrintedAlignment> result;
    const std::vector<std::string> lines = split_lines(out);
    EXPECT_EQ(lines.size() % 4, 0u);
    for (size_t i = 0; i + 3 < lines.size(); i += 4) {
        // The widths in the format keep the words within these buffers.
        char name[64], score[32];
        int ncol, nterm, cterm;
        PrintedAlignment a;
        // Seven fields must parse; the column count and the two terminal values are read only so
        // that qstart and qend can be reached.
        EXPECT_EQ(sscanf(lines[i].c_str(), "%63s %31s %d %d %d %d %d", name, score, &ncol, &nterm, &cterm,
                         &a.qstart, &a.qend),
                  7)
            << lines[i];
        a.score_text = score;
        a.query_row = lines[i + 2];
        a.tpl_row = lines[i + 3];
        order.push_back(name);
        result[name] = a;
    }
    return result;
}

// Template name -> description column of the library's sources.tsv.
std::map<std::string, std::string> descriptions() {
    // Skips empty and '#' lines; the key is the text up to the first tab and the value the text
    // after the last tab, so both are the whole line when it has no tab.
    std::map<std::string, std::string> d;
    for (const std::string& line : split_lines(read_file(bundled("TPLlib/sources.tsv")))) {
        if (line.empty() || line[0] == '#') continue;
        d[line.substr(0, line.find('\t'))] = line.substr(line.rfind('\t') + 1);
    }
    return d;
}

// The columns of the hit table that follow from the alignment alone, recomputed from
// its rows: pairs, identity, ranges (1-based, of the local path), lengths, coverage.
struct PathFigures {
    // A value of -1 for a first or last index means no residue of that sequence fell in the path.
    int pairs = 0, identical = 0, qfirst = -1, qlast = -1, tfirst = -1, tlast = -1, qlen = 0, tlen = 0;
};

// qi and ti count residues seen so far (0-based). The path opens at the query residue with index
// qstart and closes after the one with index qend; an empty path (qend < qstart) never opens.
// Example: query "AC-D", template "A-BD", qstart 0, qend 2 gives pairs 2, identical 2, query 0-2,
// template 0-2, lengths 3 and 3.
PathFigures figures_of(const PrintedAlignment& a) {
    PathFigures f;
    int qi = -1, ti = -1;
    bool inside = false;
    for (size_t c = 0; c < a.query_row.size(); c++) {
        const char q = a.query_row[c], t = a.tpl_row[c];
        if (q != '-') qi++;
        if (t != '-') ti++;
        if (q != '-' && qi == a.qstart && a.qend >= a.qstart) inside = true;
        if (inside) {
            if (q != '-' && f.qfirst < 0) f.qfirst = qi;
            if (q != '-') f.qlast = qi;
            if (t != '-' && f.tfirst < 0) f.tfirst = ti;
            if (t != '-') f.tlast = ti;
            if (q != '-' && t != '-') {
                f.pairs++;
                f.identical += q == t;
            }
        }
        if (q != '-' && qi == a.qend) inside = false;
    }
    // Lengths count every residue of each row, not only those in the path.
    f.qlen = qi + 1;
    f.tlen = ti + 1;
    return f;
}

// Ranges are printed 1-based, first to last, so indexes 0 and 2 give "1-3"; with no residue it is
// "-".
std::string range_text(int first, int last) {
    return first < 0 ? "-" : std::to_string(first + 1) + "-" + std::to_string(last + 1);
}

// The whole line of the table for one template, from the alignment and the confidence
// figures as printed (quality: the columns tprob, exptm and tmsd; conf: the flag).
std::string expected_line(int rank, const std::string& name, const std::string& prob, const std::string& evalue,
                          const std::string& z, const PrintedAlignment& a, const std::string& quality,
                          const std::string& conf, const std::string& description, int name_width) {
    const PathFigures f = figures_of(a);
    // Identity is the share of aligned pairs with equal letters, 0 with no pairs; coverage is the
    // query span of the path over the query length, so span 0-2 of 3 residues gives 100.0.
    const double ident = f.pairs ? 100.0 * f.identical / f.pairs : 0.0;
    const double cov = f.qfirst < 0 ? 0.0 : 100.0 * (f.qlast - f.qfirst + 1) / f.qlen;
    char line[512];
    // The widths here are the ones quality_column adds up; quality is put in as printed, 17
    // characters for its three columns.
    snprintf(line, sizeof line, "%4d %-*s %5s %9s %7s %9s %5d %5.1f %11s %11s %5d %5d %5.1f %s %4s %s", rank,
             name_width, name.c_str(), prob.c_str(), evalue.c_str(), z.c_str(), a.score_text.c_str(), f.pairs, ident,
             range_text(f.qfirst, f.qlast).c_str(), range_text(f.tfirst, f.tlast).c_str(), f.qlen, f.tlen, cov,
             quality.c_str(), conf.c_str(), description.c_str());
    return line;
}

// The first data line of a hit table, split into words.
std::vector<std::string> top_hit(const std::string& table) {
    // With no data line the EXPECT fails and an empty list is returned, which the callers' size
    // checks then reject.
    const std::vector<std::string> lines = split_lines(table);
    EXPECT_GE(lines.size(), 2u);
    if (lines.size() < 2) return {};
    std::vector<std::string> words;
    char word[256];
    int used = 0;
    // %n stores the characters consumed, leading spaces included, so p moves past each word in
    // turn.
    for (const char* p = lines[1].c_str(); sscanf(p, "%255s%n", word, &used) == 1; p += used) words.push_back(word);
    return words;
}

}  // namespace

// Where the quality columns of a line start: after the coverage.
size_t quality_column(size_t name_width) {
    // Adds the widths of the columns before the quality columns and one space after each,
    // following the format of expected_line; for width 8 the sum is 102.
    return 4 + 1 + name_width + 1 + 5 + 1 + 9 + 1 + 7 + 1 + 9 + 1 + 5 + 1 + 5 + 1 + 11 + 1 + 11 + 1 + 5 + 1 + 5 + 1 + 5 + 1;
}

// The quality columns of a line as printed: 17 characters after the coverage.
std::string quality_text(const std::string& line, size_t name_width) {
    const size_t at = quality_column(name_width);
    // Seventeen characters hold three 5-wide columns and the two spaces between them, such as "
    // -     -     -"; a shorter line gives "".
    return line.size() >= at + 17 ? line.substr(at, 17) : "";
}

// The confident flag of a line ("yes" or "no"), the word after the quality columns.
std::string conf_text(const std::string& line, size_t name_width) {
    // The flag is a 4-wide right-aligned field one space after the 17 quality characters; its
    // leading spaces are dropped, so "  no" gives "no" and a blank field gives "".
    const size_t at = quality_column(name_width) + 18;
    if (line.size() < at + 4) return "";
    const std::string field = line.substr(at, 4);
    return field.substr(field.find_first_not_of(' ') == std::string::npos ? 4 : field.find_first_not_of(' '));
}

TEST(HitTable, BundledQueryLinesFollowFromItsAlignmentsMostProbableFirst) {
    ScratchDir dir;
    const std::string table_path = dir.file("1a5zA.hits");
    // With -print 2 the alignments go to standard output while the table goes to its file, so each
    // line can be rebuilt from them.
    RunResult r = run_bundled({"-quiet", "-q", bundled("examples/queries/1a5zA.inp"), "-print", "2", "-hits", table_path});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> library_order;
    const auto alignments = printed_alignments(r.out, library_order);
    const std::vector<std::string> library = split_lines(read_file(bundled("TPLlib/INPUT/list")));
    ASSERT_EQ(alignments.size(), library.size());
    const auto described = descriptions();
    size_t width = 8;
    // The name column is as wide as the longest library name, and never narrower than 8.
    for (const std::string& name : library) width = std::max(width, name.size());

    const std::vector<std::string> lines = split_lines(read_file(table_path));
    ASSERT_EQ(lines.size(), library.size() + 1);
    EXPECT_EQ(lines[0], header_of_width(width));
    // Starting values that any first line passes, so the order checks apply from the second line
    // on.
    double previous_prob = 1e300, previous_evalue = -1.0;
    size_t confident_hits = 0;
    for (size_t k = 1; k < lines.size(); k++) {
        int rank;
        char name[64], prob[16], evalue[16], z[16], score[32];
        ASSERT_EQ(sscanf(lines[k].c_str(), "%d %63s %15s %15s %15s %31s", &rank, name, prob, evalue, z, score), 6)
            << lines[k];
        EXPECT_EQ(rank, static_cast<int>(k));
        ASSERT_TRUE(alignments.count(name)) << lines[k];
        const PrintedAlignment& a = alignments.at(name);
        const std::string quality = quality_text(lines[k], width);
        double tprob = -1, exptm = -1, tmsd = -1;
        ASSERT_EQ(sscanf(quality.c_str(), "%lf %lf %lf", &tprob, &exptm, &tmsd), 3) << lines[k];
        EXPECT_TRUE(tprob >= 0 && tprob <= 100 && exptm >= 0 && exptm <= 1 && tmsd > 0 && tmsd < 1) << lines[k];
        // Confident from the calibration's 90% on (the printed probability is rounded).
        const std::string conf = conf_text(lines[k], width);
        // The probability is printed to one decimal, so within 0.05 of 90 either flag may be
        // right.
        if (atof(prob) > 90.05) {
            EXPECT_EQ(conf, "yes") << lines[k];
        } else if (atof(prob) < 89.95) {
            EXPECT_EQ(conf, "no") << lines[k];
        } else {
            EXPECT_TRUE(conf == "yes" || conf == "no") << lines[k];
        }
        confident_hits += conf == "yes";
        // A template missing from sources.tsv is expected to show "-" as its description.
        EXPECT_EQ(lines[k], expected_line(rank, name, prob, evalue, z, a, quality, conf,
                                          described.count(name) ? described.at(name) : "-", static_cast<int>(width)));
        // Most probable first, so the E-values never fall down the table.
        EXPECT_LE(atof(prob), previous_prob) << lines[k];
        EXPECT_GE(atof(evalue), previous_evalue) << lines[k];
        previous_prob = atof(prob);
        previous_evalue = atof(evalue);
    }
    // The query must give both kinds of hits, so the flag is tested both ways.
    EXPECT_GT(confident_hits, 0u);
    EXPECT_LT(confident_hits, library.size());
}

// A query with a clear relative in the library, and one without (a template whose fold
// no other template has, TM-score below 0.5 against all of them, scanned against the
// others): the probability of the top hit and the summary a person at a terminal sees.
TEST(HitTable, ClearRelativeGivesAConfidentTopHitAndNoRelativeALowOne) {
    // 2xheA is scanned against every template but itself, so it cannot find itself; its summary
    // counts one template fewer.
    ScratchDir dir;
    std::string others;
    const std::vector<std::string> library = split_lines(read_file(bundled("TPLlib/INPUT/list")));
    for (const std::string& name : library)
        if (name != "2xheA") others += name + "\n";
    const std::string all = std::to_string(library.size()), all_but_one = std::to_string(library.size() - 1);
    write_file(dir.file("others"), others);
    struct Case {
        std::string query;
        std::vector<std::string> library;
        double min_prob, max_prob;
        std::string name, templates;
    };
    const std::vector<Case> cases = {
        {bundled("examples/queries/1a5zA.inp"), {}, 99.0, 100.0, "1a5zA", all},
        {bundled("examples/queries/1a0jA.inp"), {}, 99.0, 100.0, "1a0jA", all},
        {bundled("TPLlib/INPUT/all/2xheA.inp"), {"-tlist", bundled("TPLlib/INPUT/all"), dir.file("others")}, 0.0, 10.0,
         "2xheA", all_but_one},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-q", c.query, "-hits", dir.file("table"), "-o", dir.file("out")};
        args.insert(args.end(), c.library.begin(), c.library.end());
        // Standard error is a terminal here, so the summary is printed.
        RunResult r = run_bundled(args, true);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string table = read_file(dir.file("table"));
        const std::vector<std::string> top = top_hit(table);
        ASSERT_GE(top.size(), 3u);
        const double prob = atof(top[2].c_str());
        EXPECT_GE(prob, c.min_prob) << c.query;
        EXPECT_LE(prob, c.max_prob) << c.query;
        int confident = 0;
        for (const std::string& line : split_lines(table)) {
            double p = 0.0;
            // Header aside, a line counts when its third field, the probability, is 90 or more;
            // the summary must report this count.
            confident += line != header && sscanf(line.c_str(), "%*d %*s %lf", &p) == 1 && p >= 90.0;
        }
        const std::string summary = c.name + ": " + std::to_string(confident) + " confident hits of " + c.templates +
                                    " (probability of the same fold 90% or more)\n";
        EXPECT_NE(r.err.find(summary), std::string::npos) << r.err;
        // The summary names the top hit with its probability.
        EXPECT_NE(r.err.find("  1. " + top[1]), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(top[2] + "%"), std::string::npos) << r.err;
    }
}

TEST(HitTable, NoSummaryWhenStandardErrorIsNotATerminalOrTheRunIsQuiet) {
    ScratchDir dir;
    const std::vector<std::string> args = {"-q", bundled("examples/queries/d1cih.inp"), "-hits", dir.file("t"),
                                           "-o", dir.file("o")};
    const std::string lib_line = "using standard structure lib: " + bundled("TPLlib/INPUT/all/") + " " +
                                 bundled("TPLlib/INPUT/list") + "\n";
    // Without a terminal, standard error holds only the line naming the library.
    EXPECT_EQ(run_bundled(args).err, lib_line);
    std::vector<std::string> quiet = args;
    quiet.push_back("-quiet");
    // Quiet with a terminal: no summary either.
    EXPECT_EQ(run_bundled(quiet, true).err.find("confident"), std::string::npos);
}

namespace {

// Builds an install directory in a scratch home with an empty "out"; runs use that home as both
// KORVANEDIR and working directory, so relative paths such as "out" and "q1.hits" land in it.
struct ParamsFixture {
    ScratchDir home;
    std::string lib = test_data("scan");
    std::string params;
    ParamsFixture() {
        make_install_dir(home.path());
        params = home.file("data/confidence.params");
        fs::create_directory(home.file("out"));
    }
    RunResult run(const std::vector<std::string>& args) const {
        RunOptions options;
        options.env["KORVANEDIR"] = home.path();
        options.cwd = home.path();
        return run_program(korvane_bin(), args, options);
    }
};

const std::string good_params = "# comment\nformat 1\ntop_n 10\nz_floor 25\nb0 -3.2\nb_z 0.16\nconfident 0.9\n";

const std::string format2_params =
    "# comment\nformat 2\ntop_n 10\nz_floor 25\nb0 -6\nb_z 0\nconfident 0.9\nb_zcov 0.33\nb_cov 1.7\nb_idq 0\n"
    "dom_b0 -5\ndom_ztcov 0.16\ndom_tcov -2\ndom_idq 1\ndom_idt 21\ntm_b0 0.14\ntm_prob 0.48\ntm_cov 0.14\ntm_idq 0.34\n"
    "tmsd_b0 0.07\ntmsd_prob 0\ntmsd_cov -0.03\ntmsd_idq 0.02\ntmsd_min 0.02\nnull_mu -5.3\nnull_beta 0.4\n";

// good_params (or other text) with one line replaced (an empty replacement removes it).
std::string edited(const std::string& name, const std::string& replacement, const std::string& params = good_params) {
    std::string text;
    for (const std::string& line : split_lines(params)) {
        if (line.compare(0, name.size() + 1, name + " ") == 0) {
            if (!replacement.empty()) text += replacement + "\n";
        } else {
            text += line + "\n";
        }
    }
    return text;
}

std::string edited_format2(const std::string& name, const std::string& replacement) {
    return edited(name, replacement, format2_params);
}

// format2_params made format 3 with the lines added (b_sqzcov and dom_sqztcov 0 unless
// given), and the lines of the names given replaced.
std::string format3_with(const std::string& added, const std::string& n1 = "", const std::string& r1 = "",
                         const std::string& n2 = "", const std::string& r2 = "") {
    // The edits come after the added lines, so they can replace those lines too.
    std::string text = edited_format2("format", "format 3") + added;
    if (added.find("b_sqzcov") == std::string::npos) text += "b_sqzcov 0\n";
    if (added.find("dom_sqztcov") == std::string::npos) text += "dom_sqztcov 0\n";
    for (const auto& [name, replacement] : {std::make_pair(n1, r1), std::make_pair(n2, r2)})
        if (!name.empty()) text = edited(name, replacement, text);
    return text;
}

}  // namespace

TEST(HitTable, CalibrationFileMissingOrMalformedStopsNamingIt) {
    ParamsFixture f;
    const std::string p = f.params;
    struct Case {
        std::string content;  // "" : no file; "/" : a directory
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", "cannot read confidence parameters " + p + ": No such file or directory"},
        {"/", "cannot read confidence parameters " + p + ": Is a directory"},
        {edited("b_z", ""), "confidence parameters " + p + ": no value of 'b_z'"},
        {good_params + "top_n 5\n", "confidence parameters " + p + " line 8: 'top_n' given twice"},
        {good_params + "scale 2\n", "confidence parameters " + p + " line 8: unknown name 'scale'"},
        {edited("b0", "b0 -3.2 1"), "confidence parameters " + p + " line 5: expected 'name value', got 'b0 -3.2 1'"},
        {edited("b0", "b0 x"), "confidence parameters " + p + " line 5: 'x' is not a finite number"},
        {edited("b0", "b0 nan"), "confidence parameters " + p + " line 5: 'nan' is not a finite number"},
        {edited("b0", "b0 1e999"), "confidence parameters " + p + " line 5: '1e999' is not a finite number"},
        {edited("format", "format 4"), "confidence parameters " + p + ": format must be 1, 2 or 3"},
        {edited_format2("format", "format 3"), "confidence parameters " + p + ": no value of 'b_sqzcov'"},
        {edited_format2("format", "format 3") + "b_sqzcov 0.6\n",
         "confidence parameters " + p + ": no value of 'dom_sqztcov'"},
        {format2_params + "dom_sqztcov 0.5\n",
         "confidence parameters " + p + ": 'dom_sqztcov' is not a field of format 2"},
        {format2_params + "b_sqzcov 0.6\n", "confidence parameters " + p + ": 'b_sqzcov' is not a field of format 2"},
        {good_params + "b_sqzcov 0.6\n", "confidence parameters " + p + ": 'b_sqzcov' is not a field of format 1"},
        {edited("format", ""), "confidence parameters " + p + ": no value of 'format'"},
        {edited("format", "format 2"), "confidence parameters " + p + ": no value of 'b_zcov'"},
        {good_params + "null_mu 1\n", "confidence parameters " + p + ": 'null_mu' is not a field of format 1"},
        {format2_params + "b_cov 1\n", "confidence parameters " + p + " line 27: 'b_cov' given twice"},
        {edited_format2("null_beta", "null_beta 0"), "confidence parameters " + p + ": null_beta must be positive"},
        {edited_format2("tmsd_min", "tmsd_min -0.1"),
         "confidence parameters " + p + ": tmsd_min must not be negative"},
        {edited("top_n", "top_n 2.5"), "confidence parameters " + p + ": top_n must be a whole number from 1 to 1000000"},
        {edited("top_n", "top_n 0"), "confidence parameters " + p + ": top_n must be a whole number from 1 to 1000000"},
        {edited("z_floor", "z_floor 0"), "confidence parameters " + p + ": z_floor must be positive"},
        {edited("confident", "confident 90"),
         "confidence parameters " + p + ": confident must be a probability from 0 to 1"},
        // Values each valid alone that give hits no finite figures together.
        {format3_with("b_sqzcov -1e308\n", "b_zcov", "b_zcov 1e308"),
         "confidence parameters " + p + " give a probability that is not a finite number to a hit of Z-score -10000"},
        {edited("b_z", "b_z 1e306"),
         "confidence parameters " + p + " give a probability that is not a finite number to a hit of Z-score -10000"},
        {format3_with("", "dom_ztcov", "dom_ztcov 1e308"),
         "confidence parameters " + p + " give a tprob that is not a finite number to a hit of Z-score -10000"},
        {format3_with("", "tmsd_b0", "tmsd_b0 1e308", "tmsd_cov", "tmsd_cov 1e308"),
         "confidence parameters " + p + " give a tmsd that is not a finite number to a hit of Z-score -10000"},
        {good_params + "b0 " + std::string(300, '1') + "\n",
         "line too long in " + p + " line 8 (at most 200 characters)"},
    };
    // The same file must stop a scan, an all-against-all run (-type 5) and a pairwise run with a
    // table.
    const std::vector<std::vector<std::string>> runs = {
        {"-q", f.lib + "/q1", "-q", f.lib + "/q2", "-t", f.lib + "/t1", "-odir", "out"},            // scan
        {"-type", "5", "-tlist", f.lib, f.lib + "/tlist", "-odir", "out"},                          // all against all
        {"-q", f.lib + "/q1", "-t", f.lib + "/t1", "-hits", "q1.hits"},                              // pairwise
    };
    for (const Case& c : cases) {
        // remove_all clears whatever the last case left, file or directory.
        fs::remove_all(p);
        if (c.content == "/") fs::create_directory(p);
        else if (!c.content.empty()) write_file(p, c.content);
        for (const auto& args : runs) {
            RunResult r = f.run(args);
            // Each run must fail with exactly the message, leave "out" empty and write no table,
            // so the file is checked before any output is written.
            EXPECT_EQ(r.status, 1) << c.message;
            EXPECT_EQ(r.err, c.message + "\n") << args[0];
            EXPECT_TRUE(fs::is_empty(f.home.file("out"))) << c.message;
            EXPECT_FALSE(path_exists(f.home.file("q1.hits"))) << c.message;
        }
    }
    // The pairwise run without a hit table does not need the file.
    fs::remove_all(p);
    // With no parameters file present, this run still succeeds and prints nothing on standard
    // error.
    RunResult plain = f.run({"-q", f.lib + "/q1", "-t", f.lib + "/t1"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
}

TEST(HitTable, OptionHitsBelongsToThePairwiseRunAndAnUnwritableTableFailsIt) {
    ParamsFixture f;
    // -hits with a scan (-type 8) is refused before anything is written.
    RunResult scan = f.run({"-q", f.lib + "/q1", "-t", f.lib + "/t1", "-type", "8", "-hits", "x"});
    EXPECT_EQ(scan.status, 1);
    EXPECT_EQ(scan.err,
              "option -hits: only for a pairwise run; a scan writes <query>.hits beside each result file\n");
    EXPECT_TRUE(fs::is_empty(f.home.file("out")));

    RunResult unwritable = f.run({"-q", f.lib + "/q1", "-t", f.lib + "/t1", "-hits", "nodir/q1.hits"});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(unwritable.err, "cannot write nodir/q1.hits: No such file or directory\n");

    // A template that cannot be read fails the run, and no table is left behind.
    RunResult missing = f.run({"-q", f.lib + "/q1", "-t", "gone", "-hits", "q1.hits"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_FALSE(path_exists(f.home.file("q1.hits"))) << "no table for a run without templates";
}

TEST(HitTable, EqualScoresKeepTheLibraryOrder) {
    ParamsFixture f;
    // Three copies of one template: three equal scores.
    for (const char* copy : {"b.inp", "c.inp", "a.inp"}) fs::copy_file(f.lib + "/t2.inp", f.home.file(copy));
    // The copies are given in the order c, a, b, neither alphabetical nor the order they were
    // copied in, with t1 between them.
    RunResult r = f.run({"-q", f.lib + "/q1", "-t", "c", "-t", f.lib + "/t1", "-t", "a", "-t", "b", "-hits", "t"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    for (const std::string& line : split_lines(read_file(f.home.file("t")))) {
        char name[64];
        if (line != header && sscanf(line.c_str(), "%*d %63s", name) == 1) names.push_back(name);
    }
    ASSERT_EQ(names.size(), 4u);
    // t1 is removed wherever it ranks, leaving only the order of the equal scores.
    names.erase(std::find(names.begin(), names.end(), "t1"));
    EXPECT_EQ(names, (std::vector<std::string>{"c", "a", "b"}));
}

// An older calibration file (format 1) still works: the probability from Z alone, the
// columns it has no model for shown as "-"; a format 2 or 3 file fills them.
TEST(HitTable, FormatOneCalibrationLeavesTheQualityColumnsEmpty) {
    ParamsFixture f;
    const std::string width8 = header;
    struct Case {
        std::string params, quality;  // quality: the expected tprob/exptm/tmsd text, "" for numbers
    };
    const std::string format3_params = edited_format2("format", "format 3") + "b_sqzcov 0.6\ndom_sqztcov 0.5\n";
    for (const Case& c :
         std::vector<Case>{{good_params, "    -     -     -"}, {format2_params, ""}, {format3_params, ""}}) {
        write_file(f.params, c.params);
        RunResult r = f.run({"-q", f.lib + "/q1", "-t", f.lib + "/t1", "-t", f.lib + "/t2", "-hits", "t"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> lines = split_lines(read_file(f.home.file("t")));
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], width8);
        for (size_t k = 1; k < lines.size(); k++) {
            const std::string quality = quality_text(lines[k], 8);
            if (!c.quality.empty()) {
                EXPECT_EQ(quality, c.quality) << lines[k];
            } else {
                double tprob, exptm, tmsd;
                EXPECT_EQ(sscanf(quality.c_str(), "%lf %lf %lf", &tprob, &exptm, &tmsd), 3) << lines[k];
            }
            // The last column is the description, "-" for these templates.
            EXPECT_EQ(lines[k].substr(lines[k].size() - 2), " -") << "description last: " << lines[k];
        }
    }
}

// A trypsin-like protease against the library: the 130-residue 1kdqA has the fold of one
// half of it (TM-score 0.87 normalised by 1kdqA, 0.48 by the query). Its probability of
// the query's fold stays below the confident threshold, so it is listed at its rank as a
// domain-level hit, with its tprob and the part of the query it covers.
TEST(HitTable, SummaryListsDomainLevelHits) {
    ScratchDir dir;
    RunResult r = run_bundled({"-q", bundled("TPLlib/INPUT/all/1a0lA.inp"), "-hits", dir.file("t"), "-o", dir.file("o")},
                              true);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string row;
    // Spaces on both sides keep the match to the name column of 1kdqA's line.
    for (const std::string& line : split_lines(read_file(dir.file("t"))))
        if (line.find(" 1kdqA ") != std::string::npos) row = line;
    ASSERT_FALSE(row.empty());
    int rank = 0;
    double prob = 0, tprob = 0;
    char qrange[32];
    // The ninth field is the query range.
    ASSERT_EQ(sscanf(row.c_str(), "%d %*s %lf %*s %*s %*s %*s %*s %31s", &rank, &prob, qrange), 3) << row;
    // The quality columns are read with a template column 11 wide.
    ASSERT_EQ(sscanf(quality_text(row, 11).c_str(), "%lf", &tprob), 1) << row;
    EXPECT_LT(prob, 90.0);
    EXPECT_GE(tprob, 90.0);
    const std::string heading = "  domain-level hits (the template's fold in part of the query, tprob 90% or more):\n";
    const size_t at = r.err.find(heading);
    ASSERT_NE(at, std::string::npos) << r.err;
    char expected[256];
    // The line the summary must hold, built with the table's rank, probability, tprob and query
    // range.
    snprintf(expected, sizeof expected, "  %d. 1kdqA       %5.1f%%  tprob %5.1f%%  query %s  ", rank, prob, tprob,
             qrange);
    EXPECT_NE(r.err.find(expected, at), std::string::npos) << r.err;
}

TEST(HitTable, ConfidentFlagFollowsTheThresholdOfTheCalibration) {
    ParamsFixture f;
    const std::string bundled_params = read_file(bundled("data/confidence.params"));
    std::string list;
    const std::vector<std::string> library = split_lines(read_file(bundled("TPLlib/INPUT/list")));
    // At most the first 40 templates, so each threshold gives a table of 41 lines.
    for (size_t k = 0; k < 40 && k < library.size(); k++) list += library[k] + "\n";
    write_file(f.home.file("list"), list);
    for (const double threshold : {0.0, 0.5, 0.999}) {
        SCOPED_TRACE(threshold);
        // The bundled calibration with only its threshold changed; 0.999 is written as "0.999000".
        write_file(f.params, edited("confident", "confident " + std::to_string(threshold), bundled_params));
        const RunResult r = f.run({"-quiet", "-q", bundled("examples/queries/1a5zA.inp"), "-tlist",
                                   bundled("TPLlib/INPUT/all"), f.home.file("list"), "-hits", "t", "-o", "o"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> lines = split_lines(read_file(f.home.file("t")));
        ASSERT_EQ(lines.size(), 41u);
        EXPECT_NE(lines[0].find(" tmsd conf description"), std::string::npos) << lines[0];
        size_t yes = 0, no = 0;
        for (size_t k = 1; k < lines.size(); k++) {
            std::vector<std::string> words;
            // Splits on runs of spaces; at the last word `end` is npos, so substr takes the rest
            // and the next search ends the loop.
            for (size_t at = 0; (at = lines[k].find_first_not_of(' ', at)) != std::string::npos;) {
                const size_t end = lines[k].find(' ', at);
                words.push_back(lines[k].substr(at, end - at));
                at = end;
            }
            ASSERT_GE(words.size(), 18u) << lines[k];
            // Word 16 is the flag: rank, template, prob, evalue, z, score, pairs, ident, qrange,
            // trange, qlen, tlen, qcov, tprob, exptm and tmsd come before it.
            const std::string& conf = words[16];
            // The threshold as a percentage; within 0.05 of it, the rounded probability allows
            // either flag.
            const double prob = atof(words[2].c_str()), edge = 100.0 * threshold;
            if (prob > edge + 0.05) {
                EXPECT_EQ(conf, "yes") << lines[k];
            }
            if (prob < edge - 0.05) {
                EXPECT_EQ(conf, "no") << lines[k];
            }
            yes += conf == "yes";
            no += conf == "no";
        }
        EXPECT_EQ(yes + no, 40u);
        // At 0 every hit is confident; at 0.5 and 0.999 at least one hit is not, and at 0.5 at
        // least one is.
        if (threshold == 0.0) {
            EXPECT_EQ(yes, 40u);
        } else {
            EXPECT_GT(no, 0u);
        }
        if (threshold == 0.5) {
            EXPECT_GT(yes, 0u);
        }
    }
}
