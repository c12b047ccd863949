// Figures of a big score in the real editor window, as a user sees them (scripts/bench-big-score
// runs it on a virtual X screen):  sonvaro_big_score_figures [MEGABYTES] [KEYS]
//
//  open:     from the open request to the first moment the window answers (a 5 ms timer ticks),
//            to the whole text in the field, and the longest stall of the event loop from the
//            request until 3 s after;
//  keystroke: from a key event sent to the field to the field's repaint with the new character
//            (the next frame on the screen), median and worst of KEYS keys typed in the middle of
//            the score;
//  view:     from the last of those keys to the typeset view painted with a layout that holds
//            it, and the longest stall of the event loop meanwhile (input is never blocked
//            longer than that).
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "shell/MyApp.h"
#include "platform/app_context.h"
#include "widgets/navigator.h"
#include "file/score_file_actions.h"
#include "shell/CodeEditWidget.h"
#include "engraved/score_view.h"
#include "edit/score_field.h"

namespace {

// Watches the event loop: a 5 ms timer whose late ticks are the stalls a user feels.
class StallWatch : public QObject {
public:
    StallWatch() {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.elapsed();
            if (first_ < 0) first_ = now;
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
    }
    void start() {
        clock_.start();
        last_ = 0;
        longest_ = 0;
        first_ = -1;
        timer_.start();
    }
    qint64 longest() const { return longest_; }
    // When the event loop first answered after start(), in ms.
    qint64 first() const { return first_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0, longest_ = 0, first_ = -1;
};

void waitFor(const std::function<bool()>& done, int timeoutMs = 60000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

void pause(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

class PaintProbe : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 5.0;
    const int keys = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;

    // The default score again and again, with a line of Chinese text now and then.
    const QByteArray block(
        "[p:1]\n1155665 4433221\n5544332 5544332\n1155665 4433221\n\xE7\xAC\xAC\xE4\xBA\x8C\xE6\xAE\xB5\n");
    QByteArray bytes;
    while (bytes.size() + block.size() <= megabytes * 1024 * 1024) bytes += block;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.sonvaro"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return 1;
    }

    AppContext context;
    context.config.platform = QStringLiteral("linux");
    MyApp window(context);
    window.resize(480, 820);
    window.navigator()->pushNamedAndRemoveAll(QStringLiteral("CodeEditWidget"));
    window.show();
    auto* field = window.findChild<ScoreField*>();
    auto* view = window.findChild<ScoreView*>();
    auto* actions = window.findChild<ScoreFileActions*>();
    if (field == nullptr || view == nullptr || actions == nullptr) return 1;
    pause(500);
    StallWatch watch;

    // Open, as the menu runs it: from an event; the window answers while the score goes in.
    QElapsedTimer clock;
    bool opened = false;
    double openMs = 0;
    QTimer::singleShot(0, [&] {
        watch.start();
        clock.start();
        opened = actions->openPath(path);
        openMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    });
    waitFor([&] { return opened; });
    if (!opened) return 1;
    const qint64 answered = watch.first();
    pause(3000);
    const qint64 stallAfterOpen = watch.longest();
    QElapsedTimer viewClock;
    viewClock.start();
    waitFor([&] { return !view->isPending() && view->score().size() == field->toPlainText().size(); });
    const double viewAfterOpen = openMs + static_cast<double>(viewClock.nsecsElapsed()) / 1e6 + 3000;

    // Keystrokes in the middle of the score, each to its repaint.
    field->setFocus();
    QTextCursor cursor = field->textCursor();
    cursor.setPosition(field->document()->characterCount() / 2);
    field->setTextCursor(cursor);
    field->centerCursor();
    pause(500);
    PaintProbe probe;
    field->viewport()->installEventFilter(&probe);
    std::vector<double> keyMs;
    watch.start();
    QElapsedTimer sinceLastKey;
    for (int k = 0; k < keys; ++k) {
        probe.painted = false;
        clock.restart();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, QStringLiteral("5"));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_5, Qt::NoModifier, QStringLiteral("5"));
        QApplication::sendEvent(field, &press);
        QApplication::sendEvent(field, &release);
        waitFor([&probe] { return probe.painted; });
        keyMs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        sinceLastKey.start();
        pause(60);  // a fast typist: about 15 keys a second
    }
    qint64 layoutMicros = 0;
    QObject::connect(view, &ScoreView::laidOut, [&layoutMicros](qint64 us) { layoutMicros = us; });
    // The view, after the last key: painted from a layout of the text with every key in it.
    const qsizetype expected = field->toPlainText().size();
    bool viewPainted = false;
    QObject::connect(view, &ScoreView::painted, [&] {
        if (view->score().size() == expected) viewPainted = true;
    });
    view->update();
    waitFor([&] { return viewPainted; });
    const double viewMs = static_cast<double>(sinceLastKey.nsecsElapsed()) / 1e6;
    const qint64 stallWhileTyping = watch.longest();

    std::printf("score: %.1f MB (%lld characters, %d lines)\n", bytes.size() / 1048576.0,
                static_cast<long long>(field->toPlainText().size()), field->document()->blockCount());
    std::printf("open: window answers after %lld ms, text in the field after %.0f ms, longest stall from the "
                "request to 3 s after: %lld ms; view drawn after about %.0f ms\n",
                static_cast<long long>(answered), openMs, static_cast<long long>(stallAfterOpen),
                viewAfterOpen);
    std::printf("keystroke to repainted field: median %.1f ms, worst %.1f ms (%d keys)\n", median(keyMs),
                *std::max_element(keyMs.begin(), keyMs.end()), keys);
    std::printf(
        "view updated %.0f ms after the last key (its conversion and layout on their thread: %.0f ms); "
        "longest stall while typing and after: %lld ms\n",
        viewMs, static_cast<double>(layoutMicros) / 1000, static_cast<long long>(stallWhileTyping));
    return 0;
}
