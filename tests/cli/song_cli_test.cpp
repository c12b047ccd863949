// sonvaro-cli on song files: convert, typeset and export read a .sonvaro file's front matter (and
// only a .sonvaro file's), --no-fields leaves it aside, and a fault in it is reported like a
// score error, at the file's line, with nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli_fixture.h"
#include "musicxml/musicxml_writer.h"
#include "song/song_midi.h"
#include "test_support.h"
#include "tool/MidiCreate.h"
#include "typeset/layout.h"
#include "typeset/song_page.h"
#include "typeset/svg.h"

namespace sonvaro {
namespace {

using test::CliTest;
using test::Result;
using test::slurp;

const std::string kBlock =
    "---\ntitle: 月光小路\nkey: 1=F\nmeter: 3/4\ntempo: 90\nlyrics:\n  弯弯月儿挂树梢\n---\n";
const std::string kScore = "[p:1]\n3565_3\n23532_\n";

std::string midiBytes(std::u16string_view score, const song::SongFields& fields = {}) {
    std::ostream silent(nullptr);
    const MidiBytes file = song::makeSongMidiBytes(score, fields, silent);
    return {file.bytes.begin(), file.bytes.end()};
}

song::SongFields moonlitFields() {
    song::SongFields fields;
    fields.title = "月光小路";
    fields.key = song::SongKey{3, 0, 0};
    fields.meter = song::SongMeter{3, 4};
    fields.tempo = 90;
    fields.lyrics = {u"弯弯月儿挂树梢"};
    return fields;
}

// The same text in three files: only the .sonvaro one has fields; --no-fields converts its
// score alone, exactly as the score converts without the block.
TEST_F(CliTest, ConvertReadsTheFieldsOfSonvaroFilesOnly) {
    const std::u16string score = u"[p:1]\n3565_3\n23532_\n";
    test::writeBytes(path("song.sonvaro"), kBlock + kScore);
    test::writeBytes(path("song.txt"), kBlock + kScore);
    struct Case {
        std::string args;
        std::string expected;
    };
    const Case cases[] = {
        {"convert " + quoted("song.sonvaro") + " " + quoted("out.mid"), midiBytes(score, moonlitFields())},
        {"convert " + quoted("song.sonvaro") + " " + quoted("out.mid") + " --no-fields", midiBytes(score)},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(path("out.mid"));
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 0) << c.args << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(slurp(path("out.mid")), c.expected) << c.args;
    }
    // Any other file, and standard input, are score text through and through, as before: here the
    // closing "---" lowers a note out of range.
    for (const std::string& input : {quoted("song.txt"), std::string("-")}) {
        const Result r = run("convert " + input + " " + quoted("out.mid"), kBlock + kScore);
        EXPECT_EQ(r.status, 2) << input;
        EXPECT_NE(r.err.find(":8:2: error: note number -12 is outside 0-127\n"), std::string::npos) << r.err;
    }
    // With no field set, the converter's own bytes: the block costs nothing.
    test::writeBytes(path("plain.sonvaro"), "---\ntitle:\n---\n" + kScore);
    EXPECT_EQ(run("convert " + quoted("plain.sonvaro") + " " + quoted("plain.mid")).status, 0);
    std::ostream silent(nullptr);
    const MidiBytes own = MidiCreate().makeTextToMidiBytes(score, silent);
    EXPECT_EQ(slurp(path("plain.mid")), std::string(own.bytes.begin(), own.bytes.end()));
}

TEST_F(CliTest, ExportWritesMusicXmlWithTheFields) {
    test::writeBytes(path("song.sonvaro"), kBlock + kScore);
    const std::u16string score = u"[p:1]\n3565_3\n23532_\n";
    Result r = run("export " + quoted("song.sonvaro") + " " + quoted("song.musicxml"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(slurp(path("song.musicxml")), musicxml::exportMusicXml(score, moonlitFields()));

    r = run("export " + quoted("song.sonvaro") + " - --no-fields");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, musicxml::exportMusicXml(score, {}));

    r = run("export - " + quoted("piped.musicxml"), kScore);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(path("piped.musicxml")), musicxml::exportMusicXml(score, {}));
}

TEST_F(CliTest, TypesetLaysOutTheScoreAfterTheBlockWithItsFields) {
    test::writeBytes(path("song.sonvaro"), kBlock + kScore);
    Result r = run("typeset " + quoted("song.sonvaro") + " " + quoted("song.svg"));
    EXPECT_EQ(r.status, 0) << r.err;
    typeset::Options a4;
    a4.maxWidth = 523;  // the command line's default rows
    const std::u16string score = u"[p:1]\n3565_3\n23532_\n";
    const std::string plain = typeset::toSvg(typeset::typesetScore(score, a4));
    typeset::applySong(moonlitFields(), a4);
    const std::string page = slurp(path("song.svg"));
    EXPECT_EQ(page, typeset::toSvg(typeset::typesetScore(score, a4)));
    EXPECT_NE(page.find("1=F 3/4 \u2669=90"), std::string::npos);

    r = run("typeset " + quoted("song.sonvaro") + " " + quoted("plain.svg") + " --no-fields");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(path("plain.svg")), plain);
}

// Every command answers a faulty block or a score fault after it alike: the file's line and
// column, exit status 2, OUT as it was.
TEST_F(CliTest, SongFileFaultsNameTheFilesLine) {
    struct Case {
        std::string file;
        std::string error;
    };
    const Case cases[] = {
        {"---\ntitle: a\nkey: 1=H\n---\n1",
         ":3:6: error: key \"1=H\" is not a key: write 1=C ... 1=B, with # or b for a sharp or a flat (1=#F, "
         "1=bB), optionally followed by \", octave N\" with N from -4 to 4\n"},
        {"---\nauthor: me\n---\n1", ":2:1: error: unknown field \"author\" (the fields are title, subtitle, "
                                    "composer, lyricist, key, meter, "
                                    "tempo, lyrics, notation)\n"},
        {"---\r\ntitle: a\r\n---\r\n12\r\n3++++", ":5:5: error: note number 137 is outside 0-127\n"},
        {"---\nkey: 1=C, octave -4\n---\n2 1",
         ":4:3: error: in 1=C, octave -4 this note is note number 12, which files keep for rests\n"},
    };
    for (const Case& c : cases) {
        test::writeBytes(path("bad.sonvaro"), c.file);
        for (const std::string command : {"convert", "typeset", "export"}) {
            if (command == "typeset" && c.error.find("note number 12") != std::string::npos) continue;
            test::writeBytes(path("out"), "previous");
            const Result r = run(command + " " + quoted("bad.sonvaro") + " " + quoted("out"));
            EXPECT_EQ(r.status, 2) << command << ' ' << c.file;
            EXPECT_EQ(r.err, path("bad.sonvaro") + c.error) << command;
            EXPECT_EQ(slurp(path("out")), "previous") << command;
        }
    }
    // --no-fields skips even a faulty block: the score alone converts.
    test::writeBytes(path("bad.sonvaro"), "---\ntitle: a\nkey: 1=H\n---\n1");
    EXPECT_EQ(run("convert " + quoted("bad.sonvaro") + " " + quoted("out") + " --no-fields").status, 0);
    EXPECT_EQ(slurp(path("out")), midiBytes(u"1"));
}

TEST_F(CliTest, ExportAnswersLikeConvert) {
    test::writeBytes(path("song.sonvaro"), kBlock + kScore);
    Result r = run("export " + quoted("song.sonvaro") + " " + quoted("song.sonvaro"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is the same file as"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(path("song.sonvaro")), kBlock + kScore);
    r = run("export " + quoted("missing.sonvaro") + " " + quoted("x.musicxml"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
    r = run("export - " + path("no/such/x.musicxml"), "1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
    r = run("export -");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("usage: sonvaro-cli export SCORE OUT.musicxml [--no-fields]"), std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace sonvaro
