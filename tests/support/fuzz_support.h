// Test support for the fuzz-style tests of the script readers: random edits
// of script text, and running a reader in a child process that may end with
// a fatal error but must never crash, hang or leak.
#pragma once

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace qvtest {

// How the child ended: status 0, or 1 after a fatal error; -1 for anything
// else, with `report` saying how and what the child printed.
struct ChildEnd {
    int status;
    std::string report;
};

// Runs `work` in a forked child whose output goes to "child.log" in the
// working folder; a hang ends it after ten seconds. With `checkLeaks`, a
// child that returns from `work` must have given back every tracked block
// it took.
ChildEnd runInChild(const std::function<void()>& work, bool checkLeaks);

// `text` after one to eight random edits: a changed byte, an inserted token
// of `tokens`, an inserted zero byte, an erased run of up to `maxErase`
// bytes, a cut, or a copied run of up to `maxCopy` bytes.
std::string mutateText(std::string text, std::mt19937& random, const std::vector<std::string>& tokens,
                       size_t maxErase, size_t maxCopy);

// `text` with every byte outside printable ASCII (and the backslash) shown
// as \xNN, for failure messages.
std::string printable(const std::string& text);

}  // namespace qvtest
