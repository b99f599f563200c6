// The layering of the sources: what the stages below the readers may include, where the C
// library's random numbers may be drawn, and where the environment is read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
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
    for (const char* folder : {"app", "common", "train", "run", "cluster", "eval", "score", "align", "rank", "io"}) {
        for (const auto& [path, text] : sources(folder)) {
            if (path.find("common/random.") != std::string::npos) continue;
            std::istringstream lines(text);
            int number = 0;
            for (std::string line; std::getline(lines, line);) {
                number++;
                const std::string code = line.substr(0, line.find("//"));
                EXPECT_FALSE(std::regex_search(code, libc_random)) << path << ":" << number << ": " << line;
            }
        }
    }
}

TEST(SourceLayout, OnlyTheEntryPointsReadTheEnvironment) {
    // Settings reach the code below main as values: a program's main reads its variables
    // once, and what they say is passed down.
    const std::regex entry_point(R"(src/(app/(main|tool_\w+)|cluster/mpi_main)\.cpp)");
    const std::regex environment_read(R"(\b(secure_)?getenv\s*\()");
    const auto files = sources("");
    EXPECT_GT(files.size(), 50u);
    for (const auto& [path, text] : files) {
        if (std::regex_match(path, entry_point)) continue;
        std::istringstream lines(text);
        int number = 0;
        for (std::string line; std::getline(lines, line);) {
            number++;
            const std::string code = line.substr(0, line.find("//"));
            EXPECT_FALSE(std::regex_search(code, environment_read)) << path << ":" << number << ": " << line;
        }
    }
}
