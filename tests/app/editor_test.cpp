// The score editor's actions end to end: the real converter, the real channel (a handler
// registered on it stands in for the native player), and the platform seams for sharing.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>

#include "app_test_support.h"
#include "editor_fixture.h"
#ifdef SONVARO_LINUX_PLUGIN_DIR
#include "player_machine.h"
#endif
#include "shell/MyApp.h"
#include "widgets/navigator.h"
#include "channel/messenger.h"
#include "channel/method_channel.h"
#include "channel/standard_method_codec.h"
#include "play/desktop_host.h"
#include "shell/CodeEditWidget.h"
#include "edit/editor_actions.h"
#include "edit/current_line.h"
#include "play/progress_bar.h"
#include "engraved/field_and_view.h"
#include "engraved/score_view.h"
#include "tool/MidiCreate.h"
#include "tool/score_timeline.h"
#include "edit/score_field.h"
#include "file/score_document.h"
#include "file/score_file_actions.h"
#include "messages/message_panel.h"
#include "song_sheet/song_info.h"
#include "widgets/ToolBar.h"

using sonvaro::channel::MethodCall;
using sonvaro::channel::MethodChannel;
using sonvaro::channel::MethodResult;
using sonvaro::channel::StandardMethodCodec;
using sonvaro::channel::Value;

namespace {
const QString kDefaultScore = QStringLiteral("[p:1]\n1155665 4433221\n5544332 5544332\n1155665 4433221\n");

struct Call {
    std::string method;
    Value arguments;
};

// What the converter itself writes for `score`: the bytes the editor must produce.
QByteArray converted(const QString& score, const QString& folder) {
    const QString path = folder + QStringLiteral("/reference.mid");
    std::ostringstream log;
    sonvaro::MidiCreate().makeTextToMidi(score.toStdU16String(), path.toStdString(), log);
    return fileBytes(path);
}
}  // namespace

class EditorTest : public QObject, public EditorFixture {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init();
    void cleanup();

    void currentLineRange_data();
    void currentLineRange();
    void convertWritesTheConvertersBytes();
    void scoreErrorIsToldAndKeepsThePreviousFile();
    void previewCurrentLineEndToEnd();
    void previewWithoutCursorAsksForOne();
    void previewErrorNamesThePositionInTheWholeText();
    void pressOutsideControlsDropsTheCursor();
    void rightClickKeepsTheSelectionForTheContextMenu();
    void scoreTextHasThePageTextColour();
    void conversionLinesReachAPipeWhenTheActionEnds();
    void playBeforeAnyConversion();
    void playWithoutPlayerPluginIsTold();
    void realPlayerFailuresAreToldInChinese_data();
    void realPlayerFailuresAreToldInChinese();
    void playOnPhoneUsesThePhonePlayer();
    void shareOnWindowsStartsExplorerWithOneArgument();
    void shareOnWindowsWithoutExplorerIsTold();
    void shareOnLinuxRevealsThenFallsBackToTheFolder();
    void actionsBeforeTheCacheFolderIsReady();
    void backAreaClosesTheWindow();
    void hostLoadsThePlayerBesideIt();
    void contextMenuSpeaksChinese();
    void shareBeforeAnyConversionSaysSo();
    void bigScoreConvertsOnAThreadOfItsOwn();
    void practiceControlsSteerThePlayer();
    void layoutUsesTheWindow_data();
    void layoutUsesTheWindow();
    void pauseKeysWhereverTheFocusIs_data();
    void pauseKeysWhereverTheFocusIs();
    void clickedPlayHandsSpaceToPause();
    void aPauseAfterTheEndIsNoFault();
    void tabVisitsEveryControlWithAMark();
    void newAndOpenPutTheKeysInTheField();
    void progressStartsAfreshWithAnotherScore();
    void clockShowsHoursBeyondAnHour_data();
    void clockShowsHoursBeyondAnHour();
    void tempoShownIsWhatPlays();
    void faultWaitsUntilReadAndLinksToItsPlace();
    void viewShadesTheSelectionBeforePlayback();

private:
    void openEditor();
    void placeCursor(int position);
    void installPlayer();
    // A player that plays, pauses and resumes as asked; the calls it got in calls_.
    void installPausablePlayer();
    std::size_t callCount(const std::string& method) const {
        return std::count_if(calls_.begin(), calls_.end(),
                             [&](const Call& call) { return call.method == method; });
    }
    QString outputPath() const { return cache() + QStringLiteral("/output.mid"); }
    // Sharing needs an output file: what an earlier conversion left.
    void leaveOutput() {
        QFile file(outputPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(converted(kDefaultScore, tmp_->path()));
    }
    void click(const QString& label) {
        QAbstractButton* button = buttonLabelled(app_.get(), label);
        QVERIFY2(button, qPrintable(label));
        QTest::mouseClick(button, Qt::LeftButton);
    }

    std::vector<Call> calls_;
    ScoreDocument* document() const { return app_->findChild<ScoreFileActions*>()->document(); }
};

void EditorTest::init() {
    setUpEditor(QStringLiteral("cache dir"));
    context_->services.fileManagerShowItems = [](const QStringList&, platform::Completion) {
        QFAIL("unexpected share");
    };
    calls_.clear();
    openEditor();
}

void EditorTest::cleanup() { tearDownEditor(); }

// The fixture's editor (no player plug-in beside the tests), active for the key and mouse events.
void EditorTest::openEditor() {
    EditorFixture::openEditor();
    app_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(app_.get()));
    QTRY_VERIFY(QFile::exists(cache() + QStringLiteral("/example.mid")));
}

void EditorTest::placeCursor(int position) {
    field_->setFocus(Qt::MouseFocusReason);
    QVERIFY(field_->hasFocus());
    QTextCursor cursor = field_->textCursor();
    cursor.setPosition(position);
    field_->setTextCursor(cursor);
}

void EditorTest::installPlayer() {
    MethodChannel channel(&host_->messenger(), "lyrabox_plugin", &StandardMethodCodec::GetInstance());
    channel.SetMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        // After "playmusic" the page polls "position"; this player has already finished, so the
        // poll ends playback quietly and is not one of the calls the tests look at.
        if (call.method_name() == "position") {
            result->Success(Value(sonvaro::channel::ValueMap{{Value("state"), Value("stopped")}}));
            return;
        }
        calls_.push_back({call.method_name(), call.arguments()});
        result->Success(Value("success"));
    });
}

void EditorTest::installPausablePlayer() {
    auto state = std::make_shared<std::string>("stopped");
    MethodChannel channel(&host_->messenger(), "lyrabox_plugin", &StandardMethodCodec::GetInstance());
    channel.SetMethodCallHandler([this, state](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        const std::string& method = call.method_name();
        if (method == "position") {
            result->Success(Value(sonvaro::channel::ValueMap{{Value("state"), Value(*state)},
                                                             {Value("tick"), Value(std::int64_t{400})}}));
            return;
        }
        if (method == "playmusic" || method == "resume") *state = "playing";
        if (method == "pause") *state = "paused";
        if (method == "stop") *state = "stopped";
        calls_.push_back({method, call.arguments()});
        result->Success(Value("success"));
    });
}

void EditorTest::currentLineRange_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("base");
    QTest::addColumn<int>("start");  // -1: no range
    QTest::addColumn<int>("end");
    QTest::newRow("first line, inside") << kDefaultScore << 3 << 0 << 5;
    QTest::newRow("first line, at 0") << kDefaultScore << 0 << 0 << 5;
    QTest::newRow("just before a line feed") << kDefaultScore << 5 << 0 << 5;
    QTest::newRow("start of second line") << kDefaultScore << 6 << 5 << 21;
    QTest::newRow("end of second line") << kDefaultScore << 21 << 5 << 21;
    QTest::newRow("after the final line feed") << kDefaultScore << 54 << 53 << 54;
    QTest::newRow("past the end counts as the end") << kDefaultScore << 99 << 53 << 54;
    QTest::newRow("empty text") << QString() << 0 << 0 << 0;
    QTest::newRow("one line, no line feed") << QStringLiteral("1234") << 2 << 0 << 4;
    QTest::newRow("no cursor") << kDefaultScore << -1 << -1 << -1;
}

void EditorTest::currentLineRange() {
    QFETCH(QString, text);
    QFETCH(int, base);
    QFETCH(int, start);
    QFETCH(int, end);
    const std::optional<LineRange> range = ::currentLineRange(text.toStdU16String(), base);
    if (start < 0) {
        QVERIFY(!range);
    } else {
        QVERIFY(range);
        QCOMPARE(range->start, start);
        QCOMPARE(range->end, end);
    }
}

void EditorTest::convertWritesTheConvertersBytes() {
    click(QStringLiteral("转换"));
    const QByteArray written = fileBytes(outputPath());
    QVERIFY(!written.isEmpty());
    QCOMPARE(written, converted(kDefaultScore, tmp_->path()));
    QCOMPARE(toastTexts(app_.get()), QStringList{QStringLiteral("转换成功，保存在缓存目录下")});
}

void EditorTest::scoreErrorIsToldAndKeepsThePreviousFile() {
    click(QStringLiteral("转换"));
    const QByteArray before = fileBytes(outputPath());
    QVERIFY(!before.isEmpty());

    // 85 + 4 octaves = 133: out of range at the fourth "+", line 2 column 5.
    field_->setPlainText(QStringLiteral("[p:1]\n1++++\n"));
    console_->clear();
    click(QStringLiteral("转换"));
    QCOMPARE(fileBytes(outputPath()), before);
    const QStringList toasts = toastTexts(app_.get());
    QVERIFY2(toasts.last().startsWith(QStringLiteral("转换失败：第 2 行第 5 列：")),
             qPrintable(toasts.last()));
    QCOMPARE(
        toasts.last(),
        QStringLiteral("转换失败：第 2 行第 5 列：音太高了（音符编号 133，最高是 127），请少用几个 + 或 #"));
    // The console keeps the converter's own words.
    QVERIFY2(console_->has(QStringLiteral("转换失败 2:5: note number 133 is outside 0-127")),
             qPrintable(console_->lines().join('|')));
}

void EditorTest::previewCurrentLineEndToEnd() {
    installPlayer();
    placeCursor(6);
    QCOMPARE(field_->baseOffset(), 6);
    click(QStringLiteral("试听当前行"));

    QVERIFY(console_->has(QStringLiteral("start = 5 end=21")));
    QCOMPARE(fileBytes(outputPath()), converted(QStringLiteral("\n1155665 4433221"), tmp_->path()));
    QTRY_COMPARE(calls_.size(), std::size_t(1));
    QCOMPARE(calls_[0].method, std::string("playmusic"));
    const auto* arguments = calls_[0].arguments.GetIfMap();
    QVERIFY(arguments);
    // The path, and the speed and loop setting of the page's playback controls (their defaults).
    QCOMPARE(arguments->size(), std::size_t(3));
    QCOMPARE(arguments->at(Value("speed")), Value(std::int32_t{100}));
    QCOMPARE(arguments->at(Value("loop")), Value(false));
    const auto entry = arguments->find(Value("path"));
    QVERIFY(entry != arguments->end());
    QCOMPARE(entry->second, Value(outputPath().toStdString()));
    QVERIFY(toastTexts(app_.get()).isEmpty());  // the preview itself shows no toast
}

void EditorTest::previewWithoutCursorAsksForOne() {
    installPlayer();
    QCOMPARE(field_->baseOffset(), -1);  // the default score was set; nobody placed a cursor
    click(QStringLiteral("试听当前行"));
    QCOMPARE(console_->indexStartingWith(QStringLiteral("start = ")), -1);
    QVERIFY(!QFile::exists(outputPath()));
    QTest::qWait(50);
    QVERIFY(calls_.empty());
    QCOMPARE(toastTexts(app_.get()),
             QStringList{QStringLiteral("试听当前行失败：请先把光标放在要试听的那一行")});
    QVERIFY(console_->has(QStringLiteral("试听当前行失败 请先把光标放在要试听的那一行")));
}

void EditorTest::previewErrorNamesThePositionInTheWholeText() {
    installPlayer();
    field_->setPlainText(QStringLiteral("[p:1]\n1155\n12++++\n"));
    placeCursor(12);  // in "12++++"
    click(QStringLiteral("试听当前行"));
    QVERIFY(console_->has(QStringLiteral("start = 10 end=17")));
    const QStringList toasts = toastTexts(app_.get());
    QVERIFY2(toasts.value(0).startsWith(QStringLiteral("试听当前行失败：第 3 行第 6 列：")),
             qPrintable(toasts.value(0)));
    QTest::qWait(50);
    QVERIFY(calls_.empty());
}

void EditorTest::pressOutsideControlsDropsTheCursor() {
    placeCursor(6);
    QTest::mouseClick(buttonLabelled(app_.get(), QStringLiteral("转换")), Qt::LeftButton);
    QVERIFY(field_->hasFocus());  // a button keeps the field's cursor
    QCOMPARE(field_->baseOffset(), 6);

    auto* help = app_->findChild<QLabel*>(QStringLiteral("help"));
    QTest::mouseClick(help, Qt::LeftButton);
    QVERIFY(!field_->hasFocus());
    QCOMPARE(field_->baseOffset(), -1);
    QCOMPARE(field_->toPlainText(), kDefaultScore);

    // Moving on to the buttons with Tab keeps the cursor for the keyboard user.
    placeCursor(8);
    QTest::keyClick(field_, Qt::Key_Tab);
    QVERIFY(!field_->hasFocus());
    QCOMPARE(field_->baseOffset(), 8);
}

void EditorTest::rightClickKeepsTheSelectionForTheContextMenu() {
    // "1155665" on the second line, selected as a user would, with the field focused.
    field_->setFocus(Qt::MouseFocusReason);
    QTextCursor cursor = field_->textCursor();
    cursor.setPosition(6);
    cursor.setPosition(13, QTextCursor::KeepAnchor);
    field_->setTextCursor(cursor);
    QCOMPARE(field_->textCursor().selectedText(), QStringLiteral("1155665"));

    // The right button's press reaches the field's viewport as the window system delivers it.
    const QPoint inside = field_->cursorRect(cursor).center();
    QTest::mousePress(field_->viewport(), Qt::RightButton, {}, inside);
    QTest::mouseRelease(field_->viewport(), Qt::RightButton, {}, inside);
    QVERIFY(field_->hasFocus());
    QCOMPARE(field_->textCursor().selectedText(), QStringLiteral("1155665"));
    QCOMPARE(field_->baseOffset(), 6);

    // The field's own context menu on that selection: Cut and Copy can act, Copy copies it.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, inside, field_->viewport()->mapToGlobal(inside));
    QApplication::sendEvent(field_->viewport(), &menuEvent);
    QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QStringList enabled;
    for (QAction* action : menu->actions()) {
        if (action->isEnabled() && !action->isSeparator()) enabled << action->objectName();
    }
    QAction* copy = menu->findChild<QAction*>(QStringLiteral("edit-copy"));
    QVERIFY(copy);
    copy->trigger();
    menu->close();
    QVERIFY2(enabled.contains(QStringLiteral("edit-cut")), qPrintable(enabled.join(',')));
    QVERIFY2(enabled.contains(QStringLiteral("edit-copy")), qPrintable(enabled.join(',')));
    QVERIFY2(enabled.contains(QStringLiteral("select-all")), qPrintable(enabled.join(',')));
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("1155665"));

    // And the preview still knows the line under the cursor.
    installPlayer();
    click(QStringLiteral("试听当前行"));
    QVERIFY(console_->has(QStringLiteral("start = 5 end=21")));
}

void EditorTest::scoreTextHasThePageTextColour() {
    QCOMPARE(field_->palette().color(QPalette::Text), QColor(QRgb(0xFF202020)));
    // What reaches the screen: no glyph pixel is darker than the text colour, and the digits do
    // reach it (on white, antialiased edges are lighter, never darker).
    const QImage image = field_->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) darkest = qMin(darkest, qGray(image.pixel(x, y)));
    }
    QCOMPARE(darkest, 0x20);
}

void EditorTest::conversionLinesReachAPipeWhenTheActionEnds() {
#ifndef SONVARO_CONSOLE_CHILD
    QSKIP("reads a Linux pipe");
#else
    // What "转换" of the default score prints, as the converter writes it.
    std::ostringstream expected;
    sonvaro::MidiCreate().makeTextToMidi(kDefaultScore.toStdU16String(),
                                         (tmp_->path() + QStringLiteral("/expected.mid")).toStdString(),
                                         expected);
    const QByteArray lines = QByteArray::fromStdString(expected.str());
    QVERIFY(lines.count('\n') > 50);

    // A real application process whose standard output is a pipe: after its one "转换" it stays
    // open and silent, so whatever it holds back never arrives.
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral(SONVARO_CONSOLE_CHILD), {tmp_->path() + QStringLiteral("/child cache")});
    QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
    QByteArray received;
    QElapsedTimer waited;
    waited.start();
    while (!received.contains(lines) && waited.elapsed() < 30000 && child.state() == QProcess::Running) {
        child.waitForReadyRead(200);
        received += child.readAllStandardOutput();
    }
    const QByteArray errors = child.readAllStandardError();
    child.kill();
    child.waitForFinished();
    QVERIFY2(received.contains(lines),
             (received.right(300) + "\n--- stderr: " + errors.right(300)).constData());
    QVERIFY(QFile::exists(tmp_->path() + QStringLiteral("/child cache/output.mid")));
#endif
}

void EditorTest::playBeforeAnyConversion() {
    installPlayer();
    QVERIFY(!QFile::exists(outputPath()));
    click(QStringLiteral("播放"));
    QTRY_COMPARE(calls_.size(), std::size_t(1));
    QCOMPARE(calls_[0].arguments.GetIfMap()->at(Value("path")), Value(outputPath().toStdString()));
    QVERIFY(!QFile::exists(outputPath()));  // playing converts nothing
    QVERIFY(toastTexts(app_.get()).isEmpty());
}

void EditorTest::playWithoutPlayerPluginIsTold() {
    click(QStringLiteral("播放"));
    const QString message = QStringLiteral("No handler answers the channel \"lyrabox_plugin\"");
    QTRY_VERIFY(console_->has(QStringLiteral("播放失败 channel-unavailable: ") + message));
    QCOMPARE(toastTexts(app_.get()), QStringList{QStringLiteral("播放失败：播放器没有加载，无法播放")});
}

// The real Linux player plug-in beside the host: its refusals reach the user in Chinese, its
// English message stays on the console.
void EditorTest::realPlayerFailuresAreToldInChinese_data() {
    QTest::addColumn<QByteArray>("outputContent");  // "convert": press "转换" first; empty: no file
    QTest::addColumn<QString>("toast");             // empty: the machine may play it
    QTest::addColumn<QString>("consoleStart");
    QTest::newRow("before any conversion")
        << QByteArray() << QStringLiteral("播放失败：还没有输出文件，请先按「转换」")
        << QStringLiteral("播放失败 playmusic: cannot read \"");
    QTest::newRow("a text file") << QByteArray("[p:1]\n1155665 4433221\n")
                                 << QStringLiteral(
                                        "播放失败：输出文件不是能播放的 MIDI 文件，请重新按「转换」")
                                 << QStringLiteral("播放失败 playmusic: \"");
    QTest::newRow("a converted score")
        << QByteArray("convert") << QString() << QStringLiteral("播放失败 playmusic: no audio output");
}

void EditorTest::realPlayerFailuresAreToldInChinese() {
#ifdef SONVARO_LINUX_PLUGIN_DIR
    QFETCH(QByteArray, outputContent);
    QFETCH(QString, toast);
    QFETCH(QString, consoleStart);
    QVERIFY(host_->loadPlayerPlugin(SONVARO_LINUX_PLUGIN_DIR));
    if (outputContent == "convert") {
        click(QStringLiteral("转换"));
        console_->clear();
    } else if (!outputContent.isEmpty()) {
        QFile file(outputPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(outputContent);
    }
    click(QStringLiteral("播放"));
    const auto lastToast = [this] { return toastTexts(app_.get()).value(toastTexts(app_.get()).size() - 1); };
    if (toast.isEmpty()) {
        // Plays where FluidSynth opens an audio driver, as the player asks it to; says so in
        // Chinese where none opens. Either way the outcome is awaited, not guessed from a pause.
        if (player_machine::hasAudioOutput()) {
            auto* playback = app_->findChild<PlaybackController*>();
            QVERIFY(playback != nullptr);
            QTRY_VERIFY_WITH_TIMEOUT(playback->isPlaying(), 10000);
            QVERIFY2(!lastToast().startsWith(QStringLiteral("播放失败")), qPrintable(lastToast()));
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(
            lastToast(), QStringLiteral("播放失败：没有可用的声音输出（声卡或声音服务），无法发声"), 10000);
    } else {
        QTRY_COMPARE(lastToast(), toast);
    }
    QVERIFY2(console_->indexStartingWith(consoleStart) >= 0, qPrintable(console_->lines().join('|')));
#else
    QSKIP("no Linux player in this build");
#endif
}

void EditorTest::playOnPhoneUsesThePhonePlayer() {
    installPlayer();
    QStringList played;
    context_->services.playLocalFileOnPhone = [&played](const QString& path, platform::PlaybackFailed) {
        played << path;
    };
    context_->config.platform = QStringLiteral("android");
    click(QStringLiteral("播放"));
    QCOMPARE(played, QStringList{outputPath()});
    QTest::qWait(50);
    QVERIFY(calls_.empty());
}

void EditorTest::shareOnWindowsStartsExplorerWithOneArgument() {
    leaveOutput();
    context_->config.platform = QStringLiteral("windows");
    QString program;
    QStringList arguments;
    context_->services.runProcess = [&](const QString& p, const QStringList& a, platform::Completion done) {
        program = p;
        arguments = a;
        done(std::nullopt);
    };
    click(QStringLiteral("分享"));
    QVERIFY(console_->has(QStringLiteral("分享 ") + outputPath()));
    QCOMPARE(program, QStringLiteral("explorer.exe"));
    QString backslashed = outputPath();
    backslashed.replace('/', '\\');
    QCOMPARE(arguments,
             QStringList{QStringLiteral("/select,") + backslashed});  // one argument, spaces and all
    QVERIFY(!arguments[0].contains('/') || arguments[0].startsWith("/select,"));
    QVERIFY(toastTexts(app_.get()).isEmpty());
}

void EditorTest::shareOnWindowsWithoutExplorerIsTold() {
    leaveOutput();
    // The real process runner: there is no explorer.exe on this system.
    context_->config.platform = QStringLiteral("windows");
#ifdef Q_OS_WIN
    // Windows has one; the runner looks for it on PATH only, so an empty PATH hides it.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArray());
    const auto restore = qScopeGuard([&path] { qputenv("PATH", path); });
#endif
    click(QStringLiteral("分享"));
    QTRY_VERIFY(!toastTexts(app_.get()).isEmpty());
    QVERIFY(toastTexts(app_.get()).value(0).startsWith(QStringLiteral("分享失败：")));
    QVERIFY(console_->indexStartingWith(QStringLiteral("分享失败 ")) >= 0);
}

void EditorTest::shareOnLinuxRevealsThenFallsBackToTheFolder() {
    leaveOutput();
    QStringList shown;
    QList<QUrl> opened;
    std::optional<QString> fileManagerAnswer;
    bool openSucceeds = true;
    context_->services.fileManagerShowItems = [&](const QStringList& uris, platform::Completion done) {
        shown = uris;
        done(fileManagerAnswer);
    };
    context_->services.openUrl = [&](const QUrl& url) {
        opened << url;
        return openSucceeds;
    };
    const QString fileUri = QUrl::fromLocalFile(outputPath()).toString(QUrl::FullyEncoded);
    QVERIFY(fileUri.contains(QStringLiteral("cache%20dir")));

    click(QStringLiteral("分享"));  // a file manager answers
    QVERIFY(console_->has(QStringLiteral("分享 ") + outputPath()));
    QCOMPARE(shown, QStringList{fileUri});
    QVERIFY(opened.isEmpty());

    fileManagerAnswer = QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown");
    click(QStringLiteral("分享"));  // none answers: open the folder, and say where the file is
    QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(cache())});
    QCOMPARE(toastTexts(app_.get()),
             QStringList{QStringLiteral("没有能选中文件的文件管理器，已打开它所在的文件夹；文件在 ") +
                         QDir::toNativeSeparators(outputPath())});
    QVERIFY(!app_->findChild<QWidget*>(QStringLiteral("messagePanel"))->isVisible());  // no fault

    openSucceeds = false;
    click(QStringLiteral("分享"));                   // nothing at all: the user is told where the file is
    QTRY_COMPARE(toastTexts(app_.get()).size(), 1);  // the one before has left
    QCOMPARE(toastTexts(app_.get()),
             QStringList{QStringLiteral("分享失败：没有能显示文件的文件管理器，文件在 ") +
                         QDir::toNativeSeparators(outputPath())});
    QVERIFY(console_->has(
        QStringLiteral("分享失败 无法打开文件管理器（org.freedesktop.DBus.Error.ServiceUnknown）")));
}

void EditorTest::actionsBeforeTheCacheFolderIsReady() {
    context_->config.cacheDir.reset();
    installPlayer();
    for (const char* label : {"转换", "播放", "分享"}) {
        click(QString::fromUtf8(label));
        QVERIFY2(toastTexts(app_.get()).last().contains(QStringLiteral("缓存目录还没有准备好")), label);
    }
    placeCursor(6);
    click(QStringLiteral("试听当前行"));
    QVERIFY(toastTexts(app_.get()).last().contains(QStringLiteral("缓存目录还没有准备好")));
    QTest::qWait(50);
    QVERIFY(calls_.empty());
    QVERIFY(!QFile::exists(outputPath()));
}

void EditorTest::backAreaClosesTheWindow() {
    auto* bar = app_->findChild<ToolBar*>();
    QVERIFY(bar);
    QTest::mouseClick(bar->backArea(), Qt::LeftButton);
    QVERIFY(!app_->isVisible());
    QCOMPARE(app_->navigator()->count(), 1);  // closing the application, not popping a page
}

void EditorTest::hostLoadsThePlayerBesideIt() {
    // Nothing beside the test program: the host says so and runs on.
    QTRY_VERIFY(console_->indexStartingWith(QStringLiteral("播放插件未加载 ")) >=
                0);  // Windows: once the window is active
    QVERIFY(!host_->loadPlayerPlugin(tmp_->path().toStdString()));

    QVERIFY(host_->loadPlayerPlugin(SONVARO_TEST_PLUGIN_DIR));
    click(QStringLiteral("播放"));
    // The test player's error reply carries the path it received: the request went through.
    QTRY_COMPARE(toastTexts(app_.get()), QStringList{QStringLiteral("播放失败：播放器出错了，详情见控制台")});
    QVERIFY(console_->has(QStringLiteral("播放失败 playmusic: test player got ") + outputPath()));

    // The main window's events reach the plug-in: they answer a held "print".
    std::optional<std::string> printed;
    MethodChannel channel(&host_->messenger(), "lyrabox_plugin", &StandardMethodCodec::GetInstance());
    channel.InvokeMethod("print", Value(),
                         std::make_unique<sonvaro::channel::MethodResultFunctions>(
                             [&printed](const Value& v) { printed = *v.GetIfString(); }, nullptr, nullptr));
    QTest::qWait(20);
    app_->resize(500, 800);
    QTRY_COMPARE(printed, std::optional<std::string>("MyWndProc .........."));
}

void EditorTest::contextMenuSpeaksChinese() {
    field_->setFocus(Qt::MouseFocusReason);
    field_->selectAll();
    const QPoint inside(20, 10);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, inside, field_->viewport()->mapToGlobal(inside));
    QApplication::sendEvent(field_->viewport(), &menuEvent);
    QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QStringList texts;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) texts << action->text().section(QLatin1Char('\t'), 0, 0);
    }
    menu->close();
    QCOMPARE(texts,
             (QStringList{QStringLiteral("撤消(&U)"), QStringLiteral("重做(&R)"), QStringLiteral("剪切(&T)"),
                          QStringLiteral("复制(&C)"), QStringLiteral("粘贴(&P)"), QStringLiteral("删除"),
                          QStringLiteral("全选")}));
}

void EditorTest::shareBeforeAnyConversionSaysSo() {
    QVERIFY(!QFile::exists(outputPath()));
    click(QStringLiteral("分享"));  // the file manager is never asked (init fails the test if it is)
    QCOMPARE(toastTexts(app_.get()), QStringList{QStringLiteral("分享失败：还没有输出文件，请先按「转换」")});
}

void EditorTest::bigScoreConvertsOnAThreadOfItsOwn() {
    const QString score = QStringLiteral("[p:1]\n") + QStringLiteral("1155665 4433221\n").repeated(13000);
    QVERIFY(score.size() >= EditorActions::kBackgroundChars);
    field_->setPlainText(score);
    console_->clear();
    click(QStringLiteral("转换"));
    QTRY_COMPARE_WITH_TIMEOUT(toastTexts(app_.get()),
                              QStringList{QStringLiteral("转换成功，保存在缓存目录下")}, 30000);
    QCOMPARE(fileBytes(outputPath()), converted(score, tmp_->path()));
    QVERIFY(console_->lines().size() > 13000);  // the converter's lines, out when it is done

    // A fault is told with its place, and the file converted before stays.
    field_->setPlainText(score + QStringLiteral("1++++"));
    click(QStringLiteral("转换"));
    QTRY_VERIFY_WITH_TIMEOUT(toastTexts(app_.get())
                                 .value(toastTexts(app_.get()).size() - 1)
                                 .startsWith(QStringLiteral("转换失败")),
                             30000);
    QVERIFY2(toastTexts(app_.get()).last().startsWith(QStringLiteral("转换失败：第 13002 行第 5 列")),
             qPrintable(toastTexts(app_.get()).last()));
    QCOMPARE(fileBytes(outputPath()), converted(score, tmp_->path()));
}

// The practice controls on the page, against a player that plays until told otherwise: a
// selection in the field, or a drag across notes in the typeset view, is the passage asked for
// and shaded in the view; Space pauses and resumes when the focus is not in the field (where it
// is a rest) and the 暂停 button reads 继续 meanwhile; a click or a drag on the progress bar seeks
// to the start of the bar under the pointer.
void EditorTest::practiceControlsSteerThePlayer() {
    installPausablePlayer();
    const auto callsOf = [this](const std::string& method) {
        std::vector<const Value*> found;
        for (const Call& call : calls_) {
            if (call.method == method) found.push_back(&call.arguments);
        }
        return found;
    };
    const auto tickIn = [](const Value* arguments, const char* key) -> std::int64_t {
        const Value& entry = arguments->GetIfMap()->at(Value(key));
        if (const std::int64_t* wide = entry.GetIfInt64()) return *wide;
        return *entry.GetIfInt32();
    };
    const QString score = QStringLiteral("1234567\n7654321");
    sonvaro::ScoreTimeline timeline;
    {
        std::ostringstream log;
        sonvaro::MidiCreate().makeTextToMidi(score.toStdU16String(),
                                             (tmp_->path() + QStringLiteral("/timeline.mid")).toStdString(),
                                             log, &timeline);
    }
    const auto noteOf = [&timeline](int character) {
        for (const auto& note : timeline.notes) {
            if (note.charIndex == static_cast<std::uint32_t>(character)) return note;
        }
        return sonvaro::TimedNote{};
    };
    field_->setPlainText(score);
    auto* view = app_->findChild<ScoreView*>();
    auto* playback = app_->findChild<PlaybackController*>();
    QVERIFY(view && playback);

    // "34" selected in the field, F5: that passage, from the "3" to the end of the "4".
    placeCursor(4);
    QTextCursor cursor = field_->textCursor();
    cursor.setPosition(2, QTextCursor::KeepAnchor);
    field_->setTextCursor(cursor);
    QTest::keyClick(field_, Qt::Key_F5);
    QTRY_VERIFY(playback->isPlaying());
    QCOMPARE(callsOf("playmusic").size(), std::size_t(1));
    QCOMPARE(tickIn(callsOf("playmusic")[0], "fromTick"), noteOf(2).startTick);
    QCOMPARE(tickIn(callsOf("playmusic")[0], "toTick"), noteOf(3).startTick + noteOf(3).lengthTicks);
    QCOMPARE(view->passage(), qMakePair(2, 4));

    // Space in the field is a rest: it types, and the playback goes on.
    QTest::keyClick(field_, Qt::Key_Space);
    QVERIFY(callsOf("pause").empty());
    QCOMPARE(field_->toPlainText(), QStringLiteral("12 567\n7654321"));
    field_->undo();
    QCOMPARE(field_->toPlainText(), score);

    // Elsewhere on the page it holds the playback, and again goes on.
    QTest::mouseClick(app_->findChild<QLabel*>(QStringLiteral("help")), Qt::LeftButton);
    QVERIFY(!field_->hasFocus());
    QAbstractButton* pause = buttonLabelled(app_.get(), QStringLiteral("暂停"));
    QVERIFY(pause);
    QTest::keyClick(app_->focusWidget() ? app_->focusWidget() : app_.get(), Qt::Key_Space);
    QTRY_COMPARE(callsOf("pause").size(), std::size_t(1));
    QCOMPARE(pause->text(), QStringLiteral("继续"));
    QTest::qWait(3 * PlaybackController::kPollMs);  // the player's "paused" keeps it so
    QCOMPARE(pause->text(), QStringLiteral("继续"));
    QTest::keyClick(app_->focusWidget() ? app_->focusWidget() : app_.get(), Qt::Key_Space);
    QTRY_COMPARE(callsOf("resume").size(), std::size_t(1));
    QCOMPARE(pause->text(), QStringLiteral("暂停"));
    // And the button does the same.
    QTest::mouseClick(pause, Qt::LeftButton);
    QTRY_COMPARE(callsOf("pause").size(), std::size_t(2));
    QCOMPARE(pause->text(), QStringLiteral("继续"));
    QTest::mouseClick(pause, Qt::LeftButton);
    QTRY_COMPARE(callsOf("resume").size(), std::size_t(2));
    QCOMPARE(pause->text(), QStringLiteral("暂停"));

    // The progress bar: a click on the second half of the piece moves to the start of that bar;
    // a drag moves once, when it is let go, to the bar under the pointer then.
    auto* bar = app_->findChild<ProgressBar*>();
    QVERIFY(bar);
    const int y = bar->height() - 4;
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() * 3 / 4, y));
    QTRY_COMPARE(callsOf("seek").size(), std::size_t(1));
    const std::int64_t clicked = tickIn(callsOf("seek")[0], "tick");
    QCOMPARE(clicked, bar->tickAt(bar->width() * 3 / 4));
    QVERIFY2(clicked > 0 && clicked % 1600 == 0, qPrintable(QString::number(clicked)));
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(bar->width() * 3 / 4, y));
    QTest::mouseMove(bar, QPoint(bar->width() / 2, y));
    QTest::mouseMove(bar, QPoint(bar->width() / 8, y));
    QVERIFY2(callsOf("seek").size() == 1, "no seek before the drag ends");
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(bar->width() / 8, y));
    QTRY_COMPARE(callsOf("seek").size(), std::size_t(2));
    QCOMPARE(tickIn(callsOf("seek")[1], "tick"), 0);

    // A drag in the view from the second line's "5" to its "3" selects their characters, and
    // playing plays that passage.
    QTest::keyClick(field_, Qt::Key_Escape);
    QTRY_VERIFY(!playback->isPlaying());
    const QRectF five = view->noteRect(10), three = view->noteRect(12);
    QVERIFY(!five.isEmpty() && !three.isEmpty());
    QTest::mousePress(view, Qt::LeftButton, {}, five.center().toPoint());
    QTest::mouseMove(view, three.center().toPoint());
    QTest::mouseRelease(view, Qt::LeftButton, {}, three.center().toPoint());
    QCOMPARE(field_->textCursor().selectionStart(), 10);
    QCOMPARE(field_->textCursor().selectionEnd(), 13);
    QTest::keyClick(field_, Qt::Key_F5);
    QTRY_VERIFY(playback->isPlaying());
    QCOMPARE(callsOf("playmusic").size(), std::size_t(2));
    QCOMPARE(tickIn(callsOf("playmusic")[1], "fromTick"), noteOf(10).startTick);
    QCOMPARE(tickIn(callsOf("playmusic")[1], "toTick"), noteOf(12).startTick + noteOf(12).lengthTicks);
    QCOMPARE(view->passage(), qMakePair(10, 13));
    QTest::keyClick(field_, Qt::Key_Escape);
}

// Field and view take the window's room, side by side from 900 px on, and the buttons stay where
// they are whatever the score's length.
void EditorTest::layoutUsesTheWindow_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("480x820") << QSize(480, 820);
    QTest::newRow("950x820") << QSize(950, 820);
    QTest::newRow("1280x900") << QSize(1280, 900);
}

void EditorTest::layoutUsesTheWindow() {
    QFETCH(QSize, size);
    app_->resize(size);
    auto* panel = app_->findChild<QWidget*>(QStringLiteral("typesetPanel"));
    QVERIFY(panel);
    const auto rect = [this](const QWidget* w) {
        return QRect(w->mapTo(app_.get(), QPoint(0, 0)), w->size());
    };
    QTRY_COMPARE(app_->size(), size);
    const bool wide = size.width() >= 900;
    QTRY_COMPARE(app_->findChild<FieldAndView*>()->sideBySide(), wide);
    // The layouts settle after the switch (posted layout requests, a scroll bar that comes or
    // goes): the geometry counts once it has stayed the same for a while.
    QAbstractButton* convertButton = buttonLabelled(app_.get(), QStringLiteral("转换"));
    for (int same = 0, round = 0; same < 3 && round < 100; ++round) {
        const QRect before = rect(convertButton);
        QTest::qWait(30);
        same = rect(convertButton) == before ? same + 1 : 0;
    }
    // SONVARO_LAYOUT_SHOTS=FOLDER: the window as laid out, for a look.
    if (const QByteArray folder = qgetenv("SONVARO_LAYOUT_SHOTS"); !folder.isEmpty()) {
        QTest::qWait(200);
        app_->grab().save(QString::fromLocal8Bit(folder) +
                          QStringLiteral("/layout-%1x%2.png").arg(size.width()).arg(size.height()));
    }
    const QRect field = rect(field_), view = rect(panel);
    QAbstractButton* convert = buttonLabelled(app_.get(), QStringLiteral("转换"));
    const QRect button = rect(convert);
    const int lineHeight = field_->fontMetrics().lineSpacing();
    QVERIFY2(field.height() >= 5 * lineHeight, qPrintable(QString::number(field.height())));
    if (wide) {
        // Beside the score field and the lyrics field under it.
        const QRect column = rect(app_->findChild<QWidget*>(QStringLiteral("scoreAndLyrics")));
        QCOMPARE(column.top(), field.top());
        QCOMPARE(view.top(), column.top());
        QCOMPARE(view.height(), column.height());
        QVERIFY(view.left() > field.right());
        QVERIFY(qAbs(view.width() - field.width()) <= 1);
        // The whole page fits: field and view take what the actions and help leave.
        QVERIFY2(column.height() >= size.height() / 3, qPrintable(QString::number(column.height())));
        QVERIFY(rect(app_->findChild<QLabel*>(QStringLiteral("moreHelp"))).bottom() <= size.height());
    } else {
        QVERIFY(view.top() > field.bottom());
        QVERIFY(view.height() >= 120);
    }
    QVERIFY(button.top() > qMax(field.bottom(), view.bottom()));
    // The help's nine lines stay as they are, with the rest of the notation and the keys beside them.
    QCOMPARE(app_->findChild<QLabel*>(QStringLiteral("help"))->text().count(QLatin1Char('\n')), 8);
    QVERIFY(app_->findChild<QLabel*>(QStringLiteral("moreHelp"))->text().contains(QStringLiteral("[p:N]")));

    // A long score: the view scrolls inside its own area; nothing below it moves.
    field_->setPlainText(QStringLiteral("1155665 4433221 5544332 5544332\n").repeated(200));
    auto* view_ = app_->findChild<ScoreView*>();
    QTRY_VERIFY(view_->height() > view.height());
    QTest::qWait(50);
    QCOMPARE(rect(convert), button);
    QCOMPARE(rect(panel), view);
}

// Where the focus is | the key | whether it pauses (else it is that control's own key).
void EditorTest::pauseKeysWhereverTheFocusIs_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QKeyCombination>("key");
    QTest::addColumn<bool>("pauses");
    const QKeyCombination f8(Qt::Key_F8), ctrlSpace(Qt::ControlModifier, Qt::Key_Space), space(Qt::Key_Space);
    for (const char* focus : {"scoreField", "lyricsField", "speed", "songTitle"}) {
        QTest::addRow("%s F8", focus) << QString::fromLatin1(focus) << f8 << true;
        QTest::addRow("%s Ctrl+Space", focus) << QString::fromLatin1(focus) << ctrlSpace << true;
    }
    // In a text field Space is a character, as it always was.
    QTest::newRow("scoreField Space") << QStringLiteral("scoreField") << space << false;
    QTest::newRow("lyricsField Space") << QStringLiteral("lyricsField") << space << false;
    // Where nothing types: the page itself and the progress bar.
    QTest::newRow("page Space") << QStringLiteral("page") << space << true;
    QTest::newRow("page F8") << QStringLiteral("page") << f8 << true;
    QTest::newRow("progressBar Space") << QStringLiteral("progressBar") << space << true;
}

void EditorTest::pauseKeysWhereverTheFocusIs() {
    QFETCH(QString, focus);
    QFETCH(QKeyCombination, key);
    QFETCH(bool, pauses);
    installPausablePlayer();
    auto* playback = app_->findChild<PlaybackController*>();
    QAbstractButton* pause = buttonLabelled(app_.get(), QStringLiteral("暂停"));
    QVERIFY(playback && pause);
    buttonLabelled(app_.get(), QStringLiteral("乐曲信息"))->click();  // the title field on screen
    placeCursor(3);
    QTest::keyClick(field_, Qt::Key_F5);
    QTRY_VERIFY(playback->isPlaying());

    QWidget* target = nullptr;
    if (focus == QStringLiteral("page")) {
        QTest::mouseClick(app_->findChild<QLabel*>(QStringLiteral("help")), Qt::LeftButton);
        target = app_->focusWidget();
    } else {
        target = app_->findChild<QWidget*>(focus);
        QVERIFY2(target, qPrintable(focus));
        target->setFocus(Qt::TabFocusReason);
    }
    QVERIFY(target && target->hasFocus());
    auto* lyrics = app_->findChild<QPlainTextEdit*>(QStringLiteral("lyricsField"));
    const QString score = field_->toPlainText(), lyricsText = lyrics->toPlainText();
    const bool modified = document()->isModified();

    QTest::keyClick(target, key.key(), key.keyboardModifiers());
    if (!pauses) {
        QTest::qWait(3 * PlaybackController::kPollMs);
        QCOMPARE(callCount("pause"), std::size_t(0));
        QVERIFY(!playback->isPaused());
        QVERIFY(field_->toPlainText() != score || lyrics->toPlainText() != lyricsText);
        return;
    }
    QTRY_COMPARE(callCount("pause"), std::size_t(1));
    QVERIFY(playback->isPaused());
    QCOMPARE(pause->text(), QStringLiteral("继续"));
    QCOMPARE(field_->toPlainText(), score);
    QCOMPARE(lyrics->toPlainText(), lyricsText);
    QCOMPARE(document()->isModified(), modified);
    QVERIFY(target->hasFocus());
    // The same key again goes on.
    QTest::keyClick(target, key.key(), key.keyboardModifiers());
    QTRY_COMPARE(callCount("resume"), std::size_t(1));
    QVERIFY(!playback->isPaused());
    QCOMPARE(field_->toPlainText(), score);
}

// The melody ends by itself between two polls and the user pauses: the player answers that
// nothing plays. That is the end of the playback, shown as such, not a failure.
void EditorTest::aPauseAfterTheEndIsNoFault() {
    auto ended = std::make_shared<bool>(false);
    MethodChannel channel(&host_->messenger(), "lyrabox_plugin", &StandardMethodCodec::GetInstance());
    channel.SetMethodCallHandler([this, ended](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        const std::string& method = call.method_name();
        if (method == "position") {
            const char* state = *ended ? "stopped" : "playing";
            result->Success(Value(sonvaro::channel::ValueMap{{Value("state"), Value(state)},
                                                             {Value("tick"), Value(std::int64_t{400})}}));
            return;
        }
        calls_.push_back({method, call.arguments()});
        if (method == "pause") {
            *ended = true;
            const Value details(sonvaro::channel::ValueMap{{Value("reason"), Value("not-playing")}});
            result->Error("pause", "nothing is playing", &details);
            return;
        }
        result->Success(Value("success"));
    });
    auto* playback = app_->findChild<PlaybackController*>();
    QVERIFY(playback);
    QSignalSpy failures(playback, &PlaybackController::failed);
    placeCursor(3);
    QTest::keyClick(field_, Qt::Key_F5);
    QTRY_VERIFY(playback->isPlaying());
    QTest::keyClick(field_, Qt::Key_F8);
    QTRY_COMPARE(callCount("pause"), std::size_t(1));
    QTRY_VERIFY_WITH_TIMEOUT(!playback->isPlaying(), 10000);
    QVERIFY(!playback->isPaused());
    QCOMPARE(failures.count(), 0);
}

// Typing, then 播放 with the mouse: Space pauses (it used to type rests into the score), and the
// field still has its cursor and selection for the next play.
void EditorTest::clickedPlayHandsSpaceToPause() {
    installPausablePlayer();
    auto* playback = app_->findChild<PlaybackController*>();
    QVERIFY(playback);
    QTest::keyClick(field_, Qt::Key_F5);  // converted once, so 播放 has a file
    QTRY_VERIFY(playback->isPlaying());
    QTest::keyClick(field_, Qt::Key_Escape);
    QTRY_VERIFY(!playback->isPlaying());
    placeCursor(8);
    QTextCursor cursor = field_->textCursor();
    cursor.setPosition(10, QTextCursor::KeepAnchor);
    field_->setTextCursor(cursor);
    const QString score = field_->toPlainText();
    QTest::mouseClick(buttonLabelled(app_.get(), QStringLiteral("播放")), Qt::LeftButton);
    QTRY_VERIFY(playback->isPlaying());
    QWidget* focused = app_->focusWidget();
    QVERIFY(focused && focused->objectName() == QStringLiteral("pause"));
    QTest::keyClick(focused, Qt::Key_Space);
    QTRY_COMPARE(callCount("pause"), std::size_t(1));
    QTest::keyClick(focused, Qt::Key_Space);
    QTRY_COMPARE(callCount("resume"), std::size_t(1));
    QCOMPARE(field_->toPlainText(), score);
    QVERIFY(!document()->isModified());
    QCOMPARE(field_->textCursor().selectionStart(), 8);
    QCOMPARE(field_->textCursor().selectionEnd(), 10);
    QCOMPARE(field_->baseOffset(), 8);
}

// From the score field, Tab goes through every control once and comes back; Shift+Tab goes the
// same way back. The text fields hand Tab on (a selected verse stays), and every stop that is
// not a text field shows the focus in the page's blue.
void EditorTest::tabVisitsEveryControlWithAMark() {
    auto* lyrics = app_->findChild<QPlainTextEdit*>(QStringLiteral("lyricsField"));
    QVERIFY(lyrics);
    lyrics->setPlainText(QStringLiteral("一闪一闪\n\n亮晶晶"));
    lyrics->selectAll();
    const auto nameOf = [](const QWidget* widget) {
        if (widget == nullptr) return QStringLiteral("(none)");
        const auto* button = qobject_cast<const QAbstractButton*>(widget);
        if (button && widget->objectName().isEmpty()) return button->text();
        return widget->objectName();
    };
    const auto blueIn = [](QWidget* widget) {
        const QImage image = widget->grab().toImage();
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (qAbs(c.red() - 0x21) < 40 && qAbs(c.green() - 0x96) < 40 && qAbs(c.blue() - 0xF3) < 40)
                    return true;
            }
        }
        return false;
    };
    const QStringList expected{
        QStringLiteral("scoreField"),     QStringLiteral("lyricsField"), QStringLiteral("转换"),
        QStringLiteral("播放"),           QStringLiteral("试听当前行"),  QStringLiteral("分享"),
        QStringLiteral("导出乐谱…"),      QStringLiteral("停止"),        QStringLiteral("从光标处播放"),
        QStringLiteral("speed"),          QStringLiteral("loop"),        QStringLiteral("pause"),
        QStringLiteral("countIn"),        QStringLiteral("metronome"),   QStringLiteral("accompaniment"),
        QStringLiteral("progressBar"),    QStringLiteral("backArea"),    QStringLiteral("fileMenuButton"),
        QStringLiteral("songInfoButton"),
    };
    // Unmarked before the walk.
    for (QAbstractButton* button : app_->findChildren<QAbstractButton*>()) {
        if (button->isVisible() && !button->hasFocus() && !button->isDown())
            QVERIFY2(!blueIn(button), qPrintable(nameOf(button)));
    }
    placeCursor(0);
    QStringList forward;
    for (int i = 0; i < expected.size(); ++i) {
        QWidget* focused = app_->focusWidget();
        forward << nameOf(focused);
        if (!qobject_cast<QPlainTextEdit*>(focused)) {
            QTest::qWait(20);
            QVERIFY2(blueIn(focused), qPrintable(nameOf(focused)));
        }
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    QCOMPARE(forward, expected);
    QCOMPARE(app_->focusWidget(), field_);
    QStringList backward;
    for (int i = 0; i < expected.size(); ++i) {
        QTest::keyClick(app_->focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        backward.prepend(nameOf(app_->focusWidget()));
    }
    QCOMPARE(backward, expected);
    QCOMPARE(field_->toPlainText(), kDefaultScore);
    QCOMPARE(lyrics->toPlainText(), QStringLiteral("一闪一闪\n\n亮晶晶"));

    // With 乐曲信息 open, its fields come between the top bar and the score.
    QTest::keyClick(app_->findChild<QWidget*>(QStringLiteral("songInfoButton")), Qt::Key_Space);
    QTRY_VERIFY(app_->findChild<QWidget*>(QStringLiteral("songInfoBox"))->isVisible());
    field_->setFocus(Qt::TabFocusReason);
    QTest::keyClick(field_, Qt::Key_Backtab, Qt::ShiftModifier);
    QWidget* last = app_->focusWidget();
    QVERIFY2(app_->findChild<QWidget*>(QStringLiteral("songInfoBox"))->isAncestorOf(last),
             qPrintable(nameOf(last)));
}

void EditorTest::newAndOpenPutTheKeysInTheField() {
    QTest::mouseClick(app_->findChild<QLabel*>(QStringLiteral("help")), Qt::LeftButton);
    QVERIFY(!field_->hasFocus());
    QTest::keyClick(app_->focusWidget(), Qt::Key_N, Qt::ControlModifier);
    QTRY_COMPARE(field_->toPlainText(), QString());
    QVERIFY(field_->hasFocus());
    QCOMPARE(field_->baseOffset(), 0);

    const QString path = tmp_->filePath(QStringLiteral("other.sonvaro"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("1234 5671\n");
    }
    QTest::mouseClick(app_->findChild<QLabel*>(QStringLiteral("help")), Qt::LeftButton);
    QVERIFY(!field_->hasFocus());
    QVERIFY(app_->findChild<ScoreFileActions*>()->openPath(path));
    QTRY_COMPARE(field_->toPlainText(), QStringLiteral("1234 5671\n"));
    QVERIFY(field_->hasFocus());
    QTest::keyClick(field_, Qt::Key_3);
    QCOMPARE(field_->toPlainText().left(1), QStringLiteral("3"));
}

// The label after playing one score, then after opening another and after 新建: none of the
// first score's length or bars.
void EditorTest::progressStartsAfreshWithAnotherScore() {
    installPausablePlayer();
    auto* playback = app_->findChild<PlaybackController*>();
    auto* bar = app_->findChild<ProgressBar*>();
    QVERIFY(playback && bar);
    const QString fresh = bar->text();
    field_->setPlainText(QStringLiteral("1155665 4433221 5544332 5544332\n").repeated(40));
    QTest::keyClick(field_, Qt::Key_F5);
    QTRY_VERIFY(playback->isPlaying());
    const auto length = [bar] { return bar->text().section(QStringLiteral(" / "), 1); };
    const QString longOne = length();
    QVERIFY2(longOne != QStringLiteral("0:00"), qPrintable(longOne));
    QTest::keyClick(field_, Qt::Key_Escape);
    QTRY_VERIFY(!playback->isPlaying());
    QCOMPARE(length(), longOne);  // stopped: the converted score's length stays on show

    const QString path = tmp_->filePath(QStringLiteral("short.txt"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("1234\n");
    }
    field_->document()->setModified(false);
    QVERIFY(app_->findChild<ScoreFileActions*>()->openPath(path));
    QCOMPARE(bar->text(), fresh);
    QVERIFY(!playback->passage());

    // Again with a playback going on: opening stops it, and so does 新建.
    QTest::keyClick(field_, Qt::Key_F5);
    QTRY_VERIFY(playback->isPlaying());
    QVERIFY(bar->text() != fresh);
    field_->document()->setModified(false);
    QTest::keyClick(field_, Qt::Key_N, Qt::ControlModifier);
    QTRY_VERIFY(!playback->isPlaying());
    QTRY_COMPARE(callCount("stop"), std::size_t(2));
    QCOMPARE(bar->text(), fresh);
}

void EditorTest::clockShowsHoursBeyondAnHour_data() {
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("shown");
    QTest::newRow("zero") << qint64(0) << QStringLiteral("0:00");
    QTest::newRow("under a minute") << qint64(59) << QStringLiteral("0:59");
    QTest::newRow("last second before an hour") << qint64(3599) << QStringLiteral("59:59");
    QTest::newRow("an hour") << qint64(3600) << QStringLiteral("1:00:00");
    QTest::newRow("the 5 MB score") << qint64(32816 * 60 + 1) << QStringLiteral("546:56:01");
}

void EditorTest::clockShowsHoursBeyondAnHour() {
    QFETCH(qint64, seconds);
    QFETCH(QString, shown);
    // A quarter a second at 100 %: a tick of 1/400 quarter is 2.5 ms.
    PlaybackController::Timing timing;
    timing.division = 400;
    timing.microsPerQuarter = 1000000;
    QCOMPARE(ProgressBar::clock(seconds * 400, timing, 100), shown);
    QCOMPARE(ProgressBar::clock(seconds * 400, timing, 200), ProgressBar::clock(seconds * 200, timing, 100));
}

// The tempo changed while a score plays: the beats per minute stay those heard, the view says
// that what plays is the last conversion, and once it stops the new tempo shows.
void EditorTest::tempoShownIsWhatPlays() {
    installPausablePlayer();
    auto* playback = app_->findChild<PlaybackController*>();
    auto* bpm = app_->findChild<QLabel*>(QStringLiteral("bpm"));
    auto* view = app_->findChild<ScoreView*>();
    QVERIFY(playback && bpm && view);
    document()->song()->edit([](sonvaro::song::SongFields& fields) { fields.tempo = 72; });
    QCOMPARE(bpm->text(), QStringLiteral("每分钟 72 拍"));
    QTest::keyClick(field_, Qt::Key_F5);
    QTRY_VERIFY(playback->isPlaying());
    QVERIFY(!view->playingStale());
    document()->song()->edit([](sonvaro::song::SongFields& fields) { fields.tempo = 144; });
    QCOMPARE(bpm->text(), QStringLiteral("每分钟 72 拍"));
    QVERIFY(view->playingStale());
    // Back to the converted fields: nothing out of date.
    document()->song()->edit([](sonvaro::song::SongFields& fields) { fields.tempo = 72; });
    QVERIFY(!view->playingStale());
    document()->song()->edit([](sonvaro::song::SongFields& fields) {
        fields.meter = sonvaro::song::SongMeter{3, 4};
    });
    QVERIFY(view->playingStale());
    QTest::keyClick(field_, Qt::Key_Escape);
    QTRY_VERIFY(!playback->isPlaying());
    document()->song()->edit([](sonvaro::song::SongFields& fields) { fields.tempo = 144; });
    QCOMPARE(bpm->text(), QStringLiteral("每分钟 144 拍"));
}

// A score error stays on show after its toast has gone, closes with 关闭, comes back with
// 上条消息, and its line and column take the cursor there.
void EditorTest::faultWaitsUntilReadAndLinksToItsPlace() {
    auto* panel = app_->findChild<MessagePanel*>();
    QVERIFY(panel && !panel->isVisible());
    QAbstractButton* again = buttonLabelled(app_.get(), QStringLiteral("上条消息"));
    QVERIFY(again && !again->isEnabled());
    field_->setPlainText(QStringLiteral("[p:1]\n1155\n12++++\n"));
    click(QStringLiteral("转换"));
    QVERIFY(panel->isVisible());
    QVERIFY2(panel->text().startsWith(QStringLiteral("转换失败：第 3 行第 6 列：")),
             qPrintable(panel->text()));
    QTRY_VERIFY_WITH_TIMEOUT(toastTexts(app_.get()).isEmpty(), 10000);
    QVERIFY(panel->isVisible());

    QTest::mouseClick(app_->findChild<QAbstractButton*>(QStringLiteral("messageClose")), Qt::LeftButton);
    QVERIFY(!panel->isVisible());
    QVERIFY(again->isEnabled());
    QTest::mouseClick(again, Qt::LeftButton);
    QVERIFY(panel->isVisible());
    QVERIFY(!again->isEnabled());

    // The link: the sixth character of the third line, the field focused there.
    const QString html = MessagePanel::linked(panel->text());
    QVERIFY2(html.contains(QStringLiteral("<a href=\"place:3:6\">第 3 行第 6 列</a>")), qPrintable(html));
    auto* text = panel->findChild<QLabel*>(QStringLiteral("messageText"));
    QVERIFY(text);
    emit text->linkActivated(QStringLiteral("place:3:6"));
    QVERIFY(field_->hasFocus());
    QCOMPARE(field_->textCursor().position(), 11 + 5);
    // Escaped: a message's own text is never read as markup.
    QCOMPARE(MessagePanel::linked(QStringLiteral("<b>x</b> 第 1 行第 2 列")),
             QStringLiteral("&lt;b&gt;x&lt;/b&gt; <a href=\"place:1:2\">第 1 行第 2 列</a>"));
}

// The passage 播放 would play is shaded in the view as soon as it is selected, not only once it
// plays; a click that drops the selection drops the shade.
void EditorTest::viewShadesTheSelectionBeforePlayback() {
    auto* view = app_->findChild<ScoreView*>();
    QVERIFY(view);
    field_->setPlainText(QStringLiteral("1234567\n7654321"));
    placeCursor(2);
    QTest::keyClick(field_, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(field_, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(view->passage(), qMakePair(2, 4));
    QTest::keyClick(field_, Qt::Key_Right);
    QCOMPARE(view->passage(), qMakePair(-1, -1));
}

QTEST_MAIN(EditorTest)
#include "editor_test.moc"
