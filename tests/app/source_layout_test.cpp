// The layering of the sources: what the stages below the readers may include, where the C
// library's random numbers may be drawn, and where the environment is read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The sources below src/<folder>, with their text.
std::vector<std::pair<std::string, std::string>> sources(const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(KORVANE_SOURCE_DIR) / "src" / folder)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        files.emplace_back(fs::relative(entry.path(), KORVANE_SOURCE_DIR).string(), text.str());
    }
    return files;
}

// Every line of a source with what follows "//" cut off, numbered from 1.
template <typename Check>
void for_each_code_line(const std::string& text, Check check) {
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) check(++number, line.substr(0, line.find("//")), line);
}

// The folder of src/ a source lies in ("run" for src/run/detail/hit_output.h).
std::string stage_of(const std::string& path) {
    const std::string below = path.substr(std::string("src/").size());
    return below.substr(0, below.find('/'));
}

}  // namespace

TEST(SourceLayout, ScorerAlignerAndRankingIncludeNoReader) {
    // The protein record is common/protein.h; nothing of io/ reaches below it.
    const std::regex reader_include(R"(#include\s+"io/)");
    for (const char* folder : {"score", "align", "rank", "common"}) {
        const auto files = sources(folder);
        EXPECT_FALSE(files.empty()) << folder;
        for (const auto& [path, text] : files) EXPECT_FALSE(std::regex_search(text, reader_include)) << path;
    }
}

TEST(SourceLayout, RandomNumbersComeFromTheRunsRandom) {
    // No hidden generator state: drand48, rand and their seeding only inside Random.
    const std::regex libc_random(R"(\b(srand|srand48|srandom)\s*\(|\b(rand|drand48|lrand48|mrand48|random)\s*\(\s*\))");
    for (const auto& source : sources("")) {
        const std::string& path = source.first;
        const std::string& text = source.second;
        if (path.find("common/random.") != std::string::npos) continue;
        for_each_code_line(text, [&](int number, const std::string& code, const std::string& line) {
            EXPECT_FALSE(std::regex_search(code, libc_random)) << path << ":" << number << ": " << line;
        });
    }
}

TEST(SourceLayout, OnlyTheEntryPointsReadTheEnvironment) {
    // Settings reach the code below main as values: a program's main reads its variables
    // once, and what they say is passed down.
    const std::regex entry_point(R"(src/(app/(main|tool_\w+)|cluster/mpi_main)\.cpp)");
    const std::regex environment_read(R"(\b(secure_)?getenv\s*\()");
    const auto files = sources("");
    EXPECT_GT(files.size(), 50u);
    std::set<std::string> stages;
    for (const auto& source : files) {
        const std::string& path = source.first;
        const std::string& text = source.second;
        stages.insert(stage_of(path));
        if (std::regex_match(path, entry_point)) continue;
        for_each_code_line(text, [&](int number, const std::string& code, const std::string& line) {
            EXPECT_FALSE(std::regex_search(code, environment_read)) << path << ":" << number << ": " << line;
        });
    }
    // Every folder was looked at, the stages split out of the run among them.
    for (const char* stage : {"app", "cluster", "run", "prefilter", "templates", "output", "align", "io", "common"})
        EXPECT_TRUE(stages.count(stage)) << stage;
}

TEST(SourceLayout, StagesIncludeOnlyTheStagesBelowThem) {
    // What each stage may include besides itself: the template source knows nothing of the
    // runs that use it, the prefilter nothing of the scan, and claims and ordered output
    // (used by the scan, the cluster scan and the benchmark runs) only the common helpers.
    const std::map<std::string, std::set<std::string>> may_include = {
        {"common", {}},
        {"output", {"common"}},
        {"templates", {"common", "refdata", "io"}},
        {"prefilter", {"common", "refdata", "io", "templates"}},
        {"align", {"common", "refdata", "score"}},
        {"run", {"common", "refdata", "io", "templates", "score", "align", "rank", "prefilter", "output"}},
    };
    const std::regex project_include(R"(^\s*#\s*include\s+"(\w+)/)");
    for (const auto& rule : may_include) {
        const std::string& stage = rule.first;
        const std::set<std::string>& allowed = rule.second;
        const auto files = sources(stage);
        EXPECT_FALSE(files.empty()) << stage;
        for (const auto& source : files) {
            const std::string& path = source.first;
            for_each_code_line(source.second, [&](int number, const std::string& code, const std::string& line) {
                std::smatch included;
                if (!std::regex_search(code, included, project_include) || included[1] == stage) return;
                EXPECT_TRUE(allowed.count(included[1])) << path << ":" << number << ": " << line;
            });
        }
    }
}

TEST(SourceLayout, InternalsAreIncludedOnlyByTheirOwnStage) {
    // A stage's face headers lie in its folder; <stage>/detail/ holds what only its own
    // sources (and its tests) use, and align/experimental/ what the programs do not run.
    const std::regex internal_include(R"(^\s*#\s*include\s+"(\w+)/(detail|experimental)/)");
    int internal_headers = 0;
    for (const char* tree : {"src", "tests"}) {
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(KORVANE_SOURCE_DIR) / tree)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
            const std::string path = fs::relative(entry.path(), KORVANE_SOURCE_DIR).string();
            if (path.find("/detail/") != std::string::npos && ext == ".h") internal_headers++;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            const std::string folder = path.substr(0, path.find('/', path.find('/') + 1) + 1);  // "src/run/"
            for_each_code_line(text.str(), [&](int number, const std::string& code, const std::string& line) {
                std::smatch included;
                if (!std::regex_search(code, included, internal_include)) return;
                const std::string owner = std::string(tree) + "/" + included[1].str() + "/";
                EXPECT_EQ(folder, owner) << path << ":" << number << ": " << line;
                // The experimental code is for tests: no source of the programs includes it.
                if (included[2] == "experimental" && std::string(tree) == "src") {
                    EXPECT_NE(path.find("/experimental/"), std::string::npos) << path << ":" << number << ": " << line;
                }
            });
        }
    }
    EXPECT_GT(internal_headers, 0);
}
