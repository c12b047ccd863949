// The Linux share action's real D-Bus call: a private session bus (dbus-daemon) with a stand-in
// file manager that owns org.freedesktop.FileManager1 and records what ShowItems receives.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <optional>

#include "platform/platform_services.h"

class FileManagerStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QStringList shownUris;
    QString startupId;
    int calls = 0;

public slots:
    // The arguments travel as the D-Bus types "as" and "s", so changing them changes the signature
    // that callers have to match.
    void ShowItems(const QStringList& uris, const QString& startup) {
        ++calls;
        shownUris = uris;
        startupId = startup;
    }
};

class DBusShareTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void showItemsReachesTheFileManager();
    void noFileManagerIsAnError();

private:
    QProcess daemon_;
    QString address_;
    FileManagerStandIn fileManager_;
};

void DBusShareTest::initTestCase() {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty()) QSKIP("dbus-daemon is not installed (scripts/install-deps installs it)");
    daemon_.start(program, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                            QStringLiteral("--print-address=1")});
    QVERIFY(daemon_.waitForStarted());
    // The daemon prints its address as one line on standard output; waiting for a complete line
    // keeps readLine() from returning half an address.
    QTRY_VERIFY(daemon_.canReadLine());
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    // Before anything in this process asks for the session bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());

    QDBusConnection bus = QDBusConnection::connectToBus(address_, QStringLiteral("fileManager"));
    QVERIFY(bus.isConnected());
    // The object is registered before the name is claimed, so whoever finds the service also finds
    // ShowItems. ExportAllSlots is what makes the slot callable.
    QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager_,
                               QDBusConnection::ExportAllSlots));
    QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
}

void DBusShareTest::cleanupTestCase() {
    QDBusConnection::disconnectFromBus(QStringLiteral("fileManager"));
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.terminate();
        daemon_.waitForFinished(3000);
    }
}

void DBusShareTest::showItemsReachesTheFileManager() {
    // The outer optional tells whether the callback ran, the inner one carries the error; an
    // answer with an empty inner value means success.
    std::optional<std::optional<QString>> answer;
    const QString uri = QStringLiteral("file:///home/user/.cache/Sonvaro%20x/output.mid");
    platform::defaultServices().fileManagerShowItems(
        {uri}, [&answer](std::optional<QString> error) { answer = error; });
    QTRY_VERIFY(answer.has_value());
    QCOMPARE(*answer, std::optional<QString>());
    QCOMPARE(fileManager_.calls, 1);
    QCOMPARE(fileManager_.shownUris, QStringList{uri});
    QCOMPARE(fileManager_.startupId, QString());
}

void DBusShareTest::noFileManagerIsAnError() {
    // Looks up the connection initTestCase opened under this name; it owns the service and so can
    // release it.
    QDBusConnection bus(QStringLiteral("fileManager"));
    QVERIFY(bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1")));
    std::optional<std::optional<QString>> answer;
    platform::defaultServices().fileManagerShowItems(
        {QStringLiteral("file:///tmp/output.mid")},
        [&answer](std::optional<QString> error) { answer = error; });
    QTRY_VERIFY(answer.has_value());
    QVERIFY(answer->has_value());  // the share action then opens the folder instead
}

QTEST_MAIN(DBusShareTest)
#include "dbus_test.moc"
