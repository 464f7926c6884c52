// The manual pages against the program: every option "quorvane --help"
// prints has an entry in quorvane(1) and every entry names an option it
// prints; the title lines carry the program's version; the pages format
// without warnings.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "support/test_util.h"

using qvtest::readFile;
using qvtest::runQuorvane;

namespace {

const std::string kPage = std::string(QV_SOURCE_DIR) + "/doc/quorvane.1";
const std::string kSamplePage = std::string(QV_SOURCE_DIR) + "/doc/quorvane-sample.1";

std::string joined(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += " " + name;
    return text;
}

// The options of the help text: each option line starts with two spaces and
// the option's name.
std::set<std::string> helpOptions(const std::string& help) {
    std::set<std::string> options;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        // Continuation lines are indented further than two spaces, so an option they mention is
        // passed over: "more about --bpp" adds nothing.
        if (line.compare(0, 4, "  --") != 0) continue;
        // In "  --mode WxH" the next space is at index 8, so 6 characters from index 2 give
        // "--mode". With no space after the name, npos makes the length huge and substr takes the
        // rest of the line.
        options.insert(line.substr(2, line.find(' ', 2) - 2));
    }
    return options;
}

// The options that have an entry in the page's OPTIONS section: the tag line
// after each ".TP" names them in roff form ("\-\-shadow\-map").
std::set<std::string> pageOptions(const std::string& page) {
    std::set<std::string> options;
    std::istringstream lines(page);
    bool inOptions = false, tagLine = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 4, ".SH ") == 0) inOptions = line == ".SH OPTIONS";
        // Skipping here also skips the tagLine update at the end of the loop, so a .TP in another
        // section marks nothing.
        if (!inOptions) continue;
        if (tagLine) {
            // One tag line may name several options: \-\-help ", " \-\-version gives two. The
            // inner loop moves at past the name, at least the four characters just found, so the
            // next find makes progress.
            for (size_t at = line.find("\\-\\-"); at != std::string::npos; at = line.find("\\-\\-", at)) {
                std::string name;
                for (; at < line.size(); ++at) {
                    // The pair \- becomes one hyphen, and the extra step skips its second
                    // character. A bare hyphen ends the name, so \-\-shadow-map would be read as
                    // "--shadow".
                    if (line.compare(at, 2, "\\-") == 0) {
                        name += '-';
                        ++at;
                    } else if (std::isalnum(static_cast<unsigned char>(line[at]))) {
                        name += line[at];
                    } else {
                        break;
                    }
                }
                options.insert(name);
            }
        }
        // Only the line directly after .TP is a tag line; options named in an entry's running text
        // do not count as entries.
        tagLine = line == ".TP";
    }
    return options;
}

}  // namespace

TEST(ManualPage, ReadersFindTheOptionsOfASmallPageAndHelpText) {
    const std::string page = ".SH SYNOPSIS\n.TP\n.B \\-\\-synopsis\n.SH OPTIONS\n.TP\n.BI \\-\\-shadow\\-map \" N\"\n"
                             "Size; see\n.B \\-\\-mode\n.TP\n.B \\-\\-help \", \" \\-\\-version\n.SH FILES\n.TP\n"
                             ".B \\-\\-files\n";
    EXPECT_EQ(pageOptions(page), (std::set<std::string>{"--shadow-map", "--help", "--version"}));
    const std::string help = "usage: quorvane [options] [DIR]\n\n  --mode WxH  video mode\n"
                             "                      more about --bpp\n  --s3tc   textures\n";
    EXPECT_EQ(helpOptions(help), (std::set<std::string>{"--mode", "--s3tc"}));
}

TEST(ManualPage, NamesEveryOptionTheHelpPrintsAndNoOther) {
    qvtest::ScopedTempDir dir;
    auto run = runQuorvane({"--help"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::set<std::string> help = helpOptions(run.out);
    // Guards against a help text that could not be parsed: two empty sets would otherwise pass
    // both checks below.
    ASSERT_TRUE(help.count("--mode") && help.count("--help")) << run.out;
    const std::set<std::string> page = pageOptions(readFile(kPage));

    std::set<std::string> missing, unknown;
    for (const std::string& name : help)
        if (!page.count(name)) missing.insert(name);
    for (const std::string& name : page)
        if (!help.count(name)) unknown.insert(name);
    EXPECT_TRUE(missing.empty()) << kPage << " has no entry under OPTIONS for" << joined(missing);
    EXPECT_TRUE(unknown.empty()) << kPage << " has entries for options --help does not print:" << joined(unknown);
}

TEST(ManualPage, TitleLinesCarryTheProgramsVersion) {
    qvtest::ScopedTempDir dir;
    auto run = runQuorvane({"--version"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string version = run.out.substr(0, run.out.find('\n'));  // "quorvane 0.1.0"
    for (const std::string& path : {kPage, kSamplePage}) {
        const std::string page = readFile(path);
        // The leading line feed ties .TH to the start of a line, so the title cannot be the page's
        // very first line.
        const size_t title = page.find("\n.TH ");
        ASSERT_NE(title, std::string::npos) << path;
        const std::string line = page.substr(title + 1, page.find('\n', title + 1) - title - 1);
        EXPECT_NE(line.find(" \"" + version + "\" "), std::string::npos) << path << ": " << line;
    }
}

TEST(ManualPage, PagesFormatWithoutWarnings) {
    if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff is not installed";
    for (const std::string& path : {kPage, kSamplePage}) {
        // -z drops the formatted page and -ww turns on warnings, so with standard error merged in,
        // whatever the pipe delivers is a complaint.
        const std::string command = "groff -man -Tutf8 -ww -z '" + path + "' 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string warnings;
        char buffer[512];
        // The pipe is read to its end before pclose waits, so groff cannot stall on a full pipe.
        // The buffer has no terminator, hence the explicit length.
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) warnings.append(buffer, got);
        EXPECT_EQ(pclose(pipe), 0) << path;
        EXPECT_EQ(warnings, "") << path;
    }
}
