/*
 * Helpers the tests share: run_program runs a program as a child process with its standard streams
 * sent through temporary files (or standard error through a pseudo-terminal), with its
 * environment, working directory and resource limits set, and wait_for_child then collects its
 * status and output. The path helpers find the built programs and bundled data through build-time
 * macros, ScratchDir gives each test a temporary directory that is removed with it, and the rest
 * read and write files, lay out an install directory and make random .inp text from a seed.
 */
#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// mkstemp both picks a unique name and creates the file; the descriptor is closed and only the
// name returned, and the child later opens it without O_CREAT, so it must exist already.
std::string temp_file_path(const char* tag) {
    std::string pattern = (fs::temp_directory_path() / (std::string("korvane-") + tag + "-XXXXXX")).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    return buf.data();
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
    // Output goes through files rather than pipes, so a chatty child can never block.
    std::string out_path = temp_file_path("out");
    std::string err_path = temp_file_path("err");
    std::string in_path = temp_file_path("in");
    // Written even when empty, so a child reading standard input meets its end at once.
    write_file(in_path, options.stdin_text);

    // The terminal's child side is opened before the fork, so it is open from the start.
    int terminal = -1, terminal_child_side = -1;
    if (options.stderr_terminal) {
        // The parent keeps the master side; the child side is opened here, before the fork, so the
        // child has it from its first instruction.
        terminal = posix_openpt(O_RDWR | O_NOCTTY);
        if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0)
            throw std::runtime_error("no pseudo-terminal");
        terminal_child_side = open(ptsname(terminal), O_RDWR | O_NOCTTY);
        if (terminal_child_side < 0) throw std::runtime_error("no pseudo-terminal");
    }
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = open(in_path.c_str(), O_RDONLY);
        const std::string& stdout_path = options.stdout_file.empty() ? out_path : options.stdout_file;
        // No O_CREAT: a stdout_file given in options must exist already.
        int out = open(stdout_path.c_str(), O_WRONLY | O_TRUNC);
        int err = terminal < 0 ? open(err_path.c_str(), O_WRONLY | O_TRUNC) : terminal_child_side;
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (int fd : {in, out, err})
            if (fd > 2) close(fd);  // the child starts with its three standard streams only
        // Unsetting comes first, so a name both unset and set ends up set.
        for (const auto& name : options.unset_env) unsetenv(name.c_str());
        for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
        // Status 126 marks a failure to set up the child, apart from 127 for a failed exec.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        if (options.address_space_mib > 0) {
            // MiB to bytes by shifting 20 bits: 512 MiB becomes 536870912 bytes.
            const rlim_t bytes = static_cast<rlim_t>(options.address_space_mib) << 20;
            const struct rlimit limit = {bytes, bytes};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        }
        if (options.open_files_limit > 0) {
            closefrom(3);  // what the test process inherited (from ctest) does not count against it
            const rlim_t files = static_cast<rlim_t>(options.open_files_limit);
            const struct rlimit limit = {files, files};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
        }
        // The alarm's default action ends the child, and wait_for_child then reports 128 plus the
        // signal number.
        if (options.kill_after_seconds > 0) alarm(options.kill_after_seconds);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execv does not search PATH, so program must be a path to the file.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    std::string terminal_text;
    if (terminal >= 0) {
        // The parent's copy of the child side is closed, or the terminal would stay open after the
        // child exits and the read below would never end.
        close(terminal_child_side);
        // Read while the child runs, so it never blocks on a full terminal buffer; the
        // read fails (EIO) once the child has closed the terminal's last descriptor.
        char buf[4096];
        ssize_t n;
        while ((n = read(terminal, buf, sizeof buf)) > 0) terminal_text.append(buf, static_cast<size_t>(n));
        close(terminal);
    }
    // Waited for only after the terminal is drained, since the child could block writing to a full
    // terminal.
    RunResult result = wait_for_child(pid, out_path, err_path);
    if (terminal >= 0) result.err = terminal_text;
    fs::remove(out_path);
    fs::remove(err_path);
    fs::remove(in_path);
    return result;
}

// An exit gives its status, a signal 128 plus its number; the output files are read after waitpid,
// when the child can no longer write to them.
RunResult wait_for_child(int pid, const std::string& out_path, const std::string& err_path) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    RunResult result;
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus)) result.status = 128 + WTERMSIG(wstatus);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

std::string korvane_bin() { return KORVANE_BIN; }
std::string korvane_omp_bin() { return KORVANE_OMP_BIN; }
std::string tool_bin(const std::string& name) { return std::string(KORVANE_TOOL_DIR) + "/" + name; }
std::string test_data(const std::string& relative) { return std::string(TEST_DATA_DIR) + "/" + relative; }
std::string source_dir() { return KORVANE_SOURCE_DIR; }
std::string bundled_dir() { return source_dir() + "/share/korvane"; }
std::string bundled(const std::string& relative) { return bundled_dir() + "/" + relative; }

std::string copy_without_data(const std::string& program, const std::string& dir) {
    // The program is copied to dir/bin, away from the data it usually sits beside; an earlier copy
    // is overwritten.
    const fs::path copy = fs::path(dir) / "bin" / fs::path(program).filename();
    fs::create_directories(copy.parent_path());
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    return copy.string();
}

ScratchDir::ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "korvane-test-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // mkdtemp replaces the XXXXXX in place, so buf then holds the created path.
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code form keeps the destructor from throwing when removal fails.
    fs::remove_all(path_, ec);
}

std::string read_file(const std::string& path) {
    // Binary mode keeps every byte as it is, so outputs compare byte for byte.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool path_exists(const std::string& path) { return fs::exists(path); }

void no_leak_check_in_this_child() {
    const char* options = getenv("ASAN_OPTIONS");
    // Adds detect_leaks=0 to any options already set, so the others still apply in the child.
    const std::string value = options && *options ? std::string(options) + ":detect_leaks=0" : "detect_leaks=0";
    setenv("ASAN_OPTIONS", value.c_str(), 1);
}

// Keys are file names only and subdirectories are not entered; the sorted map lets two directories
// be compared regardless of listing order.
std::map<std::string, std::string> read_dir(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir))
        files[entry.path().filename().string()] = read_file(entry.path().string());
    return files;
}

// Newlines are dropped and a last line without one is kept: "a\n\nb" gives "a", "" and "b".
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Lays out the data directory, with its three files, that a program run with KORVANEDIR set to dir
// reads.
std::string make_install_dir(const std::string& dir) {
    fs::create_directories(dir + "/data");
    fs::copy_file(bundled("data/blosum62.qij"), dir + "/data/blosum62.qij",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(test_data("predlib/dphipsiss_pred"), dir + "/data/dphipsiss_pred",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(bundled("data/confidence.params"), dir + "/data/confidence.params",
                  fs::copy_options::overwrite_existing);
    return dir;
}

// The same n and seed always give the same text, since every value comes from one mt19937 in a
// fixed order.
std::string synthetic_inp(int n, unsigned seed, bool with_structure) {
    const std::string alphabet = "ACDEFGHIKLMNPQRSTVWY";
    const std::string classes = "CHE";
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::string seq, ss;
    for (int i = 0; i < n; i++) seq += alphabet[pick(0, 19)];
    for (int i = 0; i < n;) {
        char c = classes[pick(0, 2)];
        // Runs of 3 to 9 residues of one class, the last run cut short at n.
        for (int len = pick(3, 9); len > 0 && i < n; len--, i++) ss += c;
    }
    // The header line gives the residue count, "4 v2.0" for n = 4, followed by the sequence.
    std::string text = std::to_string(n) + " v2.0\n" + seq + "\n";
    auto row = [&](auto value) {
        // Each row holds n space-separated numbers, with no space before the first.
        for (int i = 0; i < n; i++) text += (i ? " " : "") + std::to_string(value(i));
        text += "\n";
    };
    for (int k = 0; k < 20; k++) row([&](int i) { return alphabet[k] == seq[i] ? -5 : pick(-1, 2); });
    for (int k = 0; k < 20; k++) row([&](int i) { return alphabet[k] == seq[i] ? 62 : 2; });
    text += ss + "\n";
    row([&](int i) { return ss[i] == 'H' ? -60 + pick(-9, 9) : -100 + pick(-40, 40); });
    row([&](int i) { return ss[i] == 'H' ? -45 + pick(-9, 9) : 120 + pick(-40, 40); });
    row([&](int) { return pick(0, 150); });
    for (int r = 0; r < 3; r++) {
        for (int i = 0; i < n; i++) text += static_cast<char>('0' + pick(0, 9));
        text += "\n";
    }
    // The structure part repeats the class line with its own three rows of values, and is left out
    // when with_structure is false.
    if (with_structure) {
        text += ss + "\n";
        row([&](int i) { return ss[i] == 'H' ? -62 + pick(-9, 9) : -110 + pick(-40, 40); });
        row([&](int i) { return ss[i] == 'H' ? -41 + pick(-9, 9) : 130 + pick(-40, 40); });
        row([&](int) { return pick(0, 150); });
    }
    return text;
}
