// The importer's tables: MusicXML fragments and the songbook text they must give (the text is read
// back by the songbook reader inside the import, so every case also proves it converts), and
// the archive's container fallback.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "import/import_error.h"
#include "import/import_file.h"
#include "score/songbook_reader.h"
#include "tool/utf8.h"

namespace {

using sonvaro::import::importBytes;
using sonvaro::import::ImportedFile;
using sonvaro::import::ImportError;
using sonvaro::import::SourceKind;

// Builds one note element. The duration counts divisions: at musicXml's default of 2, a duration
// of 2 is a quarter and 8 fills a 4/4 bar. MusicXML fixes the order of a note's children, hence
// two slots: inside goes before the pitch (a chord mark), extra after the duration (voice, tie,
// notations).
std::string note(const std::string& step, int octave, int duration, const std::string& extra = "",
                 const std::string& inside = "") {
    return "<note>" + inside + "<pitch><step>" + step + "</step><octave>" + std::to_string(octave) +
           "</octave></pitch><duration>" + std::to_string(duration) + "</duration>" + extra + "</note>";
}

// Wraps measure contents in a one-part score. The key and time arguments are inner XML, not plain
// values, so a case can add a mode to the key. A case that raises divisions must scale its
// durations too, as the triplet row does with 6.
std::string musicXml(const std::vector<std::string>& measures, const std::string& key = "<fifths>0</fifths>",
                     const std::string& time = "<beats>4</beats><beat-type>4</beat-type>",
                     int divisions = 2) {
    std::string xml =
        "<?xml version=\"1.0\"?><score-partwise version=\"3.1\"><work><work-title>T</work-title></work>"
        "<part-list><score-part id=\"P1\"><part-name>Melody</part-name></score-part></part-list>"
        "<part id=\"P1\">";
    for (std::size_t i = 0; i < measures.size(); ++i) {
        xml += "<measure number=\"" + std::to_string(i + 1) + "\">";
        // Divisions, key and time are written in the first measure and stay in force after it; a
        // row that changes the metre later puts its own attributes into that measure's text.
        if (i == 0)
            xml += "<attributes><divisions>" + std::to_string(divisions) + "</divisions><key>" + key +
                   "</key><time>" + time + "</time></attributes>";
        xml += measures[i] + "</measure>";
    }
    return xml + "</part></score-partwise>";
}

ImportedFile import(const std::string& xml) {
    return importBytes(std::vector<unsigned char>(xml.begin(), xml.end()), SourceKind::MusicXml);
}

std::string scoreText(const ImportedFile& file) { return sonvaro::encodeUtf8(file.score); }

struct Case {
    const char* what;
    std::string xml;
    // Searched for as a substring, so a row may leave out what precedes it; the closing |] in the
    // rows still pins the end of the tune.
    std::string expected;  // the score text's first line, or a part of it
};

// In the expected text a digit is a degree of the major scale and, left bare, lasts a quarter;
// each _ doubles it, a dot adds half and / halves it. With 2 divisions, duration 4 on the first
// degree gives 1_ and duration 8 gives 1__.
TEST(MusicXmlImport, WritesWhatTheSourcePlays) {
    const std::string c = note("C", 4, 2), d = note("D", 4, 2), e = note("E", 4, 2), f = note("F", 4, 2);
    // In the triplet row 6 divisions make a quarter, so three notes of 2 fill one quarter and the
    // note of 18 is a dotted half, together the 24 of a 2/2 bar. The offset of 4 at 2 divisions
    // puts Fm7 two quarters into the whole note, which splits into two tied halves. Three flats in
    // minor mean C minor, written in Eb major, where C is degree 6. The short bar holds 4
    // divisions, hence 2/4, and the next bar must set 4/4 again.
    const Case cases[] = {
        {"four quarters", musicXml({c + d + e + f}), "1 2 3 4 |]"},
        {"voice 2 after a backup is left out",
         musicXml({c + d + e + f + "<backup><duration>8</duration></backup>" +
                   note("G", 3, 8, "<voice>2</voice>")}),
         "1 2 3 4 |]"},
        {"a chord keeps its top note", musicXml({c + note("G", 4, 2, "", "<chord/>") + d + e + f}),
         "5 2 3 4 |]"},
        {"a minor key is written in its relative major (1 = Eb)",
         musicXml({note("C", 5, 8)}, "<fifths>-3</fifths><mode>minor</mode>"), "6__ |]"},
        {"a pickup", musicXml({note("G", 4, 2), c + d + e + f}), "5 | 1 2 3 4 |]"},
        {"a tie across the bar line",
         musicXml(
             {c + d + e + note("F", 4, 2, "<tie type=\"start\"/>"), note("F", 4, 8, "<tie type=\"stop\"/>")}),
         "1 2 3 4~ | 4__ |]"},
        {"a triplet",
         musicXml({note("C", 4, 2,
                        "<time-modification><actual-notes>3</actual-notes><normal-notes>2</normal-notes>"
                        "</time-modification><notations><tuplet type=\"start\"/></notations>") +
                   note("D", 4, 2,
                        "<time-modification><actual-notes>3</actual-notes><normal-notes>2</normal-notes>"
                        "</time-modification>") +
                   note("E", 4, 2,
                        "<time-modification><actual-notes>3</actual-notes><normal-notes>2</normal-notes>"
                        "</time-modification><notations><tuplet type=\"stop\"/></notations>") +
                   note("F", 4, 18)},
                  "<fifths>0</fifths>", "<beats>2</beats><beat-type>2</beat-type>", 6),
         "3:2:{1/ 2/ 3/} 4._ |]"},
        {"a chord name inside a note cuts it into tied notes",
         musicXml({"<harmony><root><root-step>C</root-step></root><kind>major</kind></harmony>" +
                   note("C", 4, 4) +
                   "<harmony><root><root-step>G</root-step></root><kind>dominant</kind>"
                   "<bass><bass-step>B</bass-step></bass></harmony>" +
                   note("E", 4, 4)}),
         "\"C\" 1_ \"G7/B\" 3_ |]"},
        {"an offset chord name",
         musicXml({"<harmony><root><root-step>F</root-step></root><kind>minor-seventh</kind>"
                   "<offset>4</offset></harmony>" +
                   note("C", 4, 8)}),
         "1_~ \"Fm7\" 1_ |]"},
        {"repeats and endings",
         musicXml(
             {"<barline location=\"left\"><repeat direction=\"forward\"/></barline>" + c + d + e + f,
              "<barline location=\"left\"><ending number=\"1\" type=\"start\"/></barline>" + note("G", 4, 8) +
                  "<barline location=\"right\"><ending number=\"1\" type=\"stop\"/><repeat "
                  "direction=\"backward\"/></barline>",
              "<barline location=\"left\"><ending number=\"2\" type=\"start\"/></barline>" + note("C", 5, 8) +
                  "<barline location=\"right\"><ending number=\"2\" type=\"discontinue\"/></barline>"}),
         "|: 1 2 3 4 | [1 5__ :| [2 1+__ |]"},
        {"Segno, Fine and D.S. al Fine from words",
         musicXml(
             {"<direction><direction-type><segno/></direction-type></direction>" + c + d + e + f,
              note("G", 4, 8) + "<direction><direction-type><words>Fine</words></direction-type></direction>",
              note("A", 4, 8) +
                  "<direction><direction-type><words>D.S. al Fine</words></direction-type></direction>"}),
         "!segno! 1 2 3 4 | 5__ !fine! | 6__ !D.S.alfine! |]"},
        {"a grace note and a fermata",
         musicXml({"<note><grace/><pitch><step>D</step><octave>4</octave></pitch><type>eighth</type></note>" +
                   note("C", 4, 8, "<notations><fermata/></notations>")}),
         "!fermata! {2/}1__ |]"},
        {"a measure rest and a metre change",
         musicXml(
             {"<note><rest measure=\"yes\"/><duration>8</duration></note>",
              "<attributes><time><beats>3</beats><beat-type>4</beat-type></time></attributes>" + c + d + e}),
         "0__ | [meter:3/4] 1 2 3 |]"},
        {"a bar shorter than its metre in mid-song gets the metre it holds",
         musicXml({c + d + e + f, c + d, c + d + e + f}),
         "1 2 3 4 | [meter:2/4] 1 2 | [meter:4/4] 1 2 3 4 |]"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const std::string text = scoreText(import(test.xml));
        // EXPECT lets the remaining rows run after a mismatch; the whole text is printed to show
        // what came instead.
        EXPECT_NE(text.find(test.expected), std::string::npos) << text;
    }
}

TEST(MusicXmlImport, FieldsAndVerses) {
    // Written out by hand, because musicXml fixes the title and has no place for creators. One
    // division is a quarter here, so three notes of 1 fill the 3/4 bar. The repeat makes the bar
    // sound twice, a pass for each verse.
    const std::string xml =
        "<score-partwise><work><work-title>Song</work-title></work><identification>"
        "<creator type=\"composer\">A Composer</creator><creator>A Poet</creator></identification>"
        "<part-list><score-part id=\"P1\"><part-name>M</part-name></score-part></part-list><part id=\"P1\">"
        "<measure number=\"1\"><attributes><divisions>1</divisions><key><fifths>1</fifths></key>"
        "<time><beats>3</beats><beat-type>4</beat-type></time></attributes>"
        "<direction><sound tempo=\"96\"/></direction>"
        "<barline location=\"left\"><repeat direction=\"forward\"/></barline>"
        "<note><pitch><step>G</step><octave>4</octave></pitch><duration>1</duration>"
        "<lyric number=\"1\"><syllabic>begin</syllabic><text>Hap</text></lyric>"
        "<lyric number=\"2\"><syllabic>single</syllabic><text>Good</text><extend/></lyric></note>"
        "<note><pitch><step>A</step><octave>4</octave></pitch><duration>1</duration>"
        "<lyric number=\"1\"><syllabic>end</syllabic><text>py</text></lyric></note>"
        "<note><pitch><step>B</step><octave>4</octave></pitch><duration>1</duration>"
        "<lyric number=\"1\"><text>day</text></lyric><lyric number=\"2\"><text>night</text></lyric></note>"
        "<barline location=\"right\"><repeat "
        "direction=\"backward\"/></barline></measure></part></score-partwise>";
    const ImportedFile file = import(xml);
    EXPECT_EQ(file.fields.title, "Song");
    EXPECT_EQ(file.fields.composer, "A Composer");
    EXPECT_EQ(file.fields.lyricist, "A Poet");
    // Stops here when the key is absent, as the next line dereferences it; the metre below is
    // guarded the same way.
    ASSERT_TRUE(file.fields.key);
    EXPECT_EQ(file.fields.key->text(), sonvaro::song::SongKey({4, 0, 0}).text());
    ASSERT_TRUE(file.fields.meter);
    EXPECT_EQ(file.fields.meter->text(), "3/4");
    EXPECT_EQ(file.fields.tempo, 96);
    ASSERT_EQ(file.fields.lyrics.size(), 2u);
    EXPECT_EQ(sonvaro::encodeUtf8(file.fields.lyrics[0]), "Hap-py day");
    // The underscore stands for the middle note, over which Good is extended; without it night
    // would move up to that note.
    EXPECT_EQ(sonvaro::encodeUtf8(file.fields.lyrics[1]), "Good _ night");
    // The prefix is 11 characters long. With one sharp the key is G major, so G, A and B are
    // degrees 1, 2 and 3.
    EXPECT_EQ(scoreText(file).substr(0, 11), "|: 1 2 3 :|");
    // The verses land on the notes of their pass.
    const auto score = sonvaro::score::readSongbook(file.score, file.fields);
    const auto& events = score.parts.front().bars.front().events;
    // Index 0 is the first note and 2 the third; the strings stand in verse order, and the hyphen
    // stays with the syllable that is continued.
    EXPECT_EQ(events[0].lyrics, (std::vector<std::string>{"Hap-", "Good"}));
    EXPECT_EQ(events[2].lyrics, (std::vector<std::string>{"day", "night"}));
}

TEST(MusicXmlImport, RefusesWhatIsNotMusicXml) {
    // A foreign root, a MusicXML root that is not the part-wise one, text that is no XML, and a
    // part-wise score without a part. An exception of an unrelated type fails the check too.
    for (const char* text :
         {"<html/>", "<score-timewise/>", "not xml", "<score-partwise><part-list/></score-partwise>"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(import(text), ImportError);
    }
}

TEST(MxlImport, FallsBackToTheOneScoreWhenTheContainerIsNotWellFormed) {
    const std::filesystem::path sheet =
        std::filesystem::path(SONVARO_LEAD_SHEETS) / "I'll_String_Along_with_You.mxl";
    const ImportedFile file = sonvaro::import::importFile(sheet);
    // Checked first, because front() on an empty list is undefined. The note tells that the
    // fallback was taken, so a silent import would not pass.
    ASSERT_FALSE(file.notes.empty());
    EXPECT_NE(file.notes.front().find("not well-formed"), std::string::npos);
    EXPECT_FALSE(file.score.empty());
    EXPECT_EQ(file.fields.title.empty(), false);
}

}  // namespace
