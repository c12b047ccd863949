#include <gtest/gtest.h>

#include <string>

#include "song/lyrics.h"
#include "tool/MidiCreate.h"

namespace sonvaro::song {
namespace {

// Tokens as one line: a syllable as its text with "-" on the side its word goes on, "_" a
// hold, "*" a skip.
std::string show(const std::vector<LyricToken>& tokens) {
    std::string out;
    for (const LyricToken& t : tokens) {
        if (!out.empty()) out += ' ';
        switch (t.kind) {
        case LyricToken::Kind::Hold: out += '_'; continue;
        case LyricToken::Kind::Skip: out += '*'; continue;
        case LyricToken::Kind::Syllable: break;
        }
        const bool before = t.syllabic == Syllabic::Middle || t.syllabic == Syllabic::End;
        const bool after = t.syllabic == Syllabic::Begin || t.syllabic == Syllabic::Middle;
        out += (before ? "-" : "") + t.text + (after ? "-" : "");
    }
    return out;
}

TEST(LyricsTest, SplitsVersesIntoWhatTheNotesSing) {
    const std::pair<std::u16string, std::string> cases[] = {
        {u"一闪一闪亮晶晶", "一 闪 一 闪 亮 晶 晶"},
        {u"一闪 一闪\n亮晶晶", "一 闪 一 闪 亮 晶 晶"},
        {u"Twin-kle, twin-kle lit-tle star", "Twin- -kle, twin- -kle lit- -tle star"},
        {u"hal-le-lu-jah", "hal- -le- -lu- -jah"},
        {u"a - b", "a- -b"},
        {u"爱_你 * 我", "爱 _ 你 * 我"},
        {u"la__ *la", "la _ _ * la"},
        {u"你好，世界！", "你 好， 世 界！"},
        {u"“春天”来了。", "“春 天” 来 了。"},
        {u"他说(你好)", "他 说 (你 好)"},
        {u"don't stop", "don't stop"},
        {u"I love 你", "I love 你"},
        {u"sing\"la\" ok", "sing\"la\" ok"},  // a quote inside a word stays in it
        {u"さくら 사랑", "さ く ら 사 랑"},
        {u"\U00020000字", "\U00020000 字"},
        {u"", ""},
        {u" ，", ""},
    };
    for (const auto& [verse, expected] : cases) {
        EXPECT_EQ(show(splitVerse(verse)), expected) << expected;
    }
}

ScoreTimeline timelineOf(std::u16string_view score) {
    std::ostream silent(nullptr);
    ScoreTimeline timeline;
    MidiCreate().makeTextToMidiFile(score, silent, &timeline);
    return timeline;
}

// Per sounding note: its syllable, "~" held, "." nothing; "+" after a syllable that goes on.
std::string laid(const VerseOnNotes& verse) {
    std::string out;
    for (const NoteLyric& note : verse.notes) {
        if (!out.empty()) out += ' ';
        if (note.token != NoteLyric::kNone) {
            out += verse.tokens[note.token].text;
        } else {
            out += note.held ? "~" : ".";
        }
        if (note.extends) out += '+';
    }
    return out;
}

TEST(LyricsTest, OneStepPerSoundingNote) {
    struct Case {
        const char16_t* score;
        const char16_t* verse;
        std::string notes;
        std::ptrdiff_t surplus;
    };
    const Case cases[] = {
        // Rests (0, spaces, line breaks, letters) take no syllable; "]" repeats a sounding note.
        {u"1 2 0 3\n4", u"一二三四", "一 二 三 四", 0},
        {u"[p:1]12", u"ab c", "ab c .", -1},
        {u"1_ 2/ 3", u"来 _ 去", "来+ ~ 去", 0},
        {u"123", u"* 你 好", ". 你 好", 0},
        {u"12", u"一二三", "一 二", 1},
        {u"1234", u"一", "一 . . .", -3},
        {u"1/////////2", u"甲乙", "甲", 1},  // a note halved to nothing does not sound: 2 takes 甲
        {u"", u"一", "", 1},
    };
    for (const Case& c : cases) {
        const VerseOnNotes verse = layVerse(c.verse, timelineOf(c.score));
        EXPECT_EQ(laid(verse), c.notes) << c.notes;
        EXPECT_EQ(verse.surplus, c.surplus) << c.notes;
    }
}

TEST(LyricsTest, MidiTextMarksAWordThatGoesOn) {
    const std::vector<LyricToken> tokens = splitVerse(u"Twin-kle 星");
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(midiLyricText(tokens[0]), "Twin-");
    EXPECT_EQ(midiLyricText(tokens[1]), "kle");
    EXPECT_EQ(midiLyricText(tokens[2]), "星");
}

}  // namespace
}  // namespace sonvaro::song
