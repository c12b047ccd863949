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
#include <QTest>
#include <QTextCursor>
#include <QTimer>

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

private:
    void openEditor();
    void placeCursor(int position);
    void installPlayer();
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
    click(QStringLiteral("分享"));  // none answers: open the folder
    QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(cache())});
    QVERIFY(toastTexts(app_.get()).isEmpty());

    openSucceeds = false;
    click(QStringLiteral("分享"));  // nothing at all: the user is told where the file is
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

// Field and view take the window's room, side by side from 900 px on, and the buttons stay where
// they are whatever the score's length.
// The practice controls on the page, against a player that plays until told otherwise: a
// selection in the field, or a drag across notes in the typeset view, is the passage asked for
// and shaded in the view; Space pauses and resumes when the focus is not in the field (where it
// is a rest) and the 暂停 button reads 继续 meanwhile; a click or a drag on the progress bar seeks
// to the start of the bar under the pointer.
void EditorTest::practiceControlsSteerThePlayer() {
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

QTEST_MAIN(EditorTest)
#include "editor_test.moc"
