// The About box and `sonvaro --version`: the version they show is the project's (the one the
// packages carry), and a file name that happens to read "--version" after "--" stays a file.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include "shell/about.h"

// The application's assets live in its static library; MyApp brings them in, here the test does.
static void initAssets() { Q_INIT_RESOURCE(resources); }

class AboutTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { initAssets(); }
    void versionIsAskedFor_data();
    void versionIsAskedFor();
    void boxTellsTheVersion();
};

void AboutTest::versionIsAskedFor_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("asked");
    QTest::newRow("no arguments") << QStringList{} << false;
    QTest::newRow("--version") << QStringList{"--version"} << true;
    QTest::newRow("after a file") << QStringList{"score.sonvaro", "--version"} << true;
    QTest::newRow("a file after --") << QStringList{"--", "--version"} << false;
    QTest::newRow("a score only") << QStringList{"score.sonvaro"} << false;
    QTest::newRow("not a prefix") << QStringList{"--versions"} << false;
}

void AboutTest::versionIsAskedFor() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, asked);
    std::vector<QByteArray> bytes{"sonvaro"};
    for (const QString& argument : arguments) bytes.push_back(argument.toUtf8());
    std::vector<const char*> argv;
    for (const QByteArray& argument : bytes) argv.push_back(argument.constData());
    QCOMPARE(About::asksForVersion(static_cast<int>(argv.size()), argv.data()), asked);
}

void AboutTest::boxTellsTheVersion() {
    QCOMPARE(About::versionLine(), QStringLiteral("sonvaro " SONVARO_PROJECT_VERSION));

    QWidget window;
    window.show();
    QAction* action = About::makeAction(&window);
    QCOMPARE(action->text(), QStringLiteral("关于 Sonvaro"));
    action->trigger();  // returns at once: the box is open, not run
    auto* box = window.findChild<QMessageBox*>(QStringLiteral("aboutBox"));
    QVERIFY(box != nullptr);
    QTRY_VERIFY(box->isVisible());
    QCOMPARE(box->windowTitle(), QStringLiteral("关于 Sonvaro"));
    QVERIFY2(box->text().contains(QStringLiteral("Sonvaro " SONVARO_PROJECT_VERSION)),
             qPrintable(box->text()));
    QVERIFY(!box->iconPixmap().isNull());
    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(window.findChild<QMessageBox*>(QStringLiteral("aboutBox")) == nullptr);  // deleted on close
}

QTEST_MAIN(AboutTest)
#include "about_test.moc"
