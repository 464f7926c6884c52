// Test support for the fuzz-style tests of the script readers: random edits
// of script text, and running a reader in a child process that may end with
// a fatal error but must never crash, hang or leak.
#include "support/fuzz_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "diag/misc.h"
#include "support/test_util.h"

namespace qvtest {

namespace {
// Runs work in a forked child and sorts its end into expected or not, edits text at random, and
// makes raw bytes readable. The child answers only through its exit status and child.log, which
// the parent reads back when the end was unexpected. The leak status must differ from 0 and 1,
// which runInChild passes on as expected ends.
constexpr int kLeakStatus = 3;
constexpr unsigned kChildSeconds = 10;
}  // namespace

ChildEnd runInChild(const std::function<void()>& work, bool checkLeaks) {
    // Output still buffered at the fork would exist in both processes and could be written twice.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int log = open("child.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log, 1);
        dup2(log, 2);
        alarm(kChildSeconds);  // a hang ends the child with a signal
        // The count is inherited from the parent, so only the difference matters.
        int live = allocLiveCount();
        work();
        // Skips the exit handlers and static destructors inherited from the parent.
        std::_Exit(!checkLeaks || allocLiveCount() == live ? 0 : kLeakStatus);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1))
        return {WEXITSTATUS(status), {}};
    std::string how = !WIFEXITED(status)                    ? "signal " + std::to_string(WTERMSIG(status))
                      : WEXITSTATUS(status) == kLeakStatus ? std::string("tracked blocks left allocated")
                                                            : "exit status " + std::to_string(WEXITSTATUS(status));
    return {-1, how + "\n" + readFile("child.log")};
}

std::string mutateText(std::string text, std::mt19937& random, const std::vector<std::string>& tokens,
                       size_t maxErase, size_t maxCopy) {
    int steps = 1 + static_cast<int>(random() % 8);
    for (int step = 0; step < steps; ++step) {
        // May equal the size, which makes an insertion append.
        size_t at = text.empty() ? 0 : random() % (text.size() + 1);
        switch (random() % 6) {
            case 0:
                if (at < text.size()) text[at] = static_cast<char>(random() % 256);
                break;
            case 1: text.insert(at, tokens[random() % tokens.size()]); break;
            case 2: text.insert(at, 1, '\0'); break;
            // Erases 0 to maxErase - 1 bytes, fewer at the end of the text; `maxErase` must not be
            // 0.
            case 3: text.erase(at, random() % maxErase); break;
            case 4: text.resize(at); break;
            default: {
                size_t from = text.empty() ? 0 : random() % text.size();
                text.insert(at, text.substr(from, random() % maxCopy));
                break;
            }
        }
    }
    return text;
}

std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        // Escaping the backslash keeps a literal "\x0a" distinct from a line feed.
        if (c >= 32 && c < 127 && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        }
    }
    return out;
}

}  // namespace qvtest
