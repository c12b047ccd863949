// Figures for scores as files: opening and saving a score of a given size in the editor's own
// field (a QPlainTextEdit on screen), the way the 文件 menu does it. Prints the median of RUNS.
//   score_file_figures [MEGABYTES] [RUNS]      (QT_QPA_PLATFORM=offscreen works)
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "file/score_document.h"

namespace {
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 1.0;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;

    // The default score again and again, with a Chinese comment line now and then.
    const QByteArray block(
        "[p:1]\n1155665 4433221\n5544332 5544332\n1155665 4433221\n\xE7\xAC\xAC\xE4\xBA\x8C\xE6\xAE\xB5\n");
    QByteArray bytes;
    while (bytes.size() < megabytes * 1024 * 1024) bytes += block;

    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("big.sonvaro"));
    const QString target = dir.filePath(QStringLiteral("saved.sonvaro"));
    {
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return 1;
    }

    QPlainTextEdit field;
    field.resize(480, 200);
    field.show();
    ScoreDocument document(field.document());
    std::vector<double> openMs, saveMs;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        document.open(source);
        QApplication::processEvents();  // the field lays out and paints what it shows
        openMs.push_back(clock.nsecsElapsed() / 1e6);

        clock.restart();
        document.saveAs(target);
        saveMs.push_back(clock.nsecsElapsed() / 1e6);
    }
    QFile saved(target);
    saved.open(QIODevice::ReadOnly);
    const bool same = saved.readAll() == bytes;
    std::printf("score: %lld bytes, %d runs\nopen (read, check, show): median %.1f ms\n"
                "save (encode, write beside, rename): median %.1f ms\nsaved bytes identical: %s\n",
                static_cast<long long>(bytes.size()), runs, median(openMs), median(saveMs),
                same ? "yes" : "NO");
    return same ? 0 : 1;
}
