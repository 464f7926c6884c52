// Test helpers shared by the test programs: scratch folders, small file
// helpers and running the built program as a child process.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qvtest {

// Creates a fresh folder under the system's temporary folder and makes it the
// working folder; the destructor returns to the previous working folder and
// removes the scratch folder with everything in it.
class ScopedTempDir {
public:
    ScopedTempDir();
    ~ScopedTempDir();
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string previous_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);
// Creates every missing folder of `path` (like mkdir -p).
void makeDirs(const std::string& path);

// The messages in "program.log" of the working folder, without the header
// the first message of the process writes; empty without a log.
std::string logMessages();

// Result of running a child process.
struct RunResult {
    int exitCode = -1;  // exit status, or -1 when killed by a signal
    std::string out;    // standard output
    std::string err;    // standard error
    bool timedOut = false;          // killed at RunLimits::killAfterSeconds
    bool signalSent = false;        // RunLimits::signal was sent
    double secondsAfterSignal = 0;  // from sending it to the child's end
};

// Bounds of a child run: a run that hangs is killed instead of hanging the
// test, and a signal can be sent while it runs.
struct RunLimits {
    double killAfterSeconds = 120;
    int signal = 0;  // 0: none
    // The signal is sent once standard error holds this text, or, when it is
    // empty, after this many seconds.
    std::string signalWhenErrContains;
    double signalAfterSeconds = 0;
    // The child runs as a user that the file permissions bind, even when the
    // tests run as root (it gives up overriding them).
    bool bindFilePermissions = false;
};

// Runs the built `quorvane` program with `args` in folder `dir`, with SDL's
// offscreen video driver and the dummy audio driver. `environment` changes
// the child's environment: "NAME=value" sets a variable, "-NAME" removes it.
RunResult runQuorvane(const std::vector<std::string>& args, const std::string& dir,
                      const std::vector<std::string>& environment = {});
RunResult runQuorvane(const std::vector<std::string>& args, const std::string& dir,
                      const std::vector<std::string>& environment, const RunLimits& limits);

// The folder holding the public image test suites (PngSuite, BMP Suite, the
// GIF and JPEG test images): $QV_TESTDATA when set, else "shared/testdata"
// beside the source tree. Empty when neither is a folder.
std::string imageSuitesDir();
// One line for a test skipped without the suites: where they were looked for
// and how to point the tests at a copy.
std::string imageSuitesMissing();

// Path of a program built by this project (for example "quorvane").
std::string builtProgram(const std::string& name);

// How often `part` occurs in `text` (occurrences may overlap).
size_t countOf(const std::string& text, const std::string& part);

// The log's first fatal-error line ("\n PROGRAM: -- ERROR: at module line :
// message "), empty when it has none.
std::string errorLine(const std::string& log);

// Every file directly in `root` by name, with its bytes.
std::map<std::string, std::string> folderFiles(const std::string& root);

// What a fatal error reported to a recovery handler: its message and the
// place line noted for it ("" when none).
struct ReportedFatal {
    std::string message;
    std::string place;
};
// Runs `work`, which must end in a fatal error, under a recovery handler and
// returns what the error reported (both empty when none came).
ReportedFatal reportFatal(const std::function<void()>& work);

}  // namespace qvtest
