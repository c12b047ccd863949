// The command line that hands a program its arguments on Windows: what explorer.exe is given for
// "分享". Everywhere the expected text is checked; on Windows (under Wine in scripts/test) the
// system's own parser also reads each line back into the arguments it came from.
#include <QTest>

#include "platform/platform_services.h"

#ifdef Q_OS_WIN
#include <windows.h>
#include <shellapi.h>
#endif

class CommandLineTest : public QObject {
    Q_OBJECT

private slots:
    void quotesOnlyWhatNeedsIt_data();
    void quotesOnlyWhatNeedsIt();
};

void CommandLineTest::quotesOnlyWhatNeedsIt_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");
    const auto row = [](const char* name, QStringList arguments, const char* expected) {
        QTest::newRow(name) << arguments << QString::fromUtf8(expected);
    };
    row("plain path", {R"(/select,C:\Temp\output.mid)"}, R"(/select,C:\Temp\output.mid)");
    row("space: the switch stays outside the quotes", {R"(/select,C:\My files\output.mid)"},
        R"(/select,"C:\My files\output.mid")");
    row("Chinese and a space", {R"(/select,C:\用户\曲 谱\output.mid)"},
        R"(/select,"C:\用户\曲 谱\output.mid")");
    row("comma inside the quoted path", {R"(/select,C:\a, b\output.mid)"}, R"(/select,"C:\a, b\output.mid")");
    row("trailing backslash doubled before the closing quote", {R"(C:\my dir\)"}, R"("C:\my dir\\")");
    row("inner backslashes stay single", {R"(a\b c\d)"}, R"("a\b c\d")");
    row("quote escaped, backslashes before it doubled", {R"(say \"hi" now)"}, R"("say \\\"hi\" now")");
    row("empty argument", {QString()}, R"("")");
    row("tab", {QStringLiteral("a\tb")}, "\"a\tb\"");
    row("slash without a comma is no switch", {QStringLiteral("/x y")}, R"("/x y")");
    row("a switch is letters only", {QStringLiteral("/1,a b")}, R"("/1,a b")");
    row("several arguments", {QStringLiteral("-a"), QStringLiteral("b c"), QStringLiteral("d")},
        R"(-a "b c" d)");
    row("no arguments", {}, "");
}

void CommandLineTest::quotesOnlyWhatNeedsIt() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    const QString line = platform::windowsCommandLine(arguments);
    QCOMPARE(line, expected);
#ifdef Q_OS_WIN
    // The program name first, as CreateProcess passes it.
    const QString full = QStringLiteral("\"C:\\Windows\\explorer.exe\" ") + line;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(reinterpret_cast<LPCWSTR>(full.utf16()), &count);
    QVERIFY(argv != nullptr);
    QStringList parsed;
    for (int i = 1; i < count; ++i) parsed << QString::fromWCharArray(argv[i]);
    LocalFree(argv);
    QCOMPARE(parsed, arguments);
#endif
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "command_line_test.moc"
