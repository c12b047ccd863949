#pragma once

#include <QObject>

// A request from outside to end the process (SIGTERM, SIGINT, SIGHUP on Unix: a logout, `kill`,
// Ctrl+C in the terminal), turned into an orderly end on the UI thread: terminating() is
// emitted, so that state is put away (the recovery copy kept, its lock released), and then every
// event loop is left, modal dialogs included; nothing is asked. Windows has no such signals.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    // Installs the handlers once; main() calls it before the window is shown.
    static void install();
    // The installed instance, or nullptr (tests, tools).
    static TerminationSignals* instance();

signals:
    void terminating();

private:
    explicit TerminationSignals(QObject* parent);
    void handle();
};
