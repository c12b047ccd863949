// Runs the real sonvaro-cli binary: exit status, standard output and error, the file it writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "cli_fixture.h"
#include "test_support.h"
#include "tool/MidiCreate.h"
#include "typeset/layout.h"
#include "typeset/svg.h"

namespace sonvaro {
namespace {

namespace fs = std::filesystem;
using test::CliTest;
using test::Result;
using test::shellQuote;
using test::slurp;

// Converts one score from a file, from the same file with --log and from standard input, and
// requires the same bytes from all three runs. The contents are also compared with a written-out
// note list, so a mistake shared by the three runs would still show.
TEST_F(CliTest, ConvertsSilentlyAndWithLog) {
    test::IndependentReader reader;
    test::writeBytes(path("score.txt"), "[p:1]\n1155665 4433221\n");

    // Without --log a successful conversion must print nothing at all, on either stream.
    Result quiet = run("convert " + quoted("score.txt") + " " + quoted("quiet.mid"));
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");

    Result logged = run("convert " + quoted("score.txt") + " " + quoted("logged.mid") + " --log");
    EXPECT_EQ(logged.status, 0) << logged.err;
    std::ostringstream expectedLog;
    // The expected log comes from running the converter in this process on the same text, so a
    // change in the log's wording needs no edit here. The literal must stay equal to the text
    // written to score.txt above.
    MidiCreate().makeTextToMidiFile(u"[p:1]\n1155665 4433221\n", expectedLog);
    EXPECT_EQ(logged.out, expectedLog.str());

    // "-" as SCORE makes convert read the score from standard input, which run() fills from its
    // second argument.
    Result piped = run("convert - " + quoted("piped.mid"), "[p:1]\n1155665 4433221\n");
    EXPECT_EQ(piped.status, 0) << piped.err;

    // Logging and the source of the input must not alter the MIDI file by a single byte.
    EXPECT_EQ(slurp(path("quiet.mid")), slurp(path("logged.mid")));
    EXPECT_EQ(slurp(path("quiet.mid")), slurp(path("piped.mid")));
    // From the first line feed on, the list follows the score character by character: a line feed
    // or space gives 12x400, and the digits 1 to 6 give 85, 87, 89, 90, 92 and 94. So "1155665"
    // reads 85 85 92 92 94 94 92.
    const std::string notes = "pc1 87x400 12x400 85x400 85x400 92x400 92x400 94x400 94x400 92x400 12x400 "
                              "90x400 90x400 89x400 89x400 87x400 87x400 85x400 12x400";
    reader.expect(path("quiet.mid"), test::templateFileSummary(notes));
    reader.expect(path("piped.mid"), test::templateFileSummary(notes));

    // UTF-8 text beyond ASCII: each character is one rest, as in the editor.
    Result chinese = run("convert - " + quoted("chinese.mid"), "你1");
    EXPECT_EQ(chinese.status, 0) << chinese.err;
    // The Chinese character is three bytes in UTF-8 but yields one 12x400, not three; the digit 1
    // follows as 85x400.
    reader.expect(path("chinese.mid"), test::templateFileSummary("12x400 85x400"));
    // A leading byte order mark must not become a rest: the summary below holds the digit's note
    // alone. The literal is split because "\xBF1" would be read as one longer hex escape.
    Result marked = run("convert - " + quoted("bom.mid"), "\xEF\xBB\xBF"
                                                          "1");
    EXPECT_EQ(marked.status, 0) << marked.err;
    reader.expect(path("bom.mid"), test::templateFileSummary("85x400"));
    reader.verify();
}

// One failing command line and the answer it must give; the table below supplies the rows to
// ReportsAndLeavesOutputUntouched.
struct FailureCase {
    // Becomes the end of the test's name, so it must be unique in the table and made of characters
    // GoogleTest accepts there.
    const char* name;
    std::string args;   // {dir} is replaced by the quoted temporary folder path + "/"
    std::string input;  // standard input
    int status;
    std::string err;  // exact standard error, or a part of it when `partial`
    bool partial;
    // GoogleTest finds this by argument-dependent lookup and prints the short name instead of the
    // object's raw bytes.
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

// GoogleTest builds a new fixture object for each row, so no row sees the dir_ member of another.
class CliFailureTest : public CliTest, public ::testing::WithParamInterface<FailureCase> {};

// Runs one row and checks three things: the exit status, the message on standard error, and that
// neither out.mid nor standard output received anything.
TEST_P(CliFailureTest, ReportsAndLeavesOutputUntouched) {
    const FailureCase& c = GetParam();
    // Known content that a failed run must leave alone. The typeset rows name out.mid as their
    // output too, so that this check covers them.
    test::writeBytes(path("out.mid"), "previous");
    std::string args = c.args;
    // Puts in the quoted folder and an unquoted "/", which the shell joins with the name that
    // follows into one word: {dir}out.mid becomes '<folder>'/out.mid. The 5 is the length of
    // "{dir}".
    for (std::size_t at; (at = args.find("{dir}")) != std::string::npos;) {
        args.replace(at, 5, shellQuote(dir_.path().string()) + "/");
    }
    const Result r = run(args, c.input);
    EXPECT_EQ(r.status, c.status);
    if (c.partial) {
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.err, c.err);
    }
    // Also holds for rows whose OUT is another path or is absent: out.mid must never be touched by
    // accident.
    EXPECT_EQ(slurp(path("out.mid")), "previous");
    EXPECT_EQ(r.out, "");
}

// Errors in the score exit with 2 and carry line:column; usage, encoding and file errors exit with
// 1. Columns count characters from 1, without a byte order mark, and a bad program value is
// reported at its closing bracket. For LongValueCut that is 3 + 1,000,000 + 1 = 1000004, although
// the quoted value stops after 40 characters. In the next row it is 3 + 39 + 2 + 1 = 45: the clef
// outside the basic plane counts once, though it takes two UTF-16 units.
INSTANTIATE_TEST_SUITE_P(
    Table, CliFailureTest,
    ::testing::Values(
        FailureCase{"NoteOutOfRange", "convert - {dir}out.mid", "1\n7+++", 2,
                    "<stdin>:2:4: error: note number 132 is outside 0-127\n", false},
        FailureCase{"ByteOrderMarkIsNotAColumn", "convert - {dir}out.mid",
                    "\xEF\xBB\xBF"
                    "7+++",
                    2, "<stdin>:1:4: error: note number 132 is outside 0-127\n", false},
        FailureCase{"ColumnInCharacters", "convert - {dir}out.mid", "你好7+++", 2,
                    "<stdin>:1:6: error: note number 132 is outside 0-127\n", false},
        FailureCase{"ProgramValue", "convert - {dir}out.mid", "[p:1,2]", 2,
                    "<stdin>:1:7: error: program value \"1,2\" is not an integer from 0 to 127\n", false},
        // A score error is one line: control characters escaped, a long value cut, position kept.
        FailureCase{"ValueSpanningLines", "convert - {dir}out.mid", "[p:\n\n]", 2,
                    "<stdin>:3:1: error: program value \"\\n\\n\" is not an integer from 0 to 127\n", false},
        FailureCase{
            "ValueWithEscapeSequence", "convert - {dir}out.mid", "[p:\x1b[31mred\r]", 2,
            "<stdin>:1:13: error: program value \"\\x1b[31mred\\r\" is not an integer from 0 to 127\n",
            false},
        FailureCase{
            "ValueWithQuoteAndBidiOverride", "convert - {dir}out.mid", "[p:a\"b\\c\u202e]", 2,
            "<stdin>:1:10: error: program value \"a\\\"b\\\\c\\u202e\" is not an integer from 0 to 127\n",
            false},
        FailureCase{"LongValueCut", "convert - {dir}out.mid", "[p:" + std::string(1'000'000, '9') + "]", 2,
                    "<stdin>:1:1000004: error: program value \"" + std::string(40, '9') +
                        "\u2026\" is not an integer from 0 to 127\n",
                    false},
        FailureCase{"CutAfterFortyCharactersNotUnits", "convert - {dir}out.mid",
                    "[p:" + std::string(39, 'x') + "\U0001D11E\u4F60]", 2,
                    "<stdin>:1:45: error: program value \"" + std::string(39, 'x') +
                        "\U0001D11E\u2026\" is not an integer from 0 to 127\n",
                    false},
        FailureCase{"InvalidUtf8", "convert - {dir}out.mid", "1\xC0\x80", 1, "not valid UTF-8", true},
        FailureCase{"MissingInput", "convert {dir}missing.txt {dir}out.mid", "", 1, "cannot read", true},
        FailureCase{"UnwritableOutput", "convert - {dir}no/such/out.mid", "1", 1, "no/such/out.mid", true},
        FailureCase{"NoArguments", "", "", 1, "usage", true},
        FailureCase{"UnknownCommand", "transmogrify", "", 1, "unknown command", true},
        FailureCase{"MissingOutput", "convert -", "1", 1, "usage", true},
        FailureCase{"UnknownOption", "convert - {dir}out.mid --loud", "1", 1, "unknown option", true},
        // typeset answers like convert and writes nothing on a failure.
        FailureCase{"TypesetNoteOutOfRange", "typeset - {dir}out.mid", "1\n7+++", 2,
                    "<stdin>:2:4: error: note number 132 is outside 0-127\n", false},
        FailureCase{"TypesetProgramValue", "typeset - {dir}out.mid", "你[p:x]", 2,
                    "<stdin>:1:6: error: program value \"x\" is not an integer from 0 to 127\n", false},
        FailureCase{"TypesetInvalidUtf8", "typeset - {dir}out.mid", "1\xC0\x80", 1, "not valid UTF-8", true},
        FailureCase{"TypesetUnwritableOutput", "typeset - {dir}no/such/out.svg", "1", 1, "no/such/out.svg",
                    true},
        FailureCase{"TypesetMissingOutput", "typeset -", "1", 1, "usage", true},
        FailureCase{"TypesetBadWidth", "typeset - {dir}out.mid --width 5", "1", 1, "--width", true},
        // Every command words its usage errors alike, from its table of options.
        FailureCase{
            "TypesetUnknownOptionEscaped", "typeset - {dir}out.mid \"$(printf -- '--x\\033[2J')\"", "1", 1,
            "sonvaro-cli typeset: unknown option --x\\x1b[2J\nusage: sonvaro-cli typeset SCORE OUT.svg "
            "[--width POINTS] [--no-fields]   (SCORE may be - for standard input; rows break at bar lines, "
            "at "
            "most POINTS wide (523 by default, 0: one row))\n",
            false},
        FailureCase{
            "TypesetWidthNotANumber", "typeset - {dir}out.mid --width 2e3", "1", 1,
            "sonvaro-cli typeset: --width needs 0 (one row) or a number of points from 100 to 100000, "
            "not \"2e3\"\n",
            true},
        FailureCase{"ConvertOptionAfterTheFiles", "convert - {dir}out.mid --log --log --loud", "1", 1,
                    "sonvaro-cli convert: unknown option --loud\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Compares the command's SVG byte for byte with what the layout library gives in this process, at
// the default width, at a narrower one and with no limit.
TEST_F(CliTest, TypesetWritesTheLayoutsSvg) {
    const std::u16string score = u"[p:1]\n1155665 4433221\n";
    test::writeBytes(path("score.txt"), "[p:1]\n1155665 4433221\n");
    const Result r = run("typeset " + quoted("score.txt") + " " + quoted("score.svg"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // Rows of A4's text width by default; --width 0 asks for one row.
    const auto options = [](double width) {
        // Sets the width alone and leaves the other options at the library's defaults, which the
        // command must therefore match.
        typeset::Options o;
        o.maxWidth = width;
        return o;
    };
    EXPECT_EQ(slurp(path("score.svg")), typeset::toSvg(typeset::typesetScore(score, options(523))));

    const Result wrapped = run("typeset - " + quoted("wrapped.svg") + " --width 200", "1155665 4433221");
    EXPECT_EQ(wrapped.status, 0) << wrapped.err;
    EXPECT_EQ(slurp(path("wrapped.svg")),
              typeset::toSvg(typeset::typesetScore(u"1155665 4433221", options(200))));

    const Result oneRow =
        run("typeset - " + quoted("row.svg") + " --width 0", "1155665 4433221 1155665 4433221");
    EXPECT_EQ(oneRow.status, 0) << oneRow.err;
    const typeset::ScoreLayout row = typeset::typesetScore(u"1155665 4433221 1155665 4433221", options(0));
    // Checks the reference layout itself; without this, the comparison below would pass even if a
    // width of 0 still broke the score into rows.
    EXPECT_EQ(row.rows.size(), 1u);
    EXPECT_EQ(slurp(path("row.svg")), typeset::toSvg(row));
}

// OUT "-" is standard output for typeset as for convert; "./-" would name a file.
TEST_F(CliTest, TypesetToStandardOutput) {
    // The first "-" is the score on standard input, the second the SVG on standard output.
    const Result r = run("typeset - -", "1155665");
    EXPECT_EQ(r.status, 0) << r.err;
    typeset::Options a4;
    a4.maxWidth = 523;  // the command line's default rows
    EXPECT_EQ(r.out, typeset::toSvg(typeset::typesetScore(u"1155665", a4)));
    // The command runs in this process's working folder, so a "-" taken as a file name would show
    // up here.
    EXPECT_FALSE(fs::exists(fs::current_path() / "-"));
    EXPECT_FALSE(fs::exists(path("-")));
}

// A line feed or escape character in a file name must appear escaped in the message, which keeps
// the error to one line.
TEST_F(CliTest, FileNameWithLineFeedStaysOneLine) {
    test::writeBytes(path("bad\nname\x1b[2J.txt"), "[p:x]");
    const Result r = run("convert " + quoted("bad\nname\x1b[2J.txt") + " " + quoted("out.mid"));
    EXPECT_EQ(r.status, 2);
    // path("") is the temporary folder with its trailing separator, so just the file's own name is
    // expected in escaped form. Column 5 is the bracket closing "[p:x]".
    EXPECT_EQ(r.err,
              path("") +
                  "bad\\nname\\x1b[2J.txt:1:5: error: program value \"x\" is not an integer from 0 to 127\n");
}

TEST_F(CliTest, ScoreFileNameAppearsInTheError) {
    test::writeBytes(path("bad.txt"), "[p:x]");
    const Result r = run("convert " + quoted("bad.txt") + " " + quoted("out.mid"));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, path("bad.txt") + ":1:5: error: program value \"x\" is not an integer from 0 to 127\n");
    // Here out.mid did not exist beforehand, so a failed conversion must not create it, not even
    // empty.
    EXPECT_FALSE(fs::exists(path("out.mid")));
}

// The version the build was given (project() in CMakeLists.txt), the one the packages carry.
TEST_F(CliTest, TellsTheProjectVersion) {
    const Result r = run("--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("sonvaro-cli ") + SONVARO_PROJECT_VERSION + "\n");
    EXPECT_EQ(r.err, "");
}

// The usage texts come from the commands' tables: each command's --help lists its options, and the
// command line reference shows every synopsis that `sonvaro-cli --help` prints.
TEST_F(CliTest, HelpComesFromTheTablesAndMatchesTheReference) {
    const Result all = run("--help");
    EXPECT_EQ(all.status, 0);
    const std::string reference = slurp(fs::path(SONVARO_DOCS_DIR) / "cli.md");
    std::istringstream lines(all.out);
    int synopses = 0;
    for (std::string line; std::getline(lines, line);) {
        // Skips the heading; what remains is taken as one synopsis per line.
        if (line == "usage:") continue;
        ++synopses;
        // substr(2) drops the two-character indentation before searching the reference. It throws
        // on a line shorter than two characters, so the help must hold no blank lines.
        EXPECT_NE(reference.find(line.substr(2)), std::string::npos) << "docs/cli.md lacks " << line;
    }
    // Guards the loop against passing on empty or shortened output. A new command changes this
    // number and needs a row in the table below.
    EXPECT_EQ(synopses, 6);  // the five commands and --version

    struct Row {
        std::string command;
        std::string usage;
        std::vector<std::string> options;
    };
    const Row rows[] = {
        {"convert",
         "usage: sonvaro-cli convert SCORE OUT [--log] [--no-fields] [--accompaniment]",
         {"--log", "--no-fields", "--accompaniment"}},
        {"play",
         "usage: sonvaro-cli play FILE [--wav OUT.wav] [--speed PERCENT] [--loop]",
         {"--wav OUT.wav", "--speed PERCENT", "--loop"}},
        {"typeset",
         "usage: sonvaro-cli typeset SCORE OUT.svg [--width POINTS] [--no-fields]",
         {"--width POINTS", "--no-fields"}},
        {"export", "usage: sonvaro-cli export SCORE OUT.musicxml [--no-fields]", {"--no-fields"}},
        {"import",
         "usage: sonvaro-cli import IN OUT.sonvaro [--part N] [--track N]",
         {"--part N", "--track N"}},
    };
    for (const Row& row : rows) {
        const Result help = run(row.command + " --help");
        EXPECT_EQ(help.status, 0) << row.command;
        EXPECT_EQ(help.err, "") << row.command;
        // Compares the beginning alone, because more text may follow the synopsis, as the note in
        // parentheses does for typeset.
        EXPECT_TRUE(help.out.starts_with(row.usage)) << help.out;
        for (const std::string& option : row.options) {
            // The line feed and indentation tie the match to the option's own line in the list; in
            // the synopsis the same words stand after a "[". The closing space keeps a longer
            // option name from matching.
            EXPECT_NE(help.out.find("\n  " + option + " "), std::string::npos) << help.out;
        }
    }
}

}  // namespace
}  // namespace sonvaro
