// Time from a keystroke in the score field to the typeset view repainted with it, in the real
// editor page (scripts/bench-typeset-view runs it):  sonvaro_typeset_latency [KEYS]
// For the default score and for generated scores of 1,000 and 10,000 characters it types KEYS
// digits at the end of the text, one at a time, and reports the median and the slowest time
// from sending the key to the view's next paint, and the layout's own share.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QStandardPaths>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "shell/MyApp.h"
#include "platform/app_context.h"
#include "widgets/navigator.h"
#include "engraved/score_view.h"
#include "edit/score_field.h"

namespace {

QString generated(int characters) {
    const QString block = QStringLiteral("[p:1]\n1155665 4433221\n5544332 5544332\n1155665 4433221\n"
                                         "1+2-3#4_5.6,7/ 0 [p:40]1_.2/3,,4+#5--6 7\n");
    QString score;
    while (score.size() + block.size() <= characters) score += block;
    return score + QString(characters - score.size(), QLatin1Char('1'));
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const int keys = argc > 1 ? std::max(1, atoi(argv[1])) : 30;
    AppContext context;
    context.config.platform = QStringLiteral("linux");
    MyApp window(context);
    window.resize(480, 820);
    window.navigator()->pushNamedAndRemoveAll(QStringLiteral("CodeEditWidget"));
    window.show();
    auto* field = window.findChild<ScoreField*>();
    auto* view = window.findChild<ScoreView*>();
    if (field == nullptr || view == nullptr) return 1;
    qint64 layoutMicros = 0;
    QObject::connect(view, &ScoreView::laidOut, [&](qint64 us) { layoutMicros = us; });

    std::printf("%-12s %10s %10s %12s\n", "score", "median ms", "max ms", "layout ms");
    for (const int size : {0, 1000, 10000}) {
        field->setPlainText(size == 0 ? field->toPlainText() : generated(size));
        field->setFocus();
        QTextCursor cursor = field->textCursor();
        cursor.movePosition(QTextCursor::End);
        field->setTextCursor(cursor);
        QEventLoop settle;
        QTimer::singleShot(300, &settle, &QEventLoop::quit);
        settle.exec();

        std::vector<double> times, layouts;
        for (int k = 0; k < keys; ++k) {
            bool laidOut = false, painted = false;
            QEventLoop loop;
            const auto onLayout = QObject::connect(view, &ScoreView::laidOut, [&] { laidOut = true; });
            // The first paint after the key may only move the cursor's mark on the old layout:
            // the one that counts comes after the new layout.
            const auto onPaint = QObject::connect(view, &ScoreView::painted, [&] {
                if (laidOut) {
                    painted = true;
                    loop.quit();
                }
            });
            QTimer::singleShot(5000, &loop, &QEventLoop::quit);
            QElapsedTimer timer;
            timer.start();
            QKeyEvent press(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, QStringLiteral("5"));
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_5, Qt::NoModifier, QStringLiteral("5"));
            QApplication::sendEvent(field, &press);
            QApplication::sendEvent(field, &release);
            if (!painted) loop.exec();
            QObject::disconnect(onLayout);
            QObject::disconnect(onPaint);
            times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
            layouts.push_back(static_cast<double>(layoutMicros) / 1e3);
        }
        std::printf("%-12s %10.2f %10.2f %12.2f\n",
                    size == 0 ? "default"
                              : (QString::number(size) + QStringLiteral(" chars")).toUtf8().constData(),
                    median(times), *std::max_element(times.begin(), times.end()), median(layouts));
    }
    return 0;
}
