// The Chinese the application shows for faults whose technical text is English: each score fault
// the converter raises (with its line and column), each reason a player gives, the share fallback.
#include <QTest>

#include <sstream>

#include <set>

#include "channel/method_channel.h"
#include "lyrabox_plugin/player_client.h"
#include "lyrabox_plugin/player_protocol.h"
#include "messages/user_messages.h"
#include "score/songbook_reader.h"
#include "tool/MidiCreate.h"

namespace {

namespace reason = sonvaro::lyrabox_plugin::reason;

// The constants are plain char strings while the test columns and the failure's fields hold
// QString.
QString word(const char* constant) { return QString::fromLatin1(constant); }

}  // namespace

// Three tests take their rows from a _data() slot, matching input to the exact Chinese text; the
// last two build their cases themselves.
class MessagesTest : public QObject {
    Q_OBJECT

private slots:
    void scoreErrors_data();
    void scoreErrors();
    void songbookErrors_data();
    void songbookErrors();
    void playFailures_data();
    void playFailures();
    void everyReasonThePlayerGivesHasItsOwnWords();
    void noFileManagerGivesThePath();
};

void MessagesTest::scoreErrors_data() {
    QTest::addColumn<QString>("score");
    QTest::addColumn<QString>("message");
    QTest::newRow("note too high")
        << QStringLiteral("[p:1]\n1++++")
        << QStringLiteral("第 2 行第 5 列：音太高了（音符编号 133，最高是 127），请少用几个 + 或 #");
    // The same 85 for a bare 1, less 8 * 12, gives -11; again the last sign is the one pointed at.
    QTest::newRow("note too low") << QStringLiteral("1--------")
                                  << QStringLiteral(
                                         "第 1 行第 9 列：音太低了（音符编号 -11，最低是 0），请少用几个 -");
    QTest::newRow("length too long") << QStringLiteral("你好\n1____________________")
                                     << QStringLiteral(
                                            "第 2 行第 21 列：音太长了，MIDI 文件放不下（419430400 "
                                            "tick，最多 268435455 tick），请少用几个 _ . ,");
    // The column is that of the closing bracket, where the value ends, both here and in the next
    // row.
    QTest::newRow("program value") << QStringLiteral("[p:x]")
                                   << QStringLiteral(
                                          "第 1 行第 5 列：乐器编号要写成 0 到 127 之间的整数，例如 [p:1]");
    // 128 is a number but one past the range, and is told in the same words as a value that is no
    // number.
    QTest::newRow("program value beyond 127")
        << QStringLiteral("1\n[p:128]")
        << QStringLiteral("第 2 行第 7 列：乐器编号要写成 0 到 127 之间的整数，例如 [p:1]");
}

// Faults of the songbook notation, told in Chinese at the line and column the reader gives.
void MessagesTest::songbookErrors_data() {
    QTest::addColumn<QString>("score");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown character")
        << QStringLiteral("1 2 3 4 |\n5 x") << QStringLiteral("第 2 行第 3 列：歌本记谱里没有“x”这个符号");
    // Bar 2 has two beats where four are due. The position is its first note, column 11, not the
    // bar line that ends it.
    QTest::newRow("bar length") << QStringLiteral("1 2 3 4 | 5 6 |")
                                << QStringLiteral("第 1 行第 11 列：第 2 小节的拍数和拍号不符");
    // The fault is placed on the 2, the note the tie leads to, not on the ~ before it.
    QTest::newRow("tie") << QStringLiteral("1~ 2 3 4 |")
                         << QStringLiteral(
                                "第 1 行第 4 列：延音线只能连接两个相同的音（不同的音请用圆滑线 ( )）");
    // An unclosed sign is reported where it was opened, since the end of the text would not show
    // which one is meant.
    QTest::newRow("unclosed")
        << QStringLiteral("(1 2 3 4 |")
        << QStringLiteral(
               "第 1 行第 1 列：这里开始的符号没有结束（反复、圆滑线、连音、倚音、和弦名、记号或设置）");
    // A second ending with no repeat sign anywhere around it.
    QTest::newRow("ending") << QStringLiteral("1 2 3 4 | [2 1 2 3 4 |")
                            << QStringLiteral(
                                   "第 1 行第 11 列：这个反复跳跃记号（[1 [2）前后没有反复记号 :|");
    QTest::newRow("chord") << QStringLiteral("\"H7\" 1 2 3 4 |")
                           << QStringLiteral("第 1 行第 1 列：不认识这个和弦名");
}

void MessagesTest::songbookErrors() {
    QFETCH(QString, score);
    QFETCH(QString, message);
    sonvaro::song::SongFields fields;
    // The notation is chosen through the song's fields, not recognised from the text.
    fields.notation = sonvaro::song::Notation::Songbook;
    try {
        sonvaro::score::readSongbook(score.toStdU16String(), fields);
        // Reached only if the reader accepts the text; without it a row that raises no fault would
        // pass unnoticed.
        QFAIL("the score was read");
    } catch (const sonvaro::ScoreError& error) {
        QCOMPARE(UserMessages::scoreError(error), message);
    }
}

void MessagesTest::scoreErrors() {
    QFETCH(QString, score);
    QFETCH(QString, message);
    // A stream with no buffer discards what is written to it; only the fault matters here, not the
    // MIDI bytes.
    std::ostream nowhere(nullptr);
    try {
        // A new converter for each row, so nothing is carried over from the previous score.
        sonvaro::MidiCreate().makeTextToMidiFile(score.toStdU16String(), nowhere);
        QFAIL("the score converted");
    } catch (const sonvaro::ScoreError& error) {
        QCOMPARE(UserMessages::scoreError(error), message);
        // The same fault told for a part converted on its own keeps its kind and value.
        const std::u16string whole = u"\n\n" + score.toStdU16String();
        const sonvaro::ScoreError moved = error.movedTo(whole, error.index() + 2);
        QCOMPARE(moved.kind(), error.kind());
        QCOMPARE(moved.value(), error.value());
        QCOMPARE(moved.line(), error.line() + 2);
        // The technical message has to stay equal although the line differs, so it must not
        // contain the position.
        QCOMPARE(moved.message(), error.message());
    }
}

void MessagesTest::playFailures_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("message");
    // The reasons and codes as the player, the channel and the client send them (their constants),
    // and the words the user reads for each: the texts are what the application promises.
    const QString play = QStringLiteral("playmusic");
    QTest::newRow("missing file") << play << word(reason::kMissingFile)
                                  << QStringLiteral("还没有输出文件，请先按「转换」");
    QTest::newRow("unreadable file") << play << word(reason::kUnreadableFile)
                                     << QStringLiteral("无法读取输出文件，请重新按「转换」");
    QTest::newRow("not MIDI") << play << word(reason::kNotMidi)
                              << QStringLiteral("输出文件不是能播放的 MIDI 文件，请重新按「转换」");
    QTest::newRow("no SoundFont") << play << word(reason::kNoSoundFont)
                                  << QStringLiteral("没有找到音色库（General MIDI SoundFont），无法发声");
    QTest::newRow("no audio output") << play << word(reason::kNoAudioOutput)
                                     << QStringLiteral("没有可用的声音输出（声卡或声音服务），无法发声");
    // Another code with a known reason gives the same words as the first row: the reason decides,
    // not the code.
    QTest::newRow("phone player, missing file")
        << QStringLiteral("phone-player") << word(reason::kMissingFile)
        << QStringLiteral("还没有输出文件，请先按「转换」");
    // With an empty reason the code decides. This row and the next have different codes but mean
    // the same to the user.
    QTest::newRow("no player answers") << word(sonvaro::channel::kChannelUnavailableCode) << QString()
                                       << QStringLiteral("播放器没有加载，无法播放");
    QTest::newRow("no channel yet") << word(sonvaro::lyrabox_plugin::kNoMessengerCode) << QString()
                                    << QStringLiteral("播放器没有加载，无法播放");
    QTest::newRow("player without playmusic") << word(sonvaro::lyrabox_plugin::kNotImplementedCode)
                                              << QString() << QStringLiteral("这个播放器不会播放");
    QTest::newRow("anything else") << play << QString() << QStringLiteral("播放器出错了，详情见控制台");
    // A reason the application does not know falls back to the generic words instead of showing
    // the raw text.
    QTest::newRow("an unknown reason")
        << play << QStringLiteral("device-lost") << QStringLiteral("播放器出错了，详情见控制台");
}

void MessagesTest::playFailures() {
    QFETCH(QString, code);
    // Within this function the name means the fetched string and hides the namespace alias used
    // for the constants.
    QFETCH(QString, reason);
    QFETCH(QString, message);
    // The middle field is the English detail; the exact comparison also proves that it does not
    // leak into what the user reads.
    QCOMPARE(UserMessages::playFailure({code, QStringLiteral("English detail"), reason}), message);
}

void MessagesTest::everyReasonThePlayerGivesHasItsOwnWords() {
    // A reason the user can act on is never told as the generic fault, and no two are told alike.
    const QString generic = UserMessages::playFailure({QStringLiteral("playmusic"), {}, {}});
    std::set<QString> told;
    // Listed by hand: a new reason the user can act on has to be added here to be covered.
    for (const char* constant : {reason::kMissingFile, reason::kUnreadableFile, reason::kNotMidi,
                                 reason::kNoSoundFont, reason::kNoAudioOutput}) {
        const QString message = UserMessages::playFailure({QStringLiteral("playmusic"), {}, word(constant)});
        QVERIFY2(message != generic, constant);
        // insert() gives false in second when the text is already in the set, which is how two
        // reasons told alike are caught. The constant is printed to name the culprit.
        QVERIFY2(told.insert(message).second, constant);
    }
    // A call on the wrong thread is the program's own fault: the generic words, the detail on the console.
    QCOMPARE(UserMessages::playFailure({QStringLiteral("playmusic"), {}, word(reason::kWrongThread)}),
             generic);
}

void MessagesTest::noFileManagerGivesThePath() {
    // The path has to appear unchanged, Chinese characters included, so that the user can find the
    // file by hand.
    QCOMPARE(UserMessages::noFileManager(QStringLiteral("/home/张三/.cache/Sonvaro/output.mid")),
             QStringLiteral("没有能显示文件的文件管理器，文件在 /home/张三/.cache/Sonvaro/output.mid"));
    QCOMPARE(UserMessages::noShareSheet(QStringLiteral("/data/user/0/cache/output.mid")),
             QStringLiteral("这个版本不能打开手机的分享面板，文件在 /data/user/0/cache/output.mid"));
}

QTEST_MAIN(MessagesTest)
#include "messages_test.moc"
