// The bash completion of the quorvane player (dist/quorvane.bash-completion),
// run in a bash of its own: options, the values of --mode and the other
// options with a few values, presentation folders and archives.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_util.h"

using qvtest::ScopedTempDir;
using qvtest::writeFile;

namespace {

// Runs the completion script in a real bash and compares what it offers with the expected words.
// Each test first creates a temporary folder, because the fixtures have relative names and the
// script looks in the working folder. completions() then builds one shell command, runs it and
// returns the offers as a set, so neither their order nor duplicates are checked.
const std::string kScript = std::string(QV_SOURCE_DIR) + "/dist/quorvane.bash-completion";

// Wraps a word in single quotes for the shell; an apostrophe closes the quotes, is escaped and
// reopens them, so it's becomes 'it'\''s'.
std::string quoted(const std::string& word) {
    std::string text = "'";
    for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

// What the completion offers for the command line `words` (the last one is
// the word being completed), one per line, in the working folder.
std::set<std::string> completions(const std::vector<std::string>& words) {
    // With bash -c the script path becomes $0 and the rest "$@", so quorvane is COMP_WORDS[0]. For
    // {"--mode", ""} there are three arguments and COMP_CWORD is 2, the empty word.
    std::string command =
        "bash --norc --noprofile -c 'source \"$0\" && COMP_WORDS=(\"$@\") && COMP_CWORD=$(($# - 1)) && _quorvane"
        " && printf \"%s\\n\" \"${COMPREPLY[@]}\"' " +
        quoted(kScript) + " quorvane";
    for (const std::string& word : words) command += " " + quoted(word);
    // Error text joins the output, so it shows up in the failure message or as an unexpected
    // offer.
    command += " 2>&1";
    std::set<std::string> offered;
    FILE* pipe = popen(command.c_str(), "r");
    // Failures come back as a one-entry set that matches no expectation, so the test prints the
    // reason.
    if (!pipe) return {"(bash did not start)"};
    std::string out;
    char buffer[512];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    if (pclose(pipe) != 0) return {"(bash failed: " + out + ")"};
    std::istringstream lines(out);
    // With no offers printf still prints one blank line, which must not count as an offer.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) offered.insert(line);
    return offered;
}

}  // namespace

TEST(BashCompletion, CompletesOptionsAndTheirValues) {
    ScopedTempDir dir;
    // Offered where a file name fits, and absent for --snapshot and --start-frame although it
    // exists.
    writeFile("notes.txt", "");
    struct Case {
        std::vector<std::string> words;
        std::set<std::string> offered;
    };
    const Case cases[] = {
        {{"--mo"}, {"--mode"}},
        {{"--shadow"}, {"--shadow-map", "--shadow16"}},
        {{"--mode", ""}, {"320x240", "640x480", "800x600", "1024x768"}},
        {{"--windowed", "--mode", "6"}, {"640x480"}},
        {{"--bpp", ""}, {"16", "32"}},
        {{"--zbuffer", ""}, {"16", "24"}},
        {{"--shadow-map", ""}, {"64", "128", "256", "512"}},
        {{"--capture", "no"}, {"notes.txt"}},
        {{"--fps-log", ""}, {"notes.txt"}},
        {{"--snapshot", ""}, {}},
        {{"--start-frame", ""}, {}},
    };
    for (const Case& c : cases) {
        // Brackets keep an empty word visible, as in [--mode] [].
        std::string line;
        for (const std::string& word : c.words) line += " [" + word + "]";
        EXPECT_EQ(completions(c.words), c.offered) << "quorvane" << line;
    }
}

TEST(BashCompletion, OffersPresentationFoldersAndArchivesOnly) {
    ScopedTempDir dir;
    qvtest::makeDirs("show/DATA");
    qvtest::makeDirs("my show");
    writeFile("demo.zip", "");
    writeFile("Pack.7Z", "");
    writeFile("notes.txt", "");
    writeFile("show/timeline.mx", "");
    // The ending counts in either case, as Pack.7Z shows.
    const std::set<std::string> here = {"show", "my show", "demo.zip", "Pack.7Z"};
    EXPECT_EQ(completions({""}), here);
    EXPECT_EQ(completions({"--capture", "out.mp4", ""}), here) << "after an option's value";
    EXPECT_EQ(completions({"my"}), (std::set<std::string>{"my show"}));
    EXPECT_EQ(completions({"show/"}), (std::set<std::string>{"show/DATA"}));
}

TEST(BashCompletion, OffersEveryOptionTheHelpPrints) {
    ScopedTempDir dir;
    auto run = qvtest::runQuorvane({"--help"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::set<std::string> help;
    std::istringstream lines(run.out);
    // "  --mode X" yields "--mode": the name runs from column 2 to the next space, or to the
    // line's end if there is none.
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, 4, "  --") == 0) help.insert(line.substr(2, line.find(' ', 2) - 2));
    // Stops here if the help's layout no longer parses.
    ASSERT_TRUE(help.count("--mode")) << run.out;
    EXPECT_EQ(completions({"--"}), help) << kScript << " lists other options than --help prints";
}
