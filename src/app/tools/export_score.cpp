// Exports a score file as the editor's "导出乐谱…" does (scripts/typeset-page uses it for the
// README's page image):  sonvaro_export_score SCORE OUT.pdf|OUT.svg|OUT.png
#include <QFile>
#include <QGuiApplication>

#include <cstdio>

#include "typeset/score_export.h"

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SCORE OUT.pdf|OUT.svg|OUT.png\n", argv[0]);
        return 1;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const QString score = QString::fromUtf8(file.readAll());
    const QString out = QString::fromLocal8Bit(argv[2]);
    const std::optional<ScoreExport::Format> format = ScoreExport::formatOf(out);
    if (!format) {
        std::fprintf(stderr, "OUT must end in .pdf, .svg or .png\n");
        return 1;
    }
    if (const std::optional<QString> failure = ScoreExport::write(score, out, *format)) {
        std::fprintf(stderr, "%s\n", failure->toUtf8().constData());
        return 2;
    }
    return 0;
}
