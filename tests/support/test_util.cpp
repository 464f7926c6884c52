// Test helpers shared by the test programs: scratch folders, small file
// helpers and running the built program as a child process.
#include "support/test_util.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "diag/misc.h"

namespace qvtest {

// Gives tests a scratch working folder, file and log helpers, child runs of the built program, and
// a way to catch fatal reports as values. ScopedTempDir changes the working folder of the whole
// process, which is why logMessages can read "program.log" by its bare name. runQuorvane collects
// output through temporary files and polls the child, sending a signal or killing it as its limits
// ask. reportFatal installs a recovery handler for the length of one call.
ScopedTempDir::ScopedTempDir() {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) throw std::runtime_error("getcwd failed");
    previous_ = cwd;
    std::string pattern = (std::filesystem::temp_directory_path() / "qvtest-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    if (chdir(path_.c_str()) != 0) throw std::runtime_error("chdir failed");
}

ScopedTempDir::~ScopedTempDir() {
    // Goes back first, so the process does not stay in a removed folder; failures are only
    // reported or ignored, as a destructor must not throw.
    if (chdir(previous_.c_str()) != 0) std::perror("chdir");
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

namespace {

const char* const kSuitesBeside = QV_TESTDATA_DIR;

std::string suitesFromEnvironment() {
    const char* value = std::getenv("QV_TESTDATA");
    return value ? value : "";
}

}  // namespace

std::string imageSuitesDir() {
    // The environment's folder wins; the built-in one serves when that is unset, empty or no
    // directory.
    for (const std::string& candidate : {suitesFromEnvironment(), std::string(kSuitesBeside)})
        if (!candidate.empty() && std::filesystem::is_directory(candidate)) return candidate;
    return "";
}

std::string imageSuitesMissing() {
    const std::string fromEnvironment = suitesFromEnvironment();
    return "image test suites not found (looked in " +
           (fromEnvironment.empty() ? std::string("$QV_TESTDATA (unset)") : "$QV_TESTDATA=" + fromEnvironment) +
           " and " + kSuitesBeside + "); set QV_TESTDATA to a folder holding pngsuite, bmpsuite, " +
           "gif-test-suite and jpeg-testimages to run these tests";
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& content) {
    auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

void makeDirs(const std::string& path) { std::filesystem::create_directories(path); }

std::string logMessages() {
    if (!fileExists("program.log")) return std::string();
    std::string log = readFile("program.log");
    const size_t header = log.find(" BEG LOGIN AT ");
    // The 3 covers the space and two newlines that close the header, so the text starts at the
    // first message.
    if (header != std::string::npos) log.erase(0, log.find(" \n\n", header) + 3);
    return log;
}

std::string builtProgram(const std::string& name) { return std::string(QV_BINARY_DIR) + "/" + name; }

RunResult runQuorvane(const std::vector<std::string>& args, const std::string& dir,
                      const std::vector<std::string>& environment) {
    return runQuorvane(args, dir, environment, RunLimits{});
}

RunResult runQuorvane(const std::vector<std::string>& args, const std::string& dir,
                      const std::vector<std::string>& environment, const RunLimits& limits) {
    using Clock = std::chrono::steady_clock;
    std::string outPath = (std::filesystem::temp_directory_path() / "qvtest-out-XXXXXX").string();
    std::string errPath = (std::filesystem::temp_directory_path() / "qvtest-err-XXXXXX").string();
    int outFd = mkstemp(outPath.data());
    int errFd = mkstemp(errPath.data());
    RunResult result;
    const auto started = Clock::now();
    pid_t child = fork();
    if (child == 0) {
        // Files rather than pipes: the child cannot stall on a full pipe, and the parent can
        // search errPath while it runs.
        dup2(outFd, 1);
        dup2(errFd, 2);
        if (chdir(dir.c_str()) != 0) _exit(127);
        if (limits.bindFilePermissions) {
            // Dropped from the bounding set, these do not come back at execv, so file modes bind
            // even a child run as root.
            prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
            prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
        }
        // Set before the loop, so entries of environment can replace or remove them.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        for (const std::string& change : environment) {
            // A leading '-' removes the name. Otherwise the split is at the first equals sign, so
            // "A=b=c" sets A to "b=c".
            if (!change.empty() && change[0] == '-') {
                unsetenv(change.c_str() + 1);
            } else {
                size_t equals = change.find('=');
                setenv(change.substr(0, equals).c_str(), change.substr(equals + 1).c_str(), 1);
            }
        }
        std::string program = builtProgram("quorvane");
        std::vector<char*> argv;
        argv.push_back(program.data());
        std::vector<std::string> copies(args);
        for (auto& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails; _exit skips the parent's exit handlers and unflushed
        // streams, which fork copied.
        _exit(127);
    }
    int status = 0;
    bool signalled = false;
    Clock::time_point signalledAt;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        const auto now = Clock::now();
        const double elapsed = std::chrono::duration<double>(now - started).count();
        // Sent once at most, after a delay or, when a text is given, as soon as the error output
        // holds it.
        if (limits.signal && !signalled &&
            (limits.signalWhenErrContains.empty()
                 ? elapsed >= limits.signalAfterSeconds
                 : readFile(errPath).find(limits.signalWhenErrContains) != std::string::npos)) {
            kill(child, limits.signal);
            signalled = true;
            signalledAt = now;
        }
        // This limit counts from the start, also after a signal, and the blocking waitpid collects
        // the killed child.
        if (elapsed >= limits.killAfterSeconds) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (signalled) result.secondsAfterSignal = std::chrono::duration<double>(Clock::now() - signalledAt).count();
    result.signalSent = signalled;
    close(outFd);
    close(errFd);
    // -1 stands for a timeout or death by a signal; 127 can mean a failed chdir or execv.
    result.exitCode = !result.timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return result;
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

std::string errorLine(const std::string& log) {
    const size_t at = log.find("\n PROGRAM: -- ERROR: ");
    if (at == std::string::npos) return "";
    // Starts the search past the leading newline, which stays in the result; without another
    // newline the rest of the log is taken.
    return log.substr(at, log.find('\n', at + 1) - at);
}

std::map<std::string, std::string> folderFiles(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(root))
        files[entry.path().filename().string()] = readFile(entry.path().string());
    return files;
}

namespace {
// Unwinds from the fatal report back to reportFatal, so the code after the report does not run.
[[noreturn]] void throwReported(int, const char*, const char* message) {
    throw ReportedFatal{message, reportedFaultPlace()};
}
}  // namespace

ReportedFatal reportFatal(const std::function<void()>& work) {
    setFatalRecovery(throwReported);
    // Stays as constructed when work returns without a fatal report.
    ReportedFatal reported;
    try {
        work();
    } catch (const ReportedFatal& caught) {
        reported = caught;
    }
    setFatalRecovery(nullptr);
    return reported;
}

}  // namespace qvtest
