// 文件 → 导入… in the application window: a MusicXML score and a MIDI file brought in as a new
// song that has not been saved, byte for byte what `sonvaro-cli import` writes once saved; what
// was not carried told in Chinese; files that cannot be imported refused with the reason and
// nothing changed; the import dropped when cancelled; the save question on close.
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QProgressDialog>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>

#include "app_test_support.h"
#include "dialog_answers.h"
#include "editor_fixture.h"
#include "file/score_import.h"
#include "song_sheet/song_info.h"

namespace {

// One part, two bars: a title and a composer, chord names, one verse, and a chord in the melody
// (its lower note is not carried).
const QByteArray kMusicXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<score-partwise version="3.1">
  <work><work-title>Little Song</work-title></work>
  <identification><creator type="composer">A. Writer</creator></identification>
  <part-list><score-part id="P1"><part-name>Voice</part-name></score-part></part-list>
  <part id="P1">
    <measure number="1">
      <attributes><divisions>1</divisions><key><fifths>0</fifths></key>
        <time><beats>4</beats><beat-type>4</beat-type></time></attributes>
      <harmony><root><root-step>C</root-step></root><kind>major</kind></harmony>
      <note><pitch><step>C</step><octave>4</octave></pitch><duration>1</duration><voice>1</voice><type>quarter</type>
        <lyric number="1"><syllabic>single</syllabic><text>la</text></lyric></note>
      <note><pitch><step>D</step><octave>4</octave></pitch><duration>1</duration><voice>1</voice><type>quarter</type>
        <lyric number="1"><syllabic>single</syllabic><text>di</text></lyric></note>
      <note><pitch><step>E</step><octave>4</octave></pitch><duration>1</duration><voice>1</voice><type>quarter</type>
        <lyric number="1"><syllabic>single</syllabic><text>da</text></lyric></note>
      <note><chord/><pitch><step>C</step><octave>4</octave></pitch><duration>1</duration><voice>1</voice><type>quarter</type></note>
      <note><pitch><step>F</step><octave>4</octave></pitch><duration>1</duration><voice>1</voice><type>quarter</type></note>
    </measure>
    <measure number="2">
      <harmony><root><root-step>G</root-step></root><kind>dominant</kind></harmony>
      <note><pitch><step>G</step><octave>4</octave></pitch><duration>4</duration><voice>1</voice><type>whole</type></note>
      <barline location="right"><bar-style>light-heavy</bar-style></barline>
    </measure>
  </part>
</score-partwise>
)";

// Encodes a MIDI variable-length number: seven bits to a byte, highest group first, the top bit
// set on every byte but the last. 480 is 3 * 128 + 96, so it gives 83 60; 1440 is 11 * 128 + 32
// and gives 8B 20.
QByteArray variableLength(quint32 value) {
    // The lowest group is written before the loop, so 0 still gives one byte, 00, as a delta time
    // needs.
    QByteArray bytes(1, char(value & 0x7F));
    while (value >>= 7) bytes.prepend(char(0x80 | (value & 0x7F)));
    return bytes;
}

// A format-0 MIDI file at 480 ticks a beat, 3/4 at 100 beats a minute: C D E in quarters, G held
// for a bar.
QByteArray midiFile() {
    // The events are gathered apart from the file because the chunk header in front of them has to
    // state their length.
    QByteArray track;
    // fromHex() skips the space. The last three bytes, 0927C0, are 600000, and 60000000 / 600000
    // is 100 beats a minute.
    track += QByteArray::fromHex("00FF510309 27C0");  // 600000 µs a beat
    // The denominator is stored as a power of two: 03 02 means 3 over 2^2, that is 3/4.
    track += QByteArray::fromHex("00FF580403021808");
    const int pitches[] = {60, 62, 64, 67};
    // 1440 is 3 * 480, one full bar of 3/4.
    const int lengths[] = {480, 480, 480, 1440};
    for (int i = 0; i < 4; ++i) {
        // Delta 0 starts each note at the tick where the one before it ended, so no two notes
        // sound together and nothing has to be dropped on import.
        track += variableLength(0) + QByteArray::fromHex("90") + char(pitches[i]) + char(100);
        track += variableLength(lengths[i]) + QByteArray::fromHex("80") + char(pitches[i]) + char(0);
    }
    // The end-of-track event, which has to close a MIDI track.
    track += QByteArray::fromHex("00FF2F00");
    // MThd with a body of 6 bytes: format 0, one track, and 01E0, which is 480 ticks a beat.
    QByteArray file = QByteArray::fromHex("4D546864000000060000000101E0") + QByteArray("MTrk");
    const quint32 size = track.size();
    // The length goes in as four bytes, highest first; this track has 55 bytes, so 00 00 00 37.
    // The second byte is wrapped in a QByteArray because char + char would add the two as integers
    // instead of joining them.
    file += char(size >> 24) + QByteArray(1, char(size >> 16)) + char(size >> 8) + char(size);
    return file + track;
}

// Replaces whatever the file held. The QFile closes at the end of the scope, so the bytes are on
// disk for whoever opens the path next.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Resolved from the directory of the test program, so the working directory does not matter. The
// macro has to expand to a string literal, since it is joined to the slash at compile time.
QString cliPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/" SONVARO_CLI_FROM_TESTS);
}

}  // namespace

// Qt Test runs the private slots: initTestCase() once, then init() and cleanup() around each test
// and each row of its _data() function. QObject has to stay the first base, as moc requires.
class ImportTest : public QObject, public EditorFixture {
    Q_OBJECT

private slots:
    // Runs before the first window is opened. Test mode sends the standard paths to separate test
    // locations, away from the user's own settings and files.
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QApplication::setApplicationName(QStringLiteral("Sonvaro"));
    }
    void init() { setUpEditor(); }
    void cleanup() { tearDownEditor(); }

    void menuOffersImportBesideOpen();
    void importedSongIsNewUnsavedAndSavesAsTheCommandLineWrites_data();
    void importedSongIsNewUnsavedAndSavesAsTheCommandLineWrites();
    void refusedFileIsToldAndNothingChanges_data();
    void refusedFileIsToldAndNothingChanges();
    void cancelledImportChangesNothing();
    void closingAfterAnImportAsks();
    void scoreEditedDuringTheImportIsAskedAbout();

private:
    // Looked up by type in the window's object tree, so openEditor() has to come first.
    ScoreImport* importer() const { return app_->findChild<ScoreImport*>(); }
    // Starts an import of `file` and waits for its end; whether it was shown.
    bool importAndWait(const QString& file) {
        // The spy listens from before start(), and wait() runs the event loop in which the import
        // can end.
        QSignalSpy ended(importer(), &ScoreImport::finished);
        // False has three sources here: start() declined, nothing ended within 30 seconds, or the
        // import ended without being shown. A caller that needs to know which has to look at the
        // toast or the console too.
        if (!importer()->start(file)) return false;
        if (!ended.wait(30000)) return false;
        return ended.first().first().toBool();
    }
};

void ImportTest::menuOffersImportBesideOpen() {
    openEditor();
    QStringList texts;
    for (QAction* action : actions()->menu()->actions()) texts << action->text();
    // Only the first four entries are compared, in order; what follows them in the menu may change
    // without breaking this.
    QCOMPARE(texts.mid(0, 4), (QStringList{QStringLiteral("新建"), QStringLiteral("打开…"),
                                           QStringLiteral("导入…"), QStringLiteral("最近打开")}));
    for (const QString& label : {QStringLiteral("转换"), QStringLiteral("播放"), QStringLiteral("试听当前行"),
                                 QStringLiteral("分享")}) {
        QVERIFY2(buttonLabelled(app_.get(), label), qPrintable(label));
    }
}

void ImportTest::importedSongIsNewUnsavedAndSavesAsTheCommandLineWrites_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("title");  // the window's, before saving
    QTest::addColumn<QString>("toast");
    // The title comes from work-title, not from the file name. The one thing lost is the C
    // sounding under the E in bar 1, hence a count of 1 in the toast.
    QTest::newRow("MusicXML")
        << QStringLiteral("little.musicxml") << kMusicXml << QStringLiteral("Little Song")
        << QStringLiteral("已导入「little.musicxml」，没有带入：1 处和弦音（保留最高音）。详情见控制台。");
    // The track has no name event, so the title is the file name without its suffix. Nothing is
    // lost, so the toast has no second part.
    QTest::newRow("MIDI") << QStringLiteral("waltz.mid") << midiFile() << QStringLiteral("waltz")
                          << QStringLiteral("已导入「waltz.mid」");
}

void ImportTest::importedSongIsNewUnsavedAndSavesAsTheCommandLineWrites() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, title);
    QFETCH(QString, toast);
    const QString source = path(name);
    writeBytes(source, bytes);
    openEditor();

    // Through the menu and Qt's file dialog, as a user does.
    QSignalSpy ended(importer(), &ScoreImport::finished);
    // The answer is set up before trigger(), because the action opens the dialog; *chosen then
    // tells whether it was really used.
    auto chosen = chooseInFileDialog(source);
    app_->findChild<QAction*>(QStringLiteral("importAction"))->trigger();
    QVERIFY(*chosen);
    QVERIFY(ended.wait(30000));
    QVERIFY(ended.first().first().toBool());

    // An empty path marks a song that has no file yet, so the imported score is not mistaken for
    // the one saved there.
    QVERIFY(document()->path().isEmpty());
    // windowTitle() returns the raw text with Qt's [*] placeholder, whether or not the star is
    // displayed; the modified state is therefore checked on its own.
    QCOMPARE(app_->windowTitle(), title + QStringLiteral("[*]"));
    QVERIFY(app_->isWindowModified());
    // The whole list is compared, so a second toast would fail as well.
    QCOMPARE(toastTexts(app_.get()), QStringList{toast});
    QVERIFY(console_->has(QStringLiteral("导入 ") + source));

    // Saved, it is the file the command line writes.
    const QString cliOut = path(QStringLiteral("cli.sonvaro"));
    QProcess cli;
    // The command line reads the same source file, so any difference in the output comes from the
    // way the window imports or saves.
    cli.start(cliPath(), {QStringLiteral("import"), source, cliOut});
    QVERIFY(cli.waitForFinished(30000));
    QCOMPARE(cli.exitCode(), 0);
    const QString saved = path(QStringLiteral("saved.sonvaro"));
    QVERIFY(actions()->document());
    document()->saveAs(saved);
    // Opened without the Text flag, so line endings count in the comparison too.
    QFile a(saved), b(cliOut);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QCOMPARE(a.readAll(), b.readAll());
    // The console has the importer's own words for what was left out.
    const QString detail = QString::fromUtf8(cli.readAllStandardError());
    // Looked for only when the command line reported a loss; a row that loses nothing has no such
    // line on the console.
    if (detail.contains(QStringLiteral("not carried: "))) {
        QVERIFY(console_->indexStartingWith(QStringLiteral("导入 not carried: ")) >= 0);
    }
}

void ImportTest::refusedFileIsToldAndNothingChanges_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("told");
    // The suffix promises a compressed score, but the content is plain XML.
    QTest::newRow("mxl that is no zip") << QStringLiteral("song.mxl") << QByteArray("<score-partwise/>")
                                        << QStringLiteral("它不是压缩的 MusicXML 文件（不是 zip 压缩包）");
    // Well-formed XML whose root is html, so it passes as XML and is refused for what it holds.
    QTest::newRow("XML that is no MusicXML")
        << QStringLiteral("page.xml") << QByteArray("<html><body/></html>")
        << QStringLiteral("它不是 MusicXML 乐谱");
    // 200 bytes end within the identification block, with score-partwise still open and no part
    // reached.
    QTest::newRow("broken XML") << QStringLiteral("broken.musicxml") << kMusicXml.left(200)
                                << QStringLiteral("它不是格式正确的 XML 文件");
    // 30 bytes are the 14 of the header, the 8 of the track's own header and 8 of events, while
    // the track still states 55.
    QTest::newRow("cut-short MIDI") << QStringLiteral("short.mid") << midiFile().left(30)
                                    << QStringLiteral("MIDI 文件不完整或已损坏");
    // A complete file whose track is 4 bytes long and holds nothing but the end-of-track event.
    QTest::newRow("MIDI without notes")
        << QStringLiteral("silent.midi")
        << QByteArray::fromHex("4D546864000000060000000101E04D54726B0000000400FF2F00")
        << QStringLiteral("MIDI 文件里没有音符");
}

void ImportTest::refusedFileIsToldAndNothingChanges() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, told);
    const QString source = path(name);
    writeBytes(source, bytes);
    // A saved, unmodified song is open first, so a change to the text, the path or the modified
    // mark would each show.
    const QString file = path(QStringLiteral("mine.sonvaro"));
    writeBytes(file, QByteArray("1 2 3\n"));
    openEditor();
    QVERIFY(actions()->openPath(file));
    const QString before = field_->toPlainText();

    QVERIFY(!importAndWait(source));
    // Only the newest toast counts here. It names the file without its directory, while the
    // console line below has the full path.
    QCOMPARE(toastTexts(app_.get()).last(), QStringLiteral("无法导入「%1」：%2").arg(name, told));
    QCOMPARE(field_->toPlainText(), before);
    QCOMPARE(document()->path(), file);
    QVERIFY(!app_->isWindowModified());
    QVERIFY(console_->indexStartingWith(QStringLiteral("导入失败 ") + source + QStringLiteral(": ")) >= 0);
}

void ImportTest::cancelledImportChangesNothing() {
    const QString source = path(QStringLiteral("little.musicxml"));
    writeBytes(source, kMusicXml);
    openEditor();
    const QString before = field_->toPlainText();
    QSignalSpy ended(importer(), &ScoreImport::finished);
    QVERIFY(importer()->start(source));
    // The import runs beside the window: start() is back before the song is in.
    QVERIFY(importer()->isRunning());
    // Found by object name as soon as start() has returned, before the event loop has run again.
    auto* waiting = app_->findChild<QProgressDialog*>(QStringLiteral("importing"));
    QVERIFY(waiting);
    waiting->cancel();
    // wait() counts only signals emitted while it waits, so finished() has to arrive through the
    // event loop, after cancel() has returned.
    QVERIFY(ended.wait(30000));
    QVERIFY(!ended.first().first().toBool());
    QCOMPARE(field_->toPlainText(), before);
    QVERIFY(!app_->isWindowModified());
    QVERIFY(console_->has(QStringLiteral("导入已取消 ") + source));
}

void ImportTest::closingAfterAnImportAsks() {
    const QString source = path(QStringLiteral("little.musicxml"));
    writeBytes(source, kMusicXml);
    openEditor();
    QVERIFY(importAndWait(source));
    QCOMPARE(document()->song()->fields().title, std::string("Little Song"));
    QString question;
    // Set up before close(), which asks within the call: *answered is checked straight afterwards,
    // with no event loop run in between. The question's text is stored through the pointer.
    auto answered = pressInQuestion(QStringLiteral("取消"), &question);
    app_->close();
    QVERIFY(*answered);
    QCOMPARE(question, QStringLiteral("曲谱「Little Song」有未保存的修改，要保存吗？"));
    // 取消 calls off the closing itself, not just the saving.
    QVERIFY(app_->isVisible());
}

void ImportTest::scoreEditedDuringTheImportIsAskedAbout() {
    // Typed in before the waiting dialog showed: the question before the import was about the
    // score as it was then, so it is asked again, and 取消 keeps what was typed.
    const QString source = path(QStringLiteral("little.musicxml"));
    writeBytes(source, kMusicXml);
    openEditor();
    QSignalSpy ended(importer(), &ScoreImport::finished);
    QVERIFY(importer()->start(source));
    // No event loop runs between start() and the typing, so the edit is in place before the import
    // can deliver its result.
    field_->setFocus();
    field_->moveCursor(QTextCursor::End);
    field_->insertPlainText(QStringLiteral("5"));
    // Taken after the typing, because this text, not the one from before the import, has to
    // survive.
    const QString typed = field_->toPlainText();
    QString question;
    auto answered = pressInQuestion(QStringLiteral("取消"), &question);
    // The question comes up inside this wait, and finished() follows only once it is answered.
    QVERIFY(ended.wait(30000));
    QVERIFY(*answered);
    // Declining the replacement is reported like a cancelled import: finished(false).
    QVERIFY(!ended.first().first().toBool());
    QCOMPARE(field_->toPlainText(), typed);
    QVERIFY(app_->isWindowModified());
}

// QTEST_MAIN supplies main() with the application object. The class is declared in a .cpp, so its
// moc output has to be included below.
QTEST_MAIN(ImportTest)
#include "import_test.moc"
