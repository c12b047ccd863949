// Exports a score file as the editor's "导出乐谱…" does (scripts/typeset-page uses it for the
// README's page image):  sonvaro_export_score SCORE OUT.pdf|OUT.svg|OUT.png
// A .sonvaro file's song fields are on the page, as in the editor.
#include <QFile>
#include <QGuiApplication>

#include <cstdio>

#include "song/front_matter.h"
#include "export/score_export.h"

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
    QString score = QString::fromUtf8(file.readAll());
    if (score.startsWith(QChar(0xFEFF))) score.remove(0, 1);
    sonvaro::song::SongFields song;
    if (sonvaro::song::isSongFilePath(argv[1])) {
        try {
            const sonvaro::song::SongSource source = sonvaro::song::readSongSource(score.toStdU16String());
            song = source.fields;
            score = score.mid(static_cast<qsizetype>(source.bodyStart));
        } catch (const sonvaro::song::FrontMatterError& error) {
            std::fprintf(stderr, "%s:%s\n", argv[1], error.what());
            return 2;
        }
    }
    const QString out = QString::fromLocal8Bit(argv[2]);
    const std::optional<ScoreExport::Format> format = ScoreExport::formatOf(out);
    if (!format) {
        std::fprintf(stderr, "OUT must end in .pdf, .svg or .png\n");
        return 1;
    }
    if (const std::optional<QString> failure = ScoreExport::write(score, out, *format, false, song)) {
        std::fprintf(stderr, "%s\n", failure->toUtf8().constData());
        return 2;
    }
    return 0;
}
