/*
 * Turns termination signals into an orderly exit on the event loop. The signal handler records the
 * number and writes a byte to a socket pair; a notifier on the other end wakes the loop, which
 * calls handle() to emit terminating() and then leave.
 */
#include "util/termination_signals.h"

#include <QCoreApplication>

#include "util/console.h"

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {
TerminationSignals* installed = nullptr;
#ifdef Q_OS_UNIX
// End 0 is read by the event loop, end 1 is written by the signal handler.
int signalPipe[2] = {-1, -1};
// A type a handler may write safely; a second signal before handle() runs replaces the first
// number.
volatile std::sig_atomic_t received = 0;

// Only what a signal handler may do: note the signal and wake the event loop.
extern "C" void onSignal(int signal) {
    received = signal;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}
#endif
}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {}

TerminationSignals* TerminationSignals::instance() { return installed; }

void TerminationSignals::install() {
    if (installed != nullptr) return;
    installed = new TerminationSignals(QCoreApplication::instance());
#ifdef Q_OS_UNIX
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        Console::line(std::string_view("终止信号处理未安装 socketpair failed"));
        return;
    }
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, installed);
    connect(notifier, &QSocketNotifier::activated, installed, [] {
        char byte = 0;
        // The byte has to be taken out, or the notifier would keep firing for the same signal.
        [[maybe_unused]] const ssize_t read = ::read(signalPipe[0], &byte, 1);
        installed->handle();
    });
    // Handlers go in last, once the sockets and the notifier exist, so onSignal() has a valid
    // descriptor to write to.
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls that can be restarted resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
#endif
}

void TerminationSignals::handle() {
#ifdef Q_OS_UNIX
    Console::line(QStringLiteral("收到终止信号 %1").arg(static_cast<int>(received)));
    emit terminating();
    // The shell's convention for death by signal: SIGTERM, 15, gives exit code 143.
    QCoreApplication::exit(128 + static_cast<int>(received));
#endif
}
