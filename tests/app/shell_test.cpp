// The application shell: start-up lines, the splash page and the navigator, toasts, the top bar
// and the round button.
#include <QGraphicsOpacityEffect>
#include <QHoverEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

#include "app_test_support.h"
#include "shell/MyApp.h"
#include "shell/startup.h"
#include "shell/window_place.h"
#include "util/app_settings.h"
#include "widgets/navigator.h"
#include "shell/CodeEditWidget.h"
#include "shell/LogoWidget.h"
#include "util/XUtil.h"
#include "widgets/RoundButton.h"
#include "edit/score_field.h"
#include "widgets/ToolBar.h"

// Checks the application's frame from outside: what start-up prints, how pages replace each other,
// and how toasts, the top bar, the round button and the window's place behave. The test functions
// share no members; each builds the context, application or widgets it needs, so it can run alone.
// Functions with a _data partner run once per row. Timed behaviour is checked by waiting for a
// state with QTRY macros, and elapsed time is compared only with lower bounds, so a slow machine
// does not fail those checks.
class ShellTest : public QObject {
    Q_OBJECT

private slots:
    // Test mode points QStandardPaths at separate test locations, so a run does not touch the
    // user's own files there.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void startUpRecordsThePlatform_data();
    void startUpRecordsThePlatform();
    void doubleTextIsShortestWithOneDecimal_data();
    void doubleTextIsShortestWithOneDecimal();
    void splashFadesThenEditorIsTheOnlyPage();
    void twoToastsWithinTwoSeconds();
    void toastLook();
    void toolBarForeground_data();
    void toolBarForeground();
    void toolBarBackAction();
    void roundButton();
    void windowPlaceIsKeptBetweenRuns();
};

void ShellTest::startUpRecordsThePlatform_data() {
    QTest::addColumn<int>("answer");  // 0: a name, 1: no name, 2: the query fails
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expectedPlatform");
    QTest::addColumn<QString>("expectedLine");
    QTest::newRow("windows") << 0 << "windows"
                             << "windows"
                             << "当前平台 windows";
    QTest::newRow("linux") << 0 << "linux"
                           << "linux"
                           << "当前平台 linux";
    // Having no name and failing to answer both end in the platform "web"; the console line is
    // what tells the two cases apart.
    QTest::newRow("no name") << 1 << ""
                             << "web"
                             << "当前平台 web";
    QTest::newRow("query fails") << 2 << ""
                                 << "web"
                                 << "平台检测失败 web";
}

void ShellTest::startUpRecordsThePlatform() {
    QFETCH(int, answer);
    QFETCH(QString, name);
    QFETCH(QString, expectedPlatform);
    QFETCH(QString, expectedLine);
    AppContext context;
    // The query is replaced before detectPlatform() runs, since that call is what asks it. The
    // lambda copies the row's values and acts out the three cases: a throw, an empty optional or
    // the name.
    context.services.operatingSystemName = [answer, name]() -> std::optional<QString> {
        if (answer == 2) throw std::runtime_error("no platform service");
        if (answer == 1) return std::nullopt;
        return name;
    };
    ConsoleCapture console;
    detectPlatform(context);
    QCOMPARE(context.config.platform, expectedPlatform);
    // Comparing the whole list also proves that start-up prints exactly one line, with nothing
    // extra when the query throws.
    QCOMPARE(console.lines(), QStringList{expectedLine});
}

void ShellTest::doubleTextIsShortestWithOneDecimal_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    // A whole number keeps one decimal, "1280.0" and not "1280".
    QTest::newRow("whole") << 1280.0 << "1280.0";
    QTest::newRow("zero") << 0.0 << "0.0";
    QTest::newRow("fraction") << 1280.5 << "1280.5";
    QTest::newRow("shortest round trip") << 0.1 << "0.1";
    // Sixteen digits are the fewest that read back as the same double; one digit less would give a
    // different number.
    QTest::newRow("third") << 1.0 / 3.0 << "0.3333333333333333";
}

void ShellTest::doubleTextIsShortestWithOneDecimal() {
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(XUtil::doubleText(value), text);
}

void ShellTest::splashFadesThenEditorIsTheOnlyPage() {
    ConsoleCapture console;
    QElapsedTimer clock;
    // Started before the application exists, so the measured time includes the whole splash and
    // can only be longer than it, never shorter.
    clock.start();
    AppContext context;
    MyApp app(context);
    app.resize(480, 700);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    QCOMPARE(app.windowTitle(), QStringLiteral("Sonvaro"));
    // The splash is the navigator's sole page at first, and the count is 1 again at the end: the
    // editor takes its place instead of being stacked on top.
    QCOMPARE(app.navigator()->count(), 1);
    QVERIFY(qobject_cast<LogoWidget*>(app.navigator()->topPage()));
    QTRY_VERIFY(console.has(QStringLiteral("屏幕宽度480.0")));

    // A resize during the splash rebuilds the page: a new line with the new width.
    app.resize(640, 700);
    QTRY_VERIFY(console.has(QStringLiteral("屏幕宽度640.0")));

    // Looked up only after the second width line, because the resize rebuilds the page and a label
    // found earlier would belong to the old one.
    auto* fade = app.findChild<QLabel*>(QStringLiteral("logo"));
    QVERIFY(fade);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(fade->graphicsEffect());
    QVERIFY(effect);
    // A fade, whatever the machine's load: the logo's opacity only rises, through values in
    // between, while the splash is shown.
    QList<qreal> opacities{effect->opacity()};
    // Connected before the wait below, which runs the event loop and with it the fade; the list
    // already holds the opacity at this moment as its first value.
    connect(effect, &QGraphicsOpacityEffect::opacityChanged,
            [&opacities](qreal value) { opacities << value; });

    // The 15 seconds are only a limit for a slow machine; the next line holds the real rule, that
    // the editor comes no sooner than 3 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<CodeEditWidget*>(app.navigator()->topPage()), 15000);
    QVERIFY(clock.elapsed() >= 3000);  // not before the 3 seconds
    QVERIFY(opacities.first() < 1.0);
    // Equal neighbours count as sorted, so a repeated value passes but any step back fails. A jump
    // from 0 straight to 1 would pass here too, which is why the next check asks for a value in
    // between.
    QVERIFY2(std::is_sorted(opacities.begin(), opacities.end()),
             qPrintable(QString::number(opacities.size())));
    QVERIFY(std::any_of(opacities.begin(), opacities.end(),
                        [](qreal value) { return value > 0.0 && value < 1.0; }));
    QCOMPARE(app.navigator()->count(), 1);
    // The splash page is gone for good, not merely hidden.
    QTRY_VERIFY(app.findChildren<LogoWidget*>().isEmpty());

    auto* field = app.findChild<ScoreField*>();
    QVERIFY(field);
    // The editor opens with this default score, and the closing line break is part of it.
    QCOMPARE(field->toPlainText(),
             QStringLiteral("[p:1]\n1155665 4433221\n5544332 5544332\n1155665 4433221\n"));
    QCOMPARE(field->baseOffset(), -1);
}

// Follows two toasts through their phases: Entering, Showing, Leaving, then gone from the
// overlay's list. A new toast sends the one before it away early, while its own stay is not
// shortened.
void ShellTest::twoToastsWithinTwoSeconds() {
    AppContext context;
    MyApp app(context);
    app.resize(480, 700);
    app.show();
    ToastOverlay* overlay = app.toastOverlay();

    overlay->showText(QStringLiteral("first"));
    // value(0) gives a null pointer for an empty list where an index would assert, so a missing
    // toast is reported by the check that follows.
    Toast* first = overlay->toasts().value(0);
    QVERIFY(first);
    QCOMPARE(first->phase(), Toast::Phase::Entering);
    // The second comes while the first is showing: no event is handled between this check and
    // showText(), so the first cannot leave by itself in between, however loaded the machine.
    QTRY_COMPARE(first->phase(), Toast::Phase::Showing);

    QElapsedTimer clock;
    clock.start();
    overlay->showText(QStringLiteral("second"));
    // For a moment both are listed, the older one first: the first is on its way out while the
    // second comes in.
    QCOMPARE(overlay->toasts().size(), 2);
    Toast* second = overlay->toasts().value(1);
    QCOMPARE(first->phase(), Toast::Phase::Leaving);
    QCOMPARE(second->phase(), Toast::Phase::Entering);

    // The limit of 1 second is shorter than a toast's normal stay of 2, so the first must have
    // left because of the second and not by its own timer. It is no longer listed from here on, so
    // its pointer is not used again.
    QTRY_COMPARE_WITH_TIMEOUT(overlay->toasts().size(), 1, 1000);  // the first has left
    QCOMPARE(overlay->toasts().value(0)->text(), QStringLiteral("second"));
    QTRY_COMPARE(second->phase(), Toast::Phase::Showing);
    // The second stays its full 2 seconds after coming in.
    QTRY_COMPARE_WITH_TIMEOUT(second->phase(), Toast::Phase::Leaving, 4000);
    // The clock started just before the second toast was shown, so its way in and its full stay
    // must both fit into the time measured. The 20 ms allow for timers that fire slightly early.
    QVERIFY2(clock.elapsed() >= Toast::kAnimationMs + Toast::kShowMs - 20,
             qPrintable(QString::number(clock.elapsed())));
    QTRY_VERIFY_WITH_TIMEOUT(overlay->toasts().isEmpty(), 2000);
}

void ShellTest::toastLook() {
    AppContext context;
    MyApp app(context);
    app.resize(500, 800);
    app.show();
    // Long enough to need several lines in a 500 pixel window, which the width and height checks
    // below depend on.
    const QString longText = QStringLiteral("转换失败：第 12 行第 40 列：note number 132 is outside 0-127, "
                                            "and this message goes on to wrap");
    app.toastOverlay()->showText(longText);
    Toast* toast = app.toastOverlay()->toasts().value(0);
    // Measured only after the toast has come in, so that the checks see its final place.
    QTRY_COMPARE(toast->phase(), Toast::Phase::Showing);
    // At most six tenths of the window's width: 300 of 500 pixels.
    QVERIFY(toast->width() <= 500 * 6 / 10);
    QVERIFY(toast->height() > 40);  // wrapped onto more than one line
    // QRect works out its centre in whole pixels, so the middle of the window, 250, may be missed
    // by one.
    QVERIFY(qAbs(toast->geometry().center().x() - 250) <= 1);
    // The toast sits nine tenths of the way down the free height. One that is 100 pixels high
    // leaves 700 free and starts at y = 630.
    QCOMPARE(toast->y(), qRound((800 - toast->height()) * 0.9));
    auto* label = toast->findChild<QLabel*>(QStringLiteral("toastText"));
    QCOMPARE(label->font().pixelSize(), 17);
    QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::white));
    // Input passes through to the page underneath.
    QVERIFY(app.toastOverlay()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

void ShellTest::toolBarForeground_data() {
    QTest::addColumn<int>("given");  // -1 not given, 0 false, 1 true
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QColor>("foreground");
    QTest::addColumn<int>("weight");
    // A bar that is not told its foreground must look just like one told to be dark, so this row
    // expects the same values as the next.
    QTest::newRow("not given") << -1 << true << QColor(QRgb(0xFF202020)) << int(QFont::Bold);
    QTest::newRow("dark") << 1 << true << QColor(QRgb(0xFF202020)) << int(QFont::Bold);
    QTest::newRow("light") << 0 << false << QColor(Qt::white) << int(QFont::Normal);
}

void ShellTest::toolBarForeground() {
    QFETCH(int, given);
    QFETCH(bool, dark);
    QFETCH(QColor, foreground);
    QFETCH(int, weight);
    // Three cases have to reach the constructor: -1 becomes an empty optional, 0 false and 1 true.
    // Passing a plain bool would lose the difference between "not given" and "light".
    const std::optional<bool> darkForeground = given < 0 ? std::nullopt : std::optional<bool>(given == 1);
    ToolBar bar(QStringLiteral("Sonvaro - Kestrin 制作"), darkForeground);
    QCOMPARE(bar.darkForeground(), dark);
    QCOMPARE(bar.foreground(), foreground);
    // The system bar's icons follow the title's darkness, while the navigation bar's colour is the
    // same in all three rows.
    QCOMPARE(bar.systemBarStyle().darkIcons, dark);
    QCOMPARE(bar.systemBarStyle().navigationBarColour, QColor(QRgb(0xFF909090)));
    QCOMPARE(int(bar.backArea()->font().weight()), weight);
    QCOMPARE(bar.backArea()->font().pixelSize(), 14);
    QCOMPARE(bar.sizeHint().height(), 48);
}

void ShellTest::toolBarBackAction() {
    // Without onBack the bar closes the current page.
    {
        auto* under = new QWidget;
        // The page passed here lies at the bottom; the one added below goes on top of it, and
        // closing that must bring this one back.
        Navigator navigator({}, under);
        auto* top = new QWidget;
        auto* layout = new QVBoxLayout(top);
        auto* bar = new ToolBar(QStringLiteral("t"));
        layout->addWidget(bar);
        navigator.addWidget(top);
        navigator.setCurrentWidget(top);
        // The navigator is sized and shown first, so that the layout gives the bar a real area to
        // click in.
        navigator.resize(400, 300);
        navigator.show();
        // The bar was never handed the navigator, so it has to find the one its page belongs to by
        // itself. The count is read at once, which means that the page must be gone before the
        // click returns.
        QTest::mouseClick(bar->backArea(), Qt::LeftButton);
        QCOMPARE(navigator.count(), 1);
        QCOMPARE(navigator.topPage(), under);
    }
    // With onBack only onBack runs; a press on the empty right part does nothing.
    {
        auto* page = new QWidget;
        Navigator navigator({}, page);
        auto* layout = new QVBoxLayout(page);
        int backs = 0;
        auto* bar = new ToolBar(QStringLiteral("t"), std::nullopt, [&backs] { ++backs; });
        layout->addWidget(bar);
        navigator.resize(400, 300);
        navigator.show();
        // Ten pixels from the right edge and half way down the 48 pixel bar: inside the bar but
        // outside the back area.
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() - 10, 24));
        QCOMPARE(backs, 0);
        QTest::mouseClick(bar->backArea(), Qt::LeftButton);
        QCOMPARE(backs, 1);
        // The page stays although its back area was pressed: a given onBack replaces the closing
        // and does not merely come before it.
        QCOMPARE(navigator.count(), 1);
    }
}

void ShellTest::roundButton() {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new QLineEdit(&window);
    int presses = 0;
    auto* enabled = new RoundButton(
        QStringLiteral("转换"), QColor(QRgb(0xFF909090)), [&presses] { ++presses; }, 300, 40, &window);
    // No callback is what disables a button; nothing else here switches it off.
    auto* disabled =
        new RoundButton(QStringLiteral("off"), QColor(QRgb(0xFF909090)), nullptr, 300, 40, &window);
    layout->addWidget(edit);
    layout->addWidget(enabled);
    layout->addWidget(disabled);
    window.show();
    window.activateWindow();
    // Keyboard focus exists only in the active window, so without this wait the focus checks could
    // fail for no fault of the button.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    QVERIFY(edit->hasFocus());

    QCOMPARE(enabled->size(), QSize(300, 40));
    QCOMPARE(enabled->fillColour(), QColor(QRgb(0xFF909090)));
    QCOMPARE(enabled->labelColour(), QColor(Qt::white));
    QTest::mouseClick(enabled, Qt::LeftButton);
    QCOMPARE(presses, 1);
    QVERIFY(edit->hasFocus());  // a press on a button leaves the focus where it was

    QVERIFY(!disabled->isEnabled());
    // The disabled button was given the same grey as the other one, yet must show its own pale
    // fill and label colour.
    QCOMPARE(disabled->fillColour(), QColor(QRgb(0xFFF3F4F8)));
    QCOMPARE(disabled->labelColour(), QColor(QRgb(0xFF999999)));
    QTest::mouseClick(disabled, Qt::LeftButton);
    // Still the single press from before: a click on the disabled button runs nothing and does not
    // reach its neighbour.
    QCOMPARE(presses, 1);

    QCOMPARE(enabled->elevation(), 0.0);
    // Hover events are made by hand and sent straight to the button, so the result does not depend
    // on where the real pointer is. The elevation may take time to go from 0 to 4 and back, hence
    // the waits.
    QHoverEvent enter(QEvent::HoverEnter, QPointF(5, 5), QPointF(5, 5), QPointF(-1, -1));
    QApplication::sendEvent(enabled, &enter);
    QTRY_COMPARE(enabled->elevation(), 4.0);
    QHoverEvent leave(QEvent::HoverLeave, QPointF(-1, -1), QPointF(-1, -1), QPointF(5, 5));
    QApplication::sendEvent(enabled, &leave);
    QTRY_COMPARE(enabled->elevation(), 0.0);
}

// The window closed at one size and place opens there next time; with nothing kept, the caller
// chooses.
void ShellTest::windowPlaceIsKeptBetweenRuns() {
    QTemporaryDir settings;
    QVERIFY(settings.isValid());
    // Has to come before the settings are first opened here, since setPath() affects only
    // QSettings objects made after it. The clear() that follows makes sure that nothing is kept at
    // the start.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    AppSettings().clear();
    QRect left;
    {
        QWidget window;
        // With nothing kept, restore() answers false, which tells the caller to choose a place
        // itself.
        QVERIFY(!WindowPlace::restore(window));
        // keep() is called before the window has its size, so it must follow the window and store
        // what it has later, not what it has now.
        WindowPlace::keep(window);
        window.setGeometry(60, 50, 700, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Read back from the window and not taken from the numbers above, because a window manager
        // may put it elsewhere or resize it.
        left = window.geometry();
        window.close();
    }
    QWidget again;
    QVERIFY(WindowPlace::restore(again));
    // The new window has not been shown yet, so its geometry can only come from what the first one
    // left behind.
    QCOMPARE(again.geometry(), left);
    AppSettings().clear();
}

QTEST_MAIN(ShellTest)
#include "shell_test.moc"
