// The real application ended from outside (SIGTERM, as a logout or `kill` does): the recovery
// copy of unsaved text stays for the next start and the window's lock is released, so that the
// recovery folder holds no stale lock.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include "app_test_support.h"

class TerminationTest : public QObject {
    Q_OBJECT

private slots:
    void sigtermKeepsTheCopyAndReleasesTheLock();
};

void TerminationTest::sigtermKeepsTheCopyAndReleasesTheLock() {
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // A lone carriage return: the field cannot show it as it is, so the score opens as changed
    // and a recovery copy is written without any typing.
    const QString score = home.filePath(QStringLiteral("changed.sonvaro"));
    {
        QFile file(score);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("1\r2");
    }
    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        environment.insert(QString::fromLatin1(variable), home.filePath(QString::fromLatin1(variable)));
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(SONVARO_APP), {score});
    QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));

    const QDir recovery(home.filePath(QStringLiteral("XDG_DATA_HOME/Sonvaro/recovery")));
    const auto named = [&recovery](const char* pattern) {
        return recovery.entryList({QString::fromLatin1(pattern)}, QDir::Files | QDir::Hidden);
    };
    QTRY_VERIFY_WITH_TIMEOUT(named("*.json").size() == 1 && named("*.lock").size() == 1, 30000);
    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    QVERIFY(app.waitForFinished(20000));
    const QByteArray output = app.readAll();
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QVERIFY2(app.exitCode() == 128 + SIGTERM, output.constData());
    QCOMPARE(named("*.lock"), QStringList());
    QCOMPARE(named("*.json").size(), 1);  // offered at the next start
    QVERIFY2(output.contains("收到终止信号 15"), output.constData());
}

QTEST_MAIN(TerminationTest)
#include "termination_test.moc"
