// Scores as files, end to end in the application window: the 文件 menu and its shortcuts,
// Qt's own file dialogs and questions driven by the test, the window title's modified mark,
// the question before unsaved changes go, recovery after a crash, dropped files, the file named
// at start, and export to MIDI compared with sonvaro-cli. Real files in a temporary folder.
#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>

#include "app_test_support.h"
#include "editor_fixture.h"
#ifdef SONVARO_PLAYER_DIR
#include "player_machine.h"
#endif
#include "dialog_answers.h"
#include "shell/MyApp.h"
#include "widgets/navigator.h"
#include "channel/messenger.h"
#include "channel/method_channel.h"
#include "channel/method_result.h"
#include "channel/standard_method_codec.h"
#include "file/recent_files.h"
#include "file/recent_menu.h"
#include "file/recovery_store.h"
#include "file/score_document.h"
#include "export/score_exports.h"
#include "file/score_file_actions.h"
#include "file/start_file.h"
#include "export/wav_export.h"
#include "play/desktop_host.h"
#include "shell/CodeEditWidget.h"
#include "typeset/layout.h"
#include "engraved/score_view.h"
#include "util/app_settings.h"
#include "edit/score_field.h"
#include "widgets/ToolBar.h"

namespace {
// The text a fresh editor is expected to hold. Tests compare the field with it and append what
// they type, so it must match the application's own default to the byte. Its final line feed puts
// text typed at the end on a line of its own.
const QString kDefaultScore = QStringLiteral("[p:1]\n1155665 4433221\n5544332 5544332\n1155665 4433221\n");

// Writes exactly these bytes: the file is not opened in text mode, so CR and LF stay as given on
// every platform, and an older file of that name is emptied first. The file closes when the
// function returns, so the content is ready for the application. A failed check here marks the
// test as failed but returns only from this helper.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The length of the sound in a WAV file's "data" chunk, in bytes; -1 when the file is no WAV.
qint64 wavDataBytes(const QByteArray& wav) {
    // A RIFF file starts with 12 bytes: "RIFF", a four-byte size, "WAVE". The chunks follow from
    // byte 12.
    if (wav.size() < 12 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE") return -1;
    qsizetype at = 12;
    while (at + 8 <= wav.size()) {
        const auto* p = reinterpret_cast<const uchar*>(wav.constData() + at + 4);
        // The size is stored lowest byte first. The bytes 10 B1 02 00 give 16 + 45312 + 131072 =
        // 176400. The top byte is widened before its shift, so a size of 2 GB or more does not
        // turn negative.
        const qint64 size = p[0] | (p[1] << 8) | (p[2] << 16) | (qint64(p[3]) << 24);
        if (wav.mid(at, 4) == "data") return size;
        // Step over the chunk's eight-byte head, its content and the padding byte that follows
        // content of odd length, which the stored size leaves out: a chunk of size 5 advances by
        // 14.
        at += 8 + size + (size & 1);
    }
    // A RIFF file without a "data" chunk ends here, with the same -1 as a file that is no WAV.
    return -1;
}

#ifdef SONVARO_PLAYER_DIR
// What the Linux player renders with: Debian's default General MIDI SoundFont, or the one named.
bool haveSoundFont() { return player_machine::hasSoundFont(); }
#endif

// The program's place is fixed at build time relative to the folder of the test program, not to
// the current folder. That matters because fileNamedAtStartReplacesTheDefaultScore() changes the
// current folder for the process.
QString cliPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/" SONVARO_CLI_FROM_TESTS);
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data fills
// the table for the slot of the same name, so the pairs must be renamed together. The window,
// field, context, host, console and temporary folder are members of EditorFixture. Most tests
// write files, call openEditor(), arrange the answer to a coming dialog, act as a user would, and
// then compare the files, the field and the messages shown.
class FilesTest : public QObject, public EditorFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void menuInTheTopBarWithShortcuts();
    void openThroughTheDialog();
    void invalidUtf8IsRefusedAndNothingChanges();
    void saveAsThenSaveAreByteExact();
    void titleShowsNameAndModifiedMark();
    void closeQuestion_data();
    void closeQuestion();
    void untouchedDefaultScoreClosesWithoutAQuestion();
    void openingAnotherScoreAsksFirst();
    void recoveryAfterACrash_data();
    void recoveryAfterACrash();
    void droppedFileOpens();
    void fileNamedAtStartReplacesTheDefaultScore();
    void recentFilesListAndReopen();
    void exportMidiEqualsTheCommandLine_data();
    void exportMidiEqualsTheCommandLine();
    void exportMidiNeverOverwritesTheScore();
    void exportWavWithoutAPlayerIsTold();
    void exportWavWithoutASoundFontIsTold();
    void exportWavLastsWhatTheCommandLineRenders();
    void cancelledWavExportLeavesNoFile();
    void openAsksOnceAndKeepsTheDeclinedFile_data();
    void openAsksOnceAndKeepsTheDeclinedFile();
    void everyActionWritesTheCommandLinesBytes_data();
    void everyActionWritesTheCommandLinesBytes();
    void recentFilesShowInTheFirstSession();
    void unclosedSongHeadIsToldAndReadAsScore();
    void recentEntriesTellFilesOfOneNameApart_data();
    void recentEntriesTellFilesOfOneNameApart();
    void fileDialogSpeaksChinese();
    void newScoreAsksFirst_data();
    void newScoreAsksFirst();
    void exportsAskOnlyForAScoreThatCanBeExported();
    void exportsProposeTheScoresFolderAndName();

private:
    // Hides the fixture's function of the same name so that tests here also get an active window,
    // without which their shortcuts would not arrive.
    void openEditor();
    void activate();
    // Looked up afresh on each call instead of being kept, so the pointer belongs to the window
    // that exists now. The editor page must already be there: the chain goes through the
    // CodeEditWidget without a null check, and so do exports() and document().
    ScoreFileActions* actions() const {
        return app_->findChild<CodeEditWidget*>()->findChild<ScoreFileActions*>();
    }
    ScoreExports* exports() const { return app_->findChild<CodeEditWidget*>()->findChild<ScoreExports*>(); }
    ScoreDocument* document() const { return actions()->document(); }
    // Appends by real key events, so the text takes the same way into the document as a user's
    // typing, undo included. The text is split at line feeds and Enter is pressed between the
    // parts: "5\n" gives "5" and an empty part, so 5 is typed, then Enter, then nothing.
    void typeAtEnd(const QString& text) {
        field_->setFocus();
        field_->moveCursor(QTextCursor::End);
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0) QTest::keyClick(field_, Qt::Key_Return);  // Enter types a line feed
            QTest::keyClicks(field_, lines[i]);
        }
    }
};

// Runs once, before the first test. Test mode moves the folders that QStandardPaths reports away
// from the user's own, and the application name is part of some of those paths, so both are set
// before a window exists that could ask for them.
void FilesTest::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QApplication::setApplicationName(QStringLiteral("Sonvaro"));
}

// Qt Test calls this before each test function, and again for each row of a data-driven one.
// cleanup() follows even when the test has failed, so one row does not hand its window to the
// next.
void FilesTest::init() { setUpEditor(); }

void FilesTest::cleanup() { tearDownEditor(); }

void FilesTest::openEditor() {
    EditorFixture::openEditor();
    activate();
}

void FilesTest::activate() {
    // Shortcuts reach the window only while it is active; a dialog that closed may have kept
    // the activation on the offscreen platform.
    app_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(app_.get()));
}

// Turns the menu into a list of "text|shortcut" strings so that a single comparison covers
// wording, order and keys. An action without a shortcut ends in a bare bar, as in "最近打开|".
void FilesTest::menuInTheTopBarWithShortcuts() {
    openEditor();
    auto* bar = app_->findChild<ToolBar*>();
    auto* button = bar->findChild<QToolButton*>(QStringLiteral("fileMenuButton"));
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("文件"));
    QVERIFY(button->isVisible());
    QStringList texts;
    for (QAction* action : button->menu()->actions()) {
        if (!action->isSeparator())
            texts << action->text() + QLatin1Char('|') + action->shortcut().toString();
    }
    // The file actions first; other parts of the page may add theirs after them.
    QStringList own{
        QStringLiteral("新建|Ctrl+N"), QStringLiteral("打开…|Ctrl+O"),         QStringLiteral("最近打开|"),
        QStringLiteral("保存|Ctrl+S"), QStringLiteral("另存为…|Ctrl+Shift+S"), QStringLiteral("导出 MIDI…|"),
        QStringLiteral("导出 WAV…|")};
#ifdef SONVARO_HAVE_IMPORT
    // Builds with import have one more action, expected straight after 打开… at index 2.
    own.insert(2, QStringLiteral("导入…|"));
#endif
    // Only as many entries as expected are compared. If the menu holds fewer, mid() returns the
    // shorter list and the comparison still fails.
    QCOMPARE(texts.mid(0, own.size()), own);
    // The buttons of the page are still all there.
    for (const QString& label : {QStringLiteral("转换"), QStringLiteral("播放"), QStringLiteral("试听当前行"),
                                 QStringLiteral("分享")}) {
        QVERIFY2(buttonLabelled(app_.get(), label), qPrintable(label));
    }
}

void FilesTest::openThroughTheDialog() {
    const QString file = path(QStringLiteral("ode.sonvaro"));
    // A byte-order mark and CR LF line ends: the field must show neither, only the text with plain
    // line feeds.
    writeBytes(file, QByteArray("\xEF\xBB\xBF[p:1]\r\n3345\r\n"));
    openEditor();
    // The answer is arranged before the key is pressed, because a modal dialog runs its own event
    // loop and can hold the key press until it is closed. The flag behind the returned pointer
    // tells that the dialog really came.
    auto chosen = chooseInFileDialog(file);
    QTest::keyClick(field_, Qt::Key_O, Qt::ControlModifier);  // the shortcut, with the focus in the field
    QTRY_VERIFY(*chosen);
    QTRY_COMPARE(field_->toPlainText(), QStringLiteral("[p:1]\n3345\n"));
    QCOMPARE(document()->path(), file);
    // "[*]" is Qt's placeholder for the modified mark. windowTitle() returns it unreplaced, so the
    // name is compared with it and the mark itself is read through isWindowModified().
    QCOMPARE(app_->windowTitle(), QStringLiteral("ode.sonvaro[*]"));
    QVERIFY(!app_->isWindowModified());
    QVERIFY(console_->has(QStringLiteral("打开 ") + file));
}

void FilesTest::invalidUtf8IsRefusedAndNothingChanges() {
    const QString file = path(QStringLiteral("gbk.txt"));
    // The message counts bytes from 1: "1", a space, then C4 as the third. C4 opens a two-byte
    // UTF-8 sequence, but the E3 after it is no continuation byte (80 to BF), so the sequence is
    // invalid from byte 3.
    writeBytes(file, QByteArray("1 \xC4\xE3\xBA\xC3"));  // "你好" in GBK
    openEditor();
    QVERIFY(!actions()->openPath(file));
    QCOMPARE(field_->toPlainText(), kDefaultScore);
    QVERIFY(document()->path().isEmpty());
    // The whole list is compared, so the refusal must be told exactly once and with nothing beside
    // it.
    QCOMPARE(toastTexts(app_.get()),
             QStringList{QStringLiteral(
                 "无法打开「gbk.txt」：它不是 UTF-8 编码的文本（第 3 个字节无效），没有打开")});
}

// Covers both ways of saving in turn. The first save names the file through the dialog; the second
// must write to that same path without asking. The bytes are compared in full, so an added
// byte-order mark or changed line end would fail.
void FilesTest::saveAsThenSaveAreByteExact() {
    openEditor();
    typeAtEnd(QStringLiteral("5\n"));
    const QString file = path(QStringLiteral("typed"));  // the dialog adds the extension
    auto chosen = chooseInFileDialog(file);
    QTest::keyClick(field_, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY(*chosen);
    const QString saved = file + QStringLiteral(".sonvaro");
    QTRY_COMPARE(fileBytes(saved), (kDefaultScore + QStringLiteral("5\n")).toUtf8());
    QCOMPARE(document()->path(), saved);
    QVERIFY(!app_->isWindowModified());
    QCOMPARE(toastTexts(app_.get()), QStringList{QStringLiteral("已保存")});

    // The file dialog may have kept the activation, and Ctrl+S below is a shortcut that needs the
    // window active.
    activate();
    typeAtEnd(QStringLiteral("6#"));
    // The bytes are compared right after the key press, without waiting: saving in place has to be
    // finished when the key event returns.
    QTest::keyClick(field_, Qt::Key_S, Qt::ControlModifier);  // in place, no dialog
    QCOMPARE(fileBytes(saved), (kDefaultScore + QStringLiteral("5\n6#")).toUtf8());
    QVERIFY(!app_->isWindowModified());
}

void FilesTest::titleShowsNameAndModifiedMark() {
    const QString file = path(QStringLiteral("title test.txt"));
    writeBytes(file, QByteArray("1"));
    openEditor();
    QCOMPARE(app_->windowTitle(), QStringLiteral("未命名[*]"));
    QVERIFY(!app_->isWindowModified());  // the default score, untouched
    typeAtEnd(QStringLiteral("2"));
    QVERIFY(app_->isWindowModified());
    // Undo brings the text back to its unmodified state, so the mark must follow the document's
    // state and not merely remember that something was typed. It also lets openPath() below go
    // ahead without a question about unsaved changes.
    field_->undo();
    QVERIFY(!app_->isWindowModified());
    QVERIFY(actions()->openPath(file));
    QCOMPARE(app_->windowTitle(), QStringLiteral("title test.txt[*]"));
    typeAtEnd(QStringLiteral("3"));
    QVERIFY(app_->isWindowModified());
    QVERIFY(actions()->save());
    QVERIFY(!app_->isWindowModified());
}

// Three answers times two ways of leaving. Both ways must lead to the same question and the same
// result.
void FilesTest::closeQuestion_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("throughBackArea");
    QTest::newRow("保存, window close") << QStringLiteral("保存") << false;
    QTest::newRow("不保存, window close") << QStringLiteral("不保存") << false;
    QTest::newRow("取消, window close") << QStringLiteral("取消") << false;
    QTest::newRow("保存, back area") << QStringLiteral("保存") << true;
    QTest::newRow("不保存, back area") << QStringLiteral("不保存") << true;
    QTest::newRow("取消, back area") << QStringLiteral("取消") << true;
}

// Opens a file holding "1\n", types 2, and leaves the window with each answer. Three things are
// followed throughout: whether the window stays, what the file holds, and whether the recovery
// copy is still there.
void FilesTest::closeQuestion() {
    QFETCH(QString, answer);
    QFETCH(bool, throughBackArea);
    const QString file = path(QStringLiteral("melody.sonvaro"));
    writeBytes(file, QByteArray("1\n"));
    openEditor();
    QVERIFY(actions()->openPath(file));
    typeAtEnd(QStringLiteral("2"));
    // Writes the recovery copy now instead of leaving the moment to the store, so that its later
    // removal can be proved. The path is noted here because the store goes with the window, which
    // one branch destroys.
    actions()->recovery()->flush();
    const QString copy = actions()->recovery()->copyPath();
    QVERIFY(QFile::exists(copy));

    QString question;
    auto answered = pressInQuestion(answer, &question);
    if (throughBackArea) {
        QTest::mouseClick(app_->findChild<ToolBar*>()->backArea(), Qt::LeftButton);
    } else {
        app_->close();
    }
    // No waiting is needed: the question is asked and answered inside the click or the close()
    // call, before either returns.
    QVERIFY(*answered);
    QCOMPARE(question, QStringLiteral("曲谱「melody.sonvaro」有未保存的修改，要保存吗？"));
    if (answer == QStringLiteral("保存")) {
        QVERIFY(!app_->isVisible());
        QCOMPARE(fileBytes(file), QByteArray("1\n2"));
        // After a save the copy has no more use and must be gone at once, while the window object
        // still exists.
        QVERIFY(!QFile::exists(copy));
    } else if (answer == QStringLiteral("不保存")) {
        QVERIFY(!app_->isVisible());
        QCOMPARE(fileBytes(file), QByteArray("1\n"));
        app_.reset();  // the end of the application: no copy is left to offer next time
        QVERIFY(!QFile::exists(copy));
    } else {
        // Cancelling must undo nothing and save nothing: the window stays, the typed 2 is still
        // marked as unsaved, and the file keeps its old bytes.
        QVERIFY(app_->isVisible());
        QCOMPARE(field_->toPlainText(), QStringLiteral("1\n2"));
        QVERIFY(app_->isWindowModified());
        QCOMPARE(fileBytes(file), QByteArray("1\n"));
    }
}

// No answer is arranged, so leaving must succeed without a dialog: the default text counts as
// nothing to lose until somebody edits it.
void FilesTest::untouchedDefaultScoreClosesWithoutAQuestion() {
    openEditor();
    QTest::mouseClick(app_->findChild<ToolBar*>()->backArea(), Qt::LeftButton);
    QVERIFY(!app_->isVisible());
}

void FilesTest::openingAnotherScoreAsksFirst() {
    const QString file = path(QStringLiteral("other.txt"));
    writeBytes(file, QByteArray("7"));
    openEditor();
    typeAtEnd(QStringLiteral("1"));
    auto answered = pressInQuestion(QStringLiteral("取消"));
    // A cancelled question makes openPath() return false and keeps the edited score. The score is
    // then still modified, which is why the second attempt below asks again and needs an answer of
    // its own.
    QVERIFY(!actions()->openPath(file));
    QVERIFY(*answered);
    QCOMPARE(field_->toPlainText(), kDefaultScore + QStringLiteral("1"));

    answered = pressInQuestion(QStringLiteral("不保存"));
    QVERIFY(actions()->openPath(file));
    QVERIFY(*answered);
    QCOMPARE(field_->toPlainText(), QStringLiteral("7"));
}

void FilesTest::recoveryAfterACrash_data() {
    QTest::addColumn<QString>("answer");
    QTest::newRow("恢复") << QStringLiteral("恢复");
    QTest::newRow("丢弃") << QStringLiteral("丢弃");
    QTest::newRow("以后再说") << QStringLiteral("以后再说");
}

// Plants a recovery copy as a dead session would leave it, then starts the editor and answers its
// offer. Restoring brings back text, path and line-end kind as an unsaved document. The other two
// answers both keep the default score and differ only in whether the planted copy survives.
void FilesTest::recoveryAfterACrash() {
    QFETCH(QString, answer);
    // What a killed session leaves: its copy, and no live lock.
    const QString score = path(QStringLiteral("song.sonvaro"));
    writeBytes(score, QByteArray("1\r\n"));
    QVERIFY(QDir().mkpath(recoveryFolder()));
    const QString orphan = QDir(recoveryFolder()).filePath(QStringLiteral("0d5c4e1e-dead-session.json"));
    // The copy keeps its text with plain line feeds and records the file's line-end kind beside
    // it. The stored "1\n2345" can therefore become "1\r\n2345" when the restored score is saved.
    writeBytes(orphan, RecoveryStore::encode({{},
                                              score,
                                              QStringLiteral("1\n2345"),
                                              false,
                                              sonvaro::LineEnding::CrLf,
                                              QDateTime::currentDateTimeUtc().addSecs(-5)}));
    QString question;
    // Arranged before the window is made, because the offer can appear while the editor is still
    // opening.
    auto answered = pressInQuestion(answer, &question);
    openEditor();
    QTRY_VERIFY(*answered);
    QVERIFY2(question.contains(QStringLiteral("song.sonvaro")), qPrintable(question));
    if (answer == QStringLiteral("恢复")) {
        QTRY_COMPARE(field_->toPlainText(), QStringLiteral("1\n2345"));
        QCOMPARE(document()->path(), score);
        QVERIFY(app_->isWindowModified());  // restored, not saved
        QCOMPARE(app_->windowTitle(), QStringLiteral("song.sonvaro[*]"));
        // The restored text changes owner: the dead session's copy goes, and this session must
        // hold its own copy, since the text is still unsaved and another crash would lose it.
        QVERIFY(!QFile::exists(orphan));
        QVERIFY(QFile::exists(actions()->recovery()->copyPath()));  // kept safe by this session now
        QVERIFY(actions()->save());
        QCOMPARE(fileBytes(score), QByteArray("1\r\n2345"));  // the file's own line ends
    } else {
        QCOMPARE(field_->toPlainText(), kDefaultScore);
        // 以后再说 must leave the copy in place to be offered again, while 丢弃 must delete it. The one
        // comparison covers both rows.
        QCOMPARE(QFile::exists(orphan), answer == QStringLiteral("以后再说"));
    }
}

// Sends hand-made drag and drop events, first to the text field and then to the window around it.
// Both must open the file. The opened scores are unmodified, so the second drop replaces the first
// without a question.
void FilesTest::droppedFileOpens() {
    const QString file = path(QStringLiteral("dropped.txt"));
    writeBytes(file, QByteArray("[p:5]1"));
    openEditor();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file)});
    data.setText(file);  // file managers often add the path as text: it must not be typed in
    // Qt's scrolling text widgets receive drag events on their viewport, not on the outer widget,
    // so events sent to field_ itself would not test the real path.
    QWidget* target = field_->viewport();
    const QPointF at(20, 20);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QVERIFY(drop.isAccepted());
    // Waits, because the file may be opened after the drop event has returned.
    QTRY_COMPARE(field_->toPlainText(), QStringLiteral("[p:5]1"));
    QCOMPARE(document()->path(), file);

    // On the rest of the window too.
    const QString second = path(QStringLiteral("second.txt"));
    writeBytes(second, QByteArray("2"));
    QMimeData more;
    more.setUrls({QUrl::fromLocalFile(second)});
    QDragEnterEvent enterWindow(QPoint(5, 5), Qt::CopyAction, &more, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(app_.get(), &enterWindow);
    QVERIFY(enterWindow.isAccepted());
    QDropEvent onWindow(QPointF(5, 5), Qt::CopyAction, &more, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(app_.get(), &onWindow);
    QTRY_COMPARE(field_->toPlainText(), QStringLiteral("2"));

    // Text that is not a file is still dropped into the field as text.
    QMimeData text;
    text.setText(QStringLiteral("345"));
    QDragEnterEvent textEnter(at.toPoint(), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &textEnter);
    QVERIFY(textEnter.isAccepted());
}

void FilesTest::fileNamedAtStartReplacesTheDefaultScore() {
    const QString file = path(QStringLiteral("start.sonvaro"));
    writeBytes(file, QByteArray("[p:2]\n5432"));
    // Makes the bare name "start.sonvaro" resolve to the temporary folder. startFileFrom() must
    // turn it into the full path, as the comparison two lines on requires.
    QDir::setCurrent(tmp_->path());
    context_->startFile = startFileFrom({QStringLiteral("start.sonvaro")});
    QCOMPARE(context_->startFile, file);

    // The whole start: splash first, then the editor with the file instead of the default.
    app_ = std::make_unique<MyApp>(*context_);
    app_->resize(480, 820);
    app_->show();
    QVERIFY(QTest::qWaitForWindowExposed(app_.get()));
    QCOMPARE(app_->windowTitle(), QStringLiteral("Sonvaro"));
    // The field appears only after the splash has gone, so the limit is raised to six seconds from
    // the five that QTRY_VERIFY allows.
    QTRY_VERIFY_WITH_TIMEOUT(app_->findChild<ScoreField*>(), 6000);
    field_ = app_->findChild<ScoreField*>();
    QTRY_COMPARE(field_->toPlainText(), QStringLiteral("[p:2]\n5432"));
    QCOMPARE(app_->windowTitle(), QStringLiteral("start.sonvaro[*]"));
    QVERIFY(!app_->isWindowModified());
    QVERIFY(context_->startFile.isEmpty());  // only the first editor takes it

    // A URL from a file manager is a file too.
    QCOMPARE(startFileFrom({QUrl::fromLocalFile(file).toString()}), file);
}

// Opens two files more than the list can hold, then follows one list through the menu: choosing an
// entry, and two entries whose files have gone. `recent` is a snapshot taken before those steps.
// Its indexes go on naming the same files while the live list shifts, and they need a limit of at
// least seven entries.
void FilesTest::recentFilesListAndReopen() {
    openEditor();
    QStringList files;
    for (int i = 0; i < RecentFiles::kMaxEntries + 2; ++i) {
        files << path(QStringLiteral("r%1.txt").arg(i));
        // The contents cycle through the digits 0 to 7, so file r9.txt holds "1". None of them is
        // edited, so each opens without a question about the one before.
        writeBytes(files.last(), QByteArray::number(i % 8));
        QVERIFY(actions()->openPath(files.last()));
    }
    const QStringList recent = RecentFiles::list();
    QCOMPARE(recent.size(), RecentFiles::kMaxEntries);
    QCOMPARE(recent.first(), files.last());
    QVERIFY(!recent.contains(files.first()));
    QCOMPARE(AppSettings().status(), QSettings::NoError);  // kept where the platform keeps settings

    // Listed in the menu; choosing one opens it.
    auto* recentMenu = actions()->menu()->findChild<QMenu*>(QStringLiteral("recentMenu"));
    QVERIFY(recentMenu);
    // Stands in for the menu being popped up, which the test does not do, so that anything the
    // menu does at that moment happens here too.
    emit recentMenu->aboutToShow();
    // The entries stand in the order of the list, newest first, so action 3 must carry the path of
    // recent.at(3). Triggering it also moves that path to the front.
    QAction* entry = recentMenu->actions().value(3);
    QCOMPARE(entry->data().toString(), recent.at(3));
    entry->trigger();
    QCOMPARE(document()->path(), recent.at(3));
    QCOMPARE(RecentFiles::list().first(), recent.at(3));

    // A file that has gone is told and leaves the list.
    QFile::remove(recent.at(5));
    QVERIFY(!actions()->openPath(recent.at(5)));
    QVERIFY(!RecentFiles::list().contains(recent.at(5)));

    // Chosen from the menu with unsaved changes on show: no question about them first (nothing
    // would replace them), the entry leaves and the score stays as it is.
    QFile::remove(recent.at(6));
    field_->insertPlainText(QStringLiteral("5"));
    QVERIFY(document()->isModified());
    const QString edited = field_->toPlainText();
    emit recentMenu->aboutToShow();
    QAction* gone = nullptr;
    for (QAction* action : recentMenu->actions()) {
        // Entries are recognised by the path in their data, not by their text, which shows name
        // and folder in a shortened form.
        if (action->data().toString() == recent.at(6)) gone = action;
    }
    QVERIFY(gone);
    // Watches for a dialog where none is expected. One that came would be recorded and closed, so
    // the test would fail on the flag below and not hang.
    const auto asked = answerNextDialog([](QWidget* dialog) { dialog->close(); });
    gone->trigger();
    // Leaves time for a question that is put off to a later turn of the event loop.
    QTest::qWait(50);
    QVERIFY2(!*asked, "a save question came first");
    QVERIFY(!RecentFiles::list().contains(recent.at(6)));
    QCOMPARE(field_->toPlainText(), edited);
    QVERIFY(document()->isModified());
    QVERIFY(toastTexts(app_.get()).last().contains(QDir::toNativeSeparators(recent.at(6))));
}

// Each row pairs a full path with the text its menu entry must show: the file name, a full-width
// space, then the folder in full-width brackets with the home folder written as ~.
void FilesTest::recentEntriesTellFilesOfOneNameApart_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("label");
    const QString home = QDir::homePath();
    QTest::newRow("under home") << home + QStringLiteral("/歌/春天/song.sonvaro")
                                << QStringLiteral("song.sonvaro　（~/歌/春天）");
    QTest::newRow("another folder") << home + QStringLiteral("/歌/秋天/song.sonvaro")
                                    << QStringLiteral("song.sonvaro　（~/歌/秋天）");
    // A rooted path names a folder of the current drive on Windows: the label shows it natively
    // ("/srv" here, "Z:\\srv" there).
    const QString srv = QDir::toNativeSeparators(QFileInfo(QStringLiteral("/srv")).absoluteFilePath());
    const QString sep = QDir::separator();
    QTest::newRow("outside home")
        << QStringLiteral("/srv/scores/song.sonvaro")
        << QStringLiteral("song.sonvaro　（%1）").arg(srv + sep + QStringLiteral("scores"));
    // In Qt menu texts a single & marks the access key and is not shown, so the label must double
    // it for the name to read correctly.
    QTest::newRow("an & in the name")
        << QStringLiteral("/srv/a&b.txt") << QStringLiteral("a&&b.txt　（%1）").arg(srv);
    // 48 characters at most: 23 of the start, an ellipsis, 23 of the end ("/srv/" and 18 x here).
    const QString longFolder = srv + sep + QString(60, QLatin1Char('x')) + sep + QStringLiteral("end");
    // With "/" as separator the folder has 5 + 60 + 4 = 69 characters. The first 23 are "/srv/"
    // and 18 x, the last 23 are 19 x and "/end", and with the ellipsis the result has 47
    // characters.
    QTest::newRow("a long folder, shortened in the middle")
        << QStringLiteral("/srv/") + QString(60, QLatin1Char('x')) + QStringLiteral("/end/s.txt")
        << QStringLiteral("s.txt　（%1）").arg(longFolder.left(23) + QChar(0x2026) + longFolder.right(23));
}

void FilesTest::recentEntriesTellFilesOfOneNameApart() {
    QFETCH(QString, path);
    QFETCH(QString, label);
    // The expected labels are written with "/". Where the platform separates folders otherwise,
    // they are converted before the comparison, as the label shows native paths. No window and no
    // real file is needed, since label() works from the path alone.
    if (QDir::separator() != QLatin1Char('/')) label.replace(QLatin1Char('/'), QDir::separator());
    QCOMPARE(RecentMenu::label(path), label);
}

// A song file whose first line is "---" with no closing line: read as score, as always, and
// the user is told why its head now sounds as rests.
void FilesTest::unclosedSongHeadIsToldAndReadAsScore() {
    openEditor();
    // The local name hides the fixture's path() from here on, hence the `this->` in both calls.
    const QString path = this->path(QStringLiteral("unclosed.sonvaro"));
    writeBytes(path, "---\ntitle: 小星星\nkey: 1=G\n1155665\n");
    QVERIFY(actions()->openPath(path));
    QCOMPARE(field_->toPlainText(), QStringLiteral("---\ntitle: 小星星\nkey: 1=G\n1155665\n"));
    QVERIFY(toastTexts(app_.get()).join(u'|').contains(QStringLiteral("没有结束乐曲信息的 --- 行")));
    auto* panel = app_->findChild<QWidget*>(QStringLiteral("messagePanel"));
    QVERIFY(panel && panel->isVisible());
    // Closed, as song files are: nothing told.
    const QString closed = this->path(QStringLiteral("closed.sonvaro"));
    writeBytes(closed, "---\ntitle: 小星星\n---\n1155665\n");
    // Hidden by hand so that the check after the second file means something: the panel was left
    // visible by the first, and only a new message would bring it back.
    panel->hide();
    QVERIFY(actions()->openPath(closed));
    // With the closing line present the head is not part of the text in the field, which holds
    // just the notes.
    QCOMPARE(field_->toPlainText(), QStringLiteral("1155665\n"));
    QVERIFY(!panel->isVisible());
}

void FilesTest::exportMidiEqualsTheCommandLine_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("default score") << kDefaultScore.toUtf8();
    QTest::newRow("byte-order mark and CRLF")
        << QByteArray("\xEF\xBB\xBF[p:1]\r\n1155665 4433221\r\n[p:40]5_.4/3,\r\n");
    QTest::newRow("Chinese text is rests") << QByteArray("1 你好 2\n");
}

// Compares four results for one file: the exported MIDI, the command line's, the one 转换 leaves in
// the cache folder, and the typeset view. All must come from the text as the file holds it, not
// from the field, whose line ends are simplified.
void FilesTest::exportMidiEqualsTheCommandLine() {
    QFETCH(QByteArray, bytes);
    const QString score = path(QStringLiteral("score.txt"));
    writeBytes(score, bytes);
    openEditor();
    QVERIFY(actions()->openPath(score));

    const QString exported = path(QStringLiteral("from app.mid"));
    auto chosen = chooseInFileDialog(exported);
    QVERIFY(exports()->exportMidi());
    QVERIFY(*chosen);
    QCOMPARE(toastTexts(app_.get()).last(), QStringLiteral("已导出 MIDI：from app.mid"));

    const QString fromCli = path(QStringLiteral("from cli.mid"));
    QProcess cli;
    cli.start(cliPath(), {QStringLiteral("convert"), score, fromCli});
    // Also false when the program cannot be started, so a missing command line fails here and not
    // as a difference in bytes.
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitCode(), 0);
    // Two empty results would compare equal, so the reference must hold something before it is
    // used.
    QVERIFY(!fileBytes(fromCli).isEmpty());
    QCOMPARE(fileBytes(exported), fileBytes(fromCli));

    // 转换 agrees too.
    QTest::mouseClick(buttonLabelled(app_.get(), QStringLiteral("转换")), Qt::LeftButton);
    QCOMPARE(fileBytes(context_->config.cacheDir->filePath(QStringLiteral("output.mid"))),
             fileBytes(fromCli));

    // And the typeset view draws what converts (a CR is a rest too), at the field's characters.
    auto* view = app_->findChild<ScoreView*>();
    QVERIFY(view);
    // Typesets the conversion text directly, to have a reference for the view. The item counts
    // must agree even with CR LF ends, where the conversion text has more characters than the
    // field.
    const sonvaro::typeset::ScoreLayout converted =
        sonvaro::typeset::typesetScore(document()->conversionText().toStdU16String());
    QTRY_COMPARE(view->layout().items.size(), converted.items.size());
    const QString shown = field_->toPlainText();
    const QString converts = document()->conversionText();
    for (std::size_t i = 0; i < converted.items.size(); ++i) {
        // The two indexes count in different texts. Measured from the opening bracket, the first
        // note after "[p:1]" is at 7 with CR LF in the conversion text, but at 6 in the field. So
        // the characters found there are compared, not the positions.
        const int inField = view->layout().items[i].charIndex;
        const int inFile = converted.items[i].charIndex;
        // An item with a negative index belongs to no character, so there is nothing to compare
        // for it.
        if (inFile < 0 || converts.at(inFile) == QLatin1Char('\r'))
            continue;  // a CR's rest: at the line feed
        QVERIFY(inField >= 0 && inField < shown.size());
        QCOMPARE(shown.at(inField), converts.at(inFile));
    }
}

// The score itself is named .mid, so the export can be pointed at the very file being edited. It
// must refuse, return false and leave the score's bytes alone.
void FilesTest::exportMidiNeverOverwritesTheScore() {
    const QString score = path(QStringLiteral("keep.mid"));  // a score with an odd name
    writeBytes(score, QByteArray("123"));
    openEditor();
    QVERIFY(actions()->openPath(score));
    auto chosen = chooseInFileDialog(score, false);
    QVERIFY(!exports()->exportMidi());
    QVERIFY(*chosen);
    QCOMPARE(fileBytes(score), QByteArray("123"));
    QCOMPARE(toastTexts(app_.get()).last(), QStringLiteral("导出失败：不能用 MIDI 文件覆盖正在编辑的曲谱"));
}

void FilesTest::exportWavWithoutAPlayerIsTold() {
    openEditor();  // no player plug-in beside the test program
    const QString wav = path(QStringLiteral("nothing.wav"));
    auto chosen = chooseInFileDialog(wav);
    // exportWav() returns true once the export has been started. That no player exists is found
    // out afterwards and arrives only as a message, so the next check waits for it.
    QVERIFY(exports()->exportWav());
    QVERIFY(*chosen);
    // value(0) gives an empty string while no message is there yet, so the comparison can be
    // repeated until one comes.
    QTRY_COMPARE(toastTexts(app_.get()).value(0), QStringLiteral("没有找到播放插件，无法导出 WAV"));
    QVERIFY(!QFile::exists(wav));
}

void FilesTest::exportWavWithoutASoundFontIsTold() {
#ifndef SONVARO_PLAYER_DIR
    QSKIP("no Linux player plug-in in this build");
#else
    qputenv("SONVARO_SOUNDFONT", path(QStringLiteral("missing.sf2")).toLocal8Bit());
    openEditor();
    // The variable has to be in place while the plug-in loads and must be removed again for the
    // tests that follow. The result is therefore kept and checked only after qunsetenv(), because
    // a failing QVERIFY returns at once and would leave the variable set.
    const bool loaded = host_->loadPlayerPlugin(SONVARO_PLAYER_DIR);
    qunsetenv("SONVARO_SOUNDFONT");
    QVERIFY(loaded);
    const QString wav = path(QStringLiteral("silent.wav"));
    auto chosen = chooseInFileDialog(wav);
    QVERIFY(exports()->exportWav());
    QVERIFY(*chosen);
    QTRY_VERIFY_WITH_TIMEOUT(!toastTexts(app_.get()).isEmpty(), 30000);
    QVERIFY2(toastTexts(app_.get()).value(0).startsWith(QStringLiteral("没有可用的音色库")),
             qPrintable(toastTexts(app_.get()).value(0)));
    QVERIFY(!QFile::exists(wav));
#endif
}

// Renders the default score in the application and with the command line, then compares the length
// of the sound. Lengths are compared within a tolerance, not byte for byte as the MIDI tests do.
void FilesTest::exportWavLastsWhatTheCommandLineRenders() {
#ifndef SONVARO_PLAYER_DIR
    QSKIP("no Linux player plug-in in this build");
#else
    if (!haveSoundFont()) QSKIP("no General MIDI SoundFont on this machine");
    openEditor();
    QVERIFY(host_->loadPlayerPlugin(SONVARO_PLAYER_DIR));
    const QString wav = path(QStringLiteral("default score.wav"));
    auto chosen = chooseInFileDialog(wav);
    QVERIFY(exports()->exportWav());
    QVERIFY(*chosen);
    // The rendering goes on after exportWav() has returned, so the file may be read only when the
    // exporter has stopped running.
    QTRY_VERIFY_WITH_TIMEOUT(!exports()->wavExport()->isRunning(), 60000);
    QCOMPARE(toastTexts(app_.get()).value(0), QStringLiteral("已导出 WAV：default score.wav"));

    // The command line's render of the same score.
    const QString score = path(QStringLiteral("default.txt"));
    writeBytes(score, kDefaultScore.toUtf8());
    const QString midi = path(QStringLiteral("default.mid"));
    const QString cliWav = path(QStringLiteral("cli.wav"));
    // The order matters: the second command plays the MIDI file that the first one writes.
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("convert"), score, midi},
          QStringList{QStringLiteral("play"), midi, QStringLiteral("--wav"), cliWav}}) {
        QProcess cli;
        cli.start(cliPath(), arguments);
        QVERIFY(cli.waitForFinished(120000));
        QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
    }
    const qint64 fromApp = wavDataBytes(fileBytes(wav));
    const qint64 fromCli = wavDataBytes(fileBytes(cliWav));
    // One second is 44100 frames of 4 bytes, 176400 bytes, so this asks for more than 20 seconds.
    // It also rejects the -1 that wavDataBytes() returns for a file that is no WAV.
    QVERIFY(fromCli > 44100 * 4 * 20);  // the default score is about 24 s of 44.1 kHz stereo 16-bit
    // 176400 / 20 = 8820 bytes, or 2205 frames: the two renders may differ by a twentieth of a
    // second.
    QVERIFY2(qAbs(fromApp - fromCli) <= 44100 * 4 / 20,
             qPrintable(QStringLiteral("%1 / %2").arg(fromApp).arg(fromCli)));
    // Names with a leading dot are left out of a listing unless QDir::Hidden is given, and a
    // leftover temporary file would have such a name.
    QCOMPARE(QDir(tmp_->path()).entryList({QStringLiteral(".*.tmp")}, QDir::Files | QDir::Hidden),
             QStringList());
#endif
}

// First makes sure that the player answers questions about its position, then starts a long
// export, waits until the progress has moved, and cancels. Afterwards neither the WAV file nor a
// temporary one may remain.
void FilesTest::cancelledWavExportLeavesNoFile() {
#ifndef SONVARO_PLAYER_DIR
    QSKIP("no Linux player plug-in in this build");
#else
    if (!haveSoundFont()) QSKIP("no General MIDI SoundFont on this machine");
    openEditor();
    QVERIFY(host_->loadPlayerPlugin(SONVARO_PLAYER_DIR));
    {
        // The Linux player answers "position" while it renders: the dialog's progress and its cancel
        // depend on it, so a player without it fails here rather than passing unseen.
        std::optional<bool> knowsPosition;
        sonvaro::channel::MethodChannel channel(&host_->messenger(), "lyrabox_plugin",
                                                &sonvaro::channel::StandardMethodCodec::GetInstance());
        channel.InvokeMethod("position", sonvaro::channel::Value(),
                             std::make_unique<sonvaro::channel::MethodResultFunctions>(
                                 [&](const sonvaro::channel::Value&) { knowsPosition = true; },
                                 [&](const std::string&, const std::string&, const sonvaro::channel::Value*) {
                                     // An error answer still proves that the method exists. Only
                                     // the third callback, for a method that is not implemented,
                                     // sets false, while an empty optional means no answer yet.
                                     knowsPosition = true;
                                 },
                                 [&] { knowsPosition = false; }));
        // The wait must stay inside this block, because the callbacks write to a variable that
        // ends with it.
        QTRY_VERIFY(knowsPosition.has_value());
        QVERIFY2(*knowsPosition,
                 "the player does not implement \"position\": no progress, nothing to cancel");
    }
    // About half an hour of sound: long enough to show the dialog and be cancelled half way.
    field_->setPlainText(QStringLiteral("[p:1]\n") + QStringLiteral("1_____ 5_____ ").repeated(30));
    const QString wav = path(QStringLiteral("long.wav"));
    auto chosen = chooseInFileDialog(wav);
    QVERIFY(exports()->exportWav());
    QVERIFY(*chosen);
    WavExport* exporter = exports()->wavExport();
    // The dialog may not exist yet when the export starts, so the pointer is tested before it is
    // used.
    QTRY_VERIFY_WITH_TIMEOUT(exporter->progressDialog() && exporter->progressDialog()->isVisible(), 20000);
    // A value above 0 shows that rendering is under way, so the cancel below interrupts real work
    // and not just the start.
    QTRY_VERIFY_WITH_TIMEOUT(exporter->progressDialog()->value() > 0, 20000);  // the bar moves
    QPushButton* cancel = nullptr;
    for (QPushButton* button : exporter->progressDialog()->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("取消")) cancel = button;
    }
    QVERIFY(cancel);
    QTest::mouseClick(cancel, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!exporter->isRunning(), 20000);
    QCOMPARE(toastTexts(app_.get()).value(0), QStringLiteral("已取消导出 WAV"));
    QVERIFY(!QFile::exists(wav));
    // The first pattern also catches a part file named after the target with something appended,
    // the second the hidden temporary files.
    QCOMPARE(QDir(tmp_->path())
                 .entryList({QStringLiteral("*.wav*"), QStringLiteral(".*.tmp")}, QDir::Files | QDir::Hidden),
             QStringList());
#endif
}

// The double question: opening asks about unsaved changes once, and nothing pressed afterwards
// writes what the user declined.
void FilesTest::openAsksOnceAndKeepsTheDeclinedFile_data() {
    QTest::addColumn<bool>("fromFile");       // editing an opened file, or a new score
    QTest::addColumn<bool>("throughDialog");  // Ctrl+O, or an entry of 最近打开
    QTest::newRow("opened file, Ctrl+O") << true << true;
    QTest::newRow("opened file, recent entry") << true << false;
    QTest::newRow("new score, Ctrl+O") << false << true;
    QTest::newRow("new score, recent entry") << false << false;
}

// Edits a score, opens another one and declines to save. It then counts the questions and file
// dialogs that came and checks that the folder is unchanged.
void FilesTest::openAsksOnceAndKeepsTheDeclinedFile() {
    QFETCH(bool, fromFile);
    QFETCH(bool, throughDialog);
    const QString declined = path(QStringLiteral("declined.sonvaro"));
    const QString next = path(QStringLiteral("next.sonvaro"));
    writeBytes(declined, QByteArray("1\n"));
    writeBytes(next, QByteArray("5\n"));
    // Put into the list before the window is made, so the menu has the entry when the test looks
    // for it.
    RecentFiles::add(next);
    openEditor();
    if (fromFile) QVERIFY(actions()->openPath(declined));
    typeAtEnd(QStringLiteral("2"));
    const QStringList before = QDir(tmp_->path()).entryList(QDir::Files);

    // The first question is answered 不保存, the file dialog with the next score; anything asked
    // after that gets its default button, as a user pressing Return would.
    int questions = 0, fileDialogs = 0;
    // A repeating timer is used because its timeouts also arrive in the event loop of a modal
    // dialog. It can answer while the key press or the trigger below is still waiting, and it also
    // catches a second dialog, which a single prepared answer would miss.
    QTimer answerer;
    answerer.setInterval(10);
    connect(&answerer, &QTimer::timeout, this, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            ++questions;
            if (questions == 1) {
                for (QAbstractButton* b : box->buttons())
                    if (b->text() == QStringLiteral("不保存")) b->click();
            } else {
                box->defaultButton()->click();
            }
        } else if (auto* files = qobject_cast<QFileDialog*>(modal)) {
            ++fileDialogs;
            if (fileDialogs == 1) {
                files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(next);
                // accept() is protected in QFileDialog but public in QDialog, so the call goes
                // through the base class.
                static_cast<QDialog*>(files)->accept();
            } else {
                files->reject();
            }
        }
    });
    answerer.start();
    if (throughDialog) {
        QTest::keyClick(field_, Qt::Key_O, Qt::ControlModifier);
    } else {
        QMenu* recent = actions()->menu()->findChild<QMenu*>(QStringLiteral("recentMenu"));
        QAction* entry = nullptr;
        for (QAction* action : recent->actions())
            if (action->data().toString() == next) entry = action;
        QVERIFY(entry);
        entry->trigger();
    }
    QTRY_COMPARE(field_->toPlainText(), QStringLiteral("5\n"));
    // Keeps the answerer running a little longer, so that a late second question is still counted.
    QTest::qWait(100);
    answerer.stop();
    QCOMPARE(questions, 1);
    QCOMPARE(fileDialogs, throughDialog ? 1 : 0);
    QCOMPARE(fileBytes(declined), QByteArray("1\n"));
    // Compares the names in the folder with those from before, which finds a new file saved under
    // another name. The old file's content is covered by the line above.
    QCOMPARE(QDir(tmp_->path()).entryList(QDir::Files), before);  // nothing saved anywhere
    QCOMPARE(document()->path(), next);
}

// 转换, the keys and the exports all convert the document's text, with the file's line ends:
// the bytes `sonvaro-cli convert` writes for the file (for the current line: for the line's
// characters as the file holds them).
void FilesTest::everyActionWritesTheCommandLinesBytes_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray lf("[p:1]\n1155665 4433221\n[p:40]5_.4/3,\n");
    QByteArray crlf = lf;
    crlf.replace("\n", "\r\n");
    for (const char* action : {"转换", "F5", "F7", "试听当前行", "F6", "导出 MIDI"}) {
        QTest::newRow(qPrintable(QString::fromUtf8(action) + QStringLiteral(", LF")))
            << QString::fromUtf8(action) << lf;
        QTest::newRow(qPrintable(QString::fromUtf8(action) + QStringLiteral(", CR LF")))
            << QString::fromUtf8(action) << crlf;
    }
}

void FilesTest::everyActionWritesTheCommandLinesBytes() {
    QFETCH(QString, action);
    QFETCH(QByteArray, bytes);
    const QString score = path(QStringLiteral("score.txt"));
    writeBytes(score, bytes);
    openEditor();
    QVERIFY(actions()->openPath(score));
    activate();
    field_->setFocus(Qt::MouseFocusReason);
    QTextCursor cursor = field_->textCursor();
    // "[p:1]" and its line feed fill positions 0 to 5, so the second line starts at 6 and position
    // 8 lies behind its first two digits.
    cursor.setPosition(8);  // on the second line, after "11"
    field_->setTextCursor(cursor);

    // What the command line writes: for the whole file, or for the second line as the editor's
    // rule takes it (from the line feed before it up to the next line feed).
    QString reference = score;
    const bool oneLine = action == QStringLiteral("试听当前行") || action == QStringLiteral("F6");
    if (oneLine) {
        // With CR LF the two line feeds are at 6 and 23, so 17 bytes are taken: the first line
        // feed, the 15 characters of the line and the CR before the next line feed. With LF they
        // are at 5 and 21, which gives 16 bytes and no CR.
        const qsizetype start = bytes.indexOf('\n');
        const qsizetype end = bytes.indexOf('\n', start + 1);
        reference = path(QStringLiteral("line.txt"));
        writeBytes(reference, bytes.mid(start, end - start));
    }
    const QString fromCli = path(QStringLiteral("from cli.mid"));
    QProcess cli;
    cli.start(cliPath(), {QStringLiteral("convert"), reference, fromCli});
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitCode(), 0);

    // Whole score and single line both end up in this one cache file; only the export writes to a
    // file of its own choosing.
    QString written = context_->config.cacheDir->filePath(QStringLiteral("output.mid"));
    if (action == QStringLiteral("导出 MIDI")) {
        written = path(QStringLiteral("exported.mid"));
        auto chosen = chooseInFileDialog(written);
        QVERIFY(exports()->exportMidi());
        QVERIFY(*chosen);
    } else if (action.startsWith(QLatin1Char('F'))) {
        QTest::keyClick(field_, action == QStringLiteral("F5")   ? Qt::Key_F5
                                : action == QStringLiteral("F6") ? Qt::Key_F6
                                                                 : Qt::Key_F7);
    } else {
        QTest::mouseClick(buttonLabelled(app_.get(), action), Qt::LeftButton);
    }
    QVERIFY(!fileBytes(fromCli).isEmpty());
    // Compared without waiting: the MIDI file must be complete when the key press, click or export
    // call returns.
    QCOMPARE(fileBytes(written), fileBytes(fromCli));
}

// The menu is looked up once and never told that it is about to show, so the entry must appear as
// a direct result of opening the file.
void FilesTest::recentFilesShowInTheFirstSession() {
    const QString file = path(QStringLiteral("first.sonvaro"));
    writeBytes(file, QByteArray("1"));
    openEditor();
    auto* recent = actions()->menu()->findChild<QMenu*>(QStringLiteral("recentMenu"));
    QVERIFY(recent);
    QVERIFY(!recent->isEnabled());  // nothing opened yet
    QVERIFY(actions()->openPath(file));
    // Without reopening the window or the menu: the entry is there and can be chosen.
    QVERIFY(recent->isEnabled());
    QCOMPARE(recent->actions().value(0)->data().toString(), file);
    QVERIFY(recent->menuAction()->isEnabled());
}

// Opens Qt's own file dialog, reads its labels and visible buttons from inside, and closes it. The
// widgets are found by the object names that Qt gives them, so the test depends on that dialog
// being used and not the platform's.
void FilesTest::fileDialogSpeaksChinese() {
    openEditor();
    QStringList labels, buttons;
    auto read = answerNextDialog([&](QWidget* dialog) {
        for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
            if (auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(name))) labels << label->text();
        }
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->isVisible() && !button->text().isEmpty()) buttons << button->text();
        }
        static_cast<QDialog*>(dialog)->reject();
    });
    QTest::keyClick(field_, Qt::Key_O, Qt::ControlModifier);
    QTRY_VERIFY(*read);
    QCOMPARE(labels, (QStringList{QStringLiteral("查找范围："), QStringLiteral("文件名称(&N)："),
                                  QStringLiteral("文件类型：")}));
    QVERIFY2(buttons.contains(QStringLiteral("打开(&O)")), qPrintable(buttons.join('|')));
    QVERIFY2(buttons.contains(QStringLiteral("取消")), qPrintable(buttons.join('|')));
    // The file list's sizes and dates: Qt formats them with the system locale, which it reads
    // from LC_MESSAGES and LC_TIME once, the first time it is asked (in a test process, before
    // the window is made; in the application, after): those name Chinese whatever the desktop's
    // language (this test runs under C), and in Chinese sizes and dates read so.
    QCOMPARE(QLocale().language(), QLocale::Chinese);
    for (const char* category : {"LC_MESSAGES", "LC_TIME"}) {
        const QLocale named(QString::fromLatin1(qgetenv(category)));
        QVERIFY2(named.language() == QLocale::Chinese, category);
        // 47 bytes is too small for a larger unit, so the text must contain the Chinese word for
        // bytes.
        QVERIFY(named.formattedDataSize(47).contains(QStringLiteral("字节")));
        // The 18th cannot be taken for a month, so the expected start also proves the order year,
        // month, day.
        const QString date =
            named.toString(QDateTime(QDate(2026, 12, 18), QTime(9, 5)), QLocale::ShortFormat);
        QVERIFY2(date.startsWith(QStringLiteral("2026/12/18")), qPrintable(date));
    }
    // LC_ALL overrides both categories checked above, so it must be empty or name Chinese itself.
    QVERIFY(qgetenv("LC_ALL").isEmpty() || qgetenv("LC_ALL").startsWith("zh"));
}

void FilesTest::newScoreAsksFirst_data() {
    QTest::addColumn<QString>("answer");
    QTest::newRow("不保存") << QStringLiteral("不保存");
    QTest::newRow("取消") << QStringLiteral("取消");
}

// Ctrl+N on a modified score. 不保存 must leave an empty, untitled and unmodified score, and 取消 must
// leave text and path as they were. In neither case may the file change.
void FilesTest::newScoreAsksFirst() {
    QFETCH(QString, answer);
    const QString file = path(QStringLiteral("old.sonvaro"));
    writeBytes(file, QByteArray("1"));
    openEditor();
    QVERIFY(actions()->openPath(file));
    typeAtEnd(QStringLiteral("2"));
    QString question;
    auto answered = pressInQuestion(answer, &question);
    QTest::keyClick(field_, Qt::Key_N, Qt::ControlModifier);
    QTRY_VERIFY(*answered);
    QCOMPARE(question, QStringLiteral("曲谱「old.sonvaro」有未保存的修改，要保存吗？"));
    QCOMPARE(fileBytes(file), QByteArray("1"));
    if (answer == QStringLiteral("不保存")) {
        QCOMPARE(field_->toPlainText(), QString());
        QCOMPARE(app_->windowTitle(), QStringLiteral("未命名[*]"));
        QVERIFY(!app_->isWindowModified());
        QVERIFY(document()->path().isEmpty());
    } else {
        QCOMPARE(field_->toPlainText(), QStringLiteral("12"));
        QCOMPARE(document()->path(), file);
    }
    // An unchanged score is replaced without a question.
    activate();
    auto asked = answerNextDialog([](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
    // save() runs in both rows. After 取消 the score has a path, so saving must succeed and makes it
    // unmodified for newScore() below. After 不保存 it is untitled and saving may bring up a file
    // dialog, which the answer above rejects; the second operand accepts the false that follows,
    // and the row ends on the next line.
    QVERIFY(actions()->save() || answer == QStringLiteral("不保存"));
    if (answer == QStringLiteral("不保存")) return;
    QVERIFY(actions()->newScore());
    QVERIFY(!*asked);
    QCOMPARE(field_->toPlainText(), QString());
}

void FilesTest::exportsAskOnlyForAScoreThatCanBeExported() {
    openEditor();
    field_->setPlainText(QStringLiteral("[p:1]\n1++++\n"));
    // Any file dialog would be a fault: it is recorded and closed.
    auto asked = answerNextDialog([](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
    QVERIFY(!exports()->exportMidi());
    QCOMPARE(
        toastTexts(app_.get()).last(),
        QStringLiteral("导出失败：第 2 行第 5 列：音太高了（音符编号 133，最高是 127），请少用几个 + 或 #"));
    QVERIFY(!exports()->exportWav());
    // The WAV export must give the same message as the MIDI export, so the last one shown equals
    // the first.
    QCOMPARE(toastTexts(app_.get()).last(), toastTexts(app_.get()).first());
    QTest::mouseClick(buttonLabelled(app_.get(), QStringLiteral("导出乐谱…")), Qt::LeftButton);
    QTRY_VERIFY(
        toastTexts(app_.get()).last().startsWith(QStringLiteral("导出失败：乐谱有错误，第 2 行第 5 列")));
    // The one watcher covers all three exports; the pause gives a late dialog the chance to be
    // noticed.
    QTest::qWait(50);
    QVERIFY(!*asked);
}

void FilesTest::exportsProposeTheScoresFolderAndName() {
    QVERIFY(QDir().mkpath(path(QStringLiteral("songs"))));
    const QString file = path(QStringLiteral("songs/ode.sonvaro"));
    writeBytes(file, QByteArray("[p:1]\n3345\n"));
    openEditor();
    QVERIFY(actions()->openPath(file));
    // Starts an export, reads the folder and name its dialog proposes, rejects the dialog and
    // returns both as "folder|name". Since the dialog is rejected, the same score can be used for
    // the next export.
    const auto proposal = [this](const std::function<void()>& start) {
        QString folder, name;
        auto read = answerNextDialog([&](QWidget* dialog) {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            QVERIFY(files);
            folder = files->directory().absolutePath();
            name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
            files->reject();
        });
        start();
        // QTRY_VERIFY contains a plain `return;`, which does not compile in a lambda that returns
        // a string. The inner lambda returns nothing and so gives the macro a place to return
        // from.
        [&] { QTRY_VERIFY(*read); }();
        return folder + QLatin1Char('|') + name;
    };
    const QString songs = QFileInfo(path(QStringLiteral("songs"))).absoluteFilePath();
    QCOMPARE(proposal([this] { exports()->exportMidi(); }), songs + QStringLiteral("|ode.mid"));
    QCOMPARE(proposal([this] { exports()->exportWav(); }), songs + QStringLiteral("|ode.wav"));
    QCOMPARE(proposal([this] {
                 QTest::mouseClick(buttonLabelled(app_.get(), QStringLiteral("导出乐谱…")), Qt::LeftButton);
             }),
             songs + QStringLiteral("|ode.pdf"));
}

// Supplies main() with a QApplication, which the widgets need. The .moc file after it is included
// by hand because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(FilesTest)
#include "files_test.moc"
