// The MIDI file of a song file: byte for byte the score's own when no field is set (checked
// against the converter as it was, tests/tool/legacy_converter.cpp), and each field's effect
// read back by mido.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>

#include "legacy_converter.h"
#include "midi/midi_writer.h"
#include "song/song_midi.h"
#include "test_support.h"
#include "tool/utf8.h"

namespace sonvaro::song {
namespace {

std::vector<std::uint8_t> bytesOf(const MidiBytes& file) { return {file.bytes.begin(), file.bytes.end()}; }

// The file the converter as it was writes for `score`, and its console lines; empty bytes when
// it stops with a score error.
std::vector<std::uint8_t> legacyBytes(std::u16string_view score, std::string* log = nullptr) {
    std::ostringstream lines;
    try {
        MidiFile file = MidiCreate::makeSimpleMidi();
        file.tracks[1] = MidiTrack(legacy::makeNotesTrack(score, lines));
        if (log != nullptr) *log = lines.str();
        return MidiWriter().writeMidiToBuffer(file);
    } catch (const ScoreError&) {
        if (log != nullptr) *log = lines.str();
        return {};
    }
}

std::vector<std::uint8_t> songBytes(std::u16string_view text, bool songFile, std::string* log = nullptr) {
    std::ostringstream lines;
    try {
        const MidiBytes file = convertSongText(text, songFile, lines);
        if (log != nullptr) *log = lines.str();
        return bytesOf(file);
    } catch (const ScoreError&) {
        if (log != nullptr) *log = lines.str();
        return {};
    }
}

// Scores of every kind the converter reads, many of them starting with lines of octave marks
// that look like the block's "---", closed or not.
std::u16string randomScore(std::mt19937& random) {
    static const std::u16string kPieces[] = {
        u"1",     u"5",   u"7",          u"0",          u"8",     u"+",       u"-",    u"#",
        u"/",     u"_",   u".",          u",",          u" ",     u"\n",      u"\r\n", u"a",
        u"]",     u"[",   u"[p:3]",      u"[p:40,",     u"[x:5]", u"[p:128]", u"你",   u"\U0001F600",
        u"---\n", u"---", u"title: a\n", u"key: 1=F\n", u":",
    };
    std::uniform_int_distribution<std::size_t> count(0, 12);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
    std::u16string score = random() % 3 == 0 ? u"---\n" : u"";
    for (std::size_t n = count(random); n > 0; --n) score += kPieces[piece(random)];
    return score;
}

TEST(SongMidiTest, FilesWithoutFieldsConvertExactlyAsBefore) {
    std::mt19937 random(20261215);
    int compared = 0;
    for (int round = 0; round < 4000; ++round) {
        const std::u16string text = randomScore(random);
        SCOPED_TRACE(encodeUtf8(text));
        std::string legacyLog;
        const std::vector<std::uint8_t> expected = legacyBytes(text, &legacyLog);
        // Any file that is not .sonvaro: the text is the score, whatever it holds.
        std::string log;
        EXPECT_EQ(songBytes(text, false, &log), expected);
        EXPECT_EQ(log, legacyLog);
        // A .sonvaro file: the same, unless the text opens with a block that is one.
        SongSource source;
        try {
            source = readSongSource(text);
        } catch (const FrontMatterError&) {
            std::ostream silent(nullptr);
            EXPECT_THROW(convertSongText(text, true, silent), FrontMatterError);
            continue;
        }
        if (!source.hasBlock) {
            EXPECT_EQ(songBytes(text, true, &log), expected);
            EXPECT_EQ(log, legacyLog);
            ++compared;
        } else if (!source.fields.changesMidi()) {
            EXPECT_EQ(songBytes(text, true), legacyBytes(text.substr(source.bodyStart)));
        }
    }
    EXPECT_GT(compared, 3000);
}

TEST(SongMidiTest, ABlockOfUnsetFieldsGivesTheScoresOwnBytes) {
    const std::u16string body = u"[p:1]\n1155665 4433221\n";
    const std::vector<std::uint8_t> expected = legacyBytes(body);
    for (const std::u16string block : {u"---\ntitle:\n---\n", u"---\r\nkey:\r\n---\r\n",
                                       u"---\nsubtitle: s\ncomposer: c\nlyricist: l\n---\n"}) {
        EXPECT_EQ(songBytes(block + body, true), expected) << encodeUtf8(block);
    }
}

// What mido reads in the files a table of song files convert to.
TEST(SongMidiTest, EachFieldInTheFileAsMidoReadsIt) {
#ifdef _WIN32
    GTEST_SKIP() << "the reader (Python with mido) is run by the Linux build";
#else
    struct Case {
        const char* name;
        std::u16string text;
        std::string summary;
    };
    const std::string plain = "name=-|ts=4/4/24/8|tempo=487804|";
    const Case cases[] = {
        {"NoBlock", u"1 5", plain + "notes=85x400 12x400 92x400|lyrics="},
        // "---" is three marks (dropped before any note), "title: a" and the line feeds rests.
        {"Unclosed", u"---\ntitle: a\n1",
         plain +
             "notes=12x400 12x400 12x400 12x400 12x400 12x400 12x400 12x400 12x400 12x400 85x400|lyrics="},
        {"Title", u"---\ntitle: 小星星\n---\n1", "name=小星星|ts=4/4/24/8|tempo=487804|notes=85x400|lyrics="},
        {"Meter34", u"---\nmeter: 3/4\n---\n1", "name=-|ts=3/4/24/8|tempo=487804|notes=85x400|lyrics="},
        {"Meter68", u"---\nmeter: 6/8\n---\n1", "name=-|ts=6/8/36/8|tempo=487804|notes=85x400|lyrics="},
        {"Meter22", u"---\nmeter: 2/2\n---\n1", "name=-|ts=2/2/48/8|tempo=487804|notes=85x400|lyrics="},
        {"Tempo", u"---\ntempo: 90\n---\n1", "name=-|ts=4/4/24/8|tempo=666667|notes=85x400|lyrics="},
        {"KeyF", u"---\nkey: 1=F\n---\n1 3#5+",
         "name=-|ts=4/4/24/8|tempo=487804|notes=65x400 12x400 70x400 84x400|lyrics="},
        {"KeyC", u"---\nkey: 1=C\n---\n17-", "name=-|ts=4/4/24/8|tempo=487804|notes=60x400 59x400|lyrics="},
        {"KeyFlatOctave", u"---\nkey: 1=bB, octave -1\n---\n1",
         "name=-|ts=4/4/24/8|tempo=487804|notes=58x400|lyrics="},
        {"Lyrics", u"---\nlyrics: 一闪 * 闪_\n  Twin-kle\n\n  第二段\n---\n1 1_5/5/0 6 6 5]4 4",
         "name=-|ts=4/4/24/8|tempo=487804|"
         "notes=85x400 12x400 85x800 92x200 92x200 12x400 12x400 94x400 12x400 94x400 12x400 92x400 92x400 "
         "90x400 "
         "12x400 90x400|"
         "lyrics=0:一 800:闪 1800:闪 3600:Twin- 4400:kle"},
        {"Everything", u"---\ntitle: Waltz\nkey: 1=F\nmeter: 3/4\ntempo: 90\nlyrics: la\n---\n[p:40]1",
         "name=Waltz|ts=3/4/24/8|tempo=666667|notes=67x400 65x400|lyrics=0:la"},
    };
    test::TempDir dir;
    std::string command = "/usr/bin/python3 " + test::shellQuote(SONVARO_READ_SONG_MIDI);
    for (const Case& c : cases) {
        std::ostream silent(nullptr);
        const MidiBytes file = convertSongText(c.text, true, silent);
        const auto path = dir / (std::string(c.name) + ".mid");
        test::writeBytes(path, std::string(file.bytes.begin(), file.bytes.end()));
        command += " " + test::shellQuote(path.string());
    }
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
    ASSERT_EQ(::pclose(pipe), 0) << output;
    std::istringstream lines(output);
    for (const Case& c : cases) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line, c.summary) << c.name;
    }
#endif
}

TEST(SongMidiTest, ScoreErrorsNameTheLineOfTheFile) {
    std::ostream silent(nullptr);
    struct Case {
        std::u16string text;
        int line, column;
        std::string message;
        ScoreError::Kind kind = ScoreError::Kind::NoteOutOfRange;
    };
    const Case cases[] = {
        {u"---\ntitle: a\n---\n12\n3++++", 5, 5, "note number 137 is outside 0-127"},
        {u"---\r\ntitle: a\r\n---\r\n[p:x]", 4, 5, "program value \"x\" is not an integer from 0 to 127",
         ScoreError::Kind::ProgramValue},
        // The key moves a note out of range: the character that began the note, the key named.
        {u"---\nkey: 1=B, octave 4\n---\n1 7+", 4, 3, "in 1=B, octave +4 note number 142 is outside 0-127"},
        {u"---\nkey: 1=C, octave -4\n---\n2 1---", 4, 3,
         "in 1=C, octave -4 note number -24 is outside 0-127"},
        // Note 12 is the rests' number: a note the key puts there would read as a rest.
        {u"---\nkey: 1=C, octave -4\n---\n2 1", 4, 3,
         "in 1=C, octave -4 this note is note number 12, which files keep for rests",
         ScoreError::Kind::RestNote},
    };
    for (const Case& c : cases) {
        try {
            convertSongText(c.text, true, silent);
            ADD_FAILURE() << c.message;
        } catch (const ScoreError& e) {
            EXPECT_EQ(e.line(), c.line) << c.message;
            EXPECT_EQ(e.column(), c.column) << c.message;
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.kind(), c.kind) << c.message;
        }
    }
    // Not a song file: the same text is all score, where "---" after a line feed's rest leaves
    // the notes' range, as it always did.
    EXPECT_THROW(convertSongText(u"---\nkey: 1=H\n---\n1", true, silent), FrontMatterError);
    try {
        convertSongText(u"---\nkey: 1=H\n---\n1", false, silent);
        ADD_FAILURE() << "converted";
    } catch (const ScoreError& e) {
        EXPECT_EQ(std::string(e.what()), "3:2: note number -12 is outside 0-127");
    }
}

}  // namespace
}  // namespace sonvaro::song
