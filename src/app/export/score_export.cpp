/*
 * Turns score text into a PDF, SVG or PNG file. exportWithDialog first checks that the score
 * converts, then asks for a path and hands over to write, which lays the score out for the page,
 * builds the file's bytes in memory and only then puts them on disk. Failures inside write come
 * back as text for the user, and no value means success. The page count and the PDF both take
 * their page breaks from paginate, so they agree for the same layout.
 */
#include "export/score_export.h"

#include <QBuffer>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <filesystem>
#include <ostream>
#include <span>
#include <vector>

#include "io/output_file.h"
#include "tool/MidiCreate.h"
#include "tool/score_error.h"
#include "typeset/song_page.h"
#include "typeset/svg.h"
#include "engraved/typeset_painter.h"
#include "util/console.h"
#include "util/file_system_path.h"
#include "messages/user_messages.h"

namespace {

using sonvaro::typeset::ScoreLayout;

// A4 in points, with a margin of half an inch.
constexpr qreal kPageWidth = 595, kPageHeight = 842, kPageMargin = 36;
// 595 - 72 = 523 units across, and below 842 - 72 = 770 units down.
constexpr qreal kPrintableWidth = kPageWidth - 2 * kPageMargin;
constexpr qreal kPrintableHeight = kPageHeight - 2 * kPageMargin;
// An image larger than this (pixels on a side) is drawn at a smaller scale.
constexpr qreal kMaxImageSide = 16000;
// Pixels for each layout unit: a layout 523 units wide gives an image 1046 pixels wide.
constexpr qreal kImageScale = 2;

void writeBytes(const QString& path, const QByteArray& bytes) {
    sonvaro::writeFileAtomically(toFileSystemPath(path),
                                 std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                           static_cast<std::size_t>(bytes.size())));
}

// Where each page starts: the first row of every page and the layout's y at its top.
struct Page {
    std::size_t firstRow, endRow;
    qreal top;
    bool header;
};

// Fills pages greedily and never splits a row. With rows 100 high starting at y = 60, the seventh
// ends at 760 and fits in 770; the eighth would end at 860, so it opens page two, whose top is 760
// - 6 = 754. A layout without rows still gives one page, which carries the header.
std::vector<Page> paginate(const ScoreLayout& layout) {
    std::vector<Page> pages;
    Page page{0, 0, 0, true};
    for (std::size_t r = 0; r < layout.rows.size(); ++r) {
        const auto& row = layout.rows[r];
        const qreal bottom = row.top + row.height;
        // The second condition keeps a row taller than a page on the page it opens; without it an
        // empty page would be pushed before that row.
        if (bottom - page.top > kPrintableHeight && r > page.firstRow) {
            page.endRow = r;
            pages.push_back(page);
            // endRow is provisional here and is set when the page is closed. The 6 units above the
            // row count towards the page's height.
            page = Page{r, r, row.top - 6, false};
        }
    }
    page.endRow = layout.rows.size();
    pages.push_back(page);
    return pages;
}

// `title`: the document's own title (a PDF reader shows it in its window), the song's when it
// has one.
QByteArray pdfBytes(const ScoreLayout& layout, const std::string& title) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner block ends the painter and then the writer before bytes is returned, because
        // the PDF is completed only when painting ends.
        QPdfWriter writer(&buffer);
        writer.setTitle(title.empty() ? QStringLiteral("Sonvaro") : QString::fromStdString(title));
        writer.setCreator(QStringLiteral("Sonvaro"));
        // Set before the painter begins, so that the first page has it too. The painter's origin
        // is then the corner inside the margins, and no offset is added below.
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(kPageMargin, kPageMargin, kPageMargin, kPageMargin),
                                         QPageLayout::Point));
        QPainter painter(&writer);
        if (!painter.isActive()) throw std::runtime_error("PDF");
        // One layout unit is one point; a row wider than the page (a long bar) is shrunk to fit.
        const qreal points = writer.resolution() / 72.0;
        // A layout 1046 wide gets 0.5, and one of 523 or less stays at 1. Page breaks are still
        // reckoned at full size, so a shrunk page is shorter than the paper and never overflows
        // because of the scaling.
        const qreal fit = std::min<qreal>(1, kPrintableWidth / std::max<qreal>(1, layout.width));
        const std::vector<Page> pages = paginate(layout);
        for (std::size_t p = 0; p < pages.size(); ++p) {
            // The writer starts with its first page open, so only later pages ask for a new one.
            if (p > 0) writer.newPage();
            // scale multiplies the current transform; without save and restore the second page
            // would be scaled twice.
            painter.save();
            painter.scale(points * fit, points * fit);
            TypesetPainter::paint(painter, layout, {}, pages[p].header, pages[p].firstRow, pages[p].endRow,
                                  pages[p].top);
            painter.restore();
        }
    }
    return bytes;
}

}  // namespace

namespace ScoreExport {

// Case does not matter: "Song.PDF" is a PDF. Any other ending gives no value, and the caller has
// to choose.
std::optional<Format> formatOf(const QString& path) {
    const QString lower = path.toLower();
    if (lower.endsWith(QStringLiteral(".svg"))) return Format::Svg;
    if (lower.endsWith(QStringLiteral(".pdf"))) return Format::Pdf;
    if (lower.endsWith(QStringLiteral(".png"))) return Format::Png;
    return std::nullopt;
}

// Uses the PDF's printable width for every format, so rows break alike in all three and do not
// depend on the width of the view on screen.
ScoreLayout pageLayout(const QString& score, bool textLinesStartSystems,
                       const sonvaro::song::SongFields& song) {
    sonvaro::typeset::Options options;
    options.maxWidth = kPrintableWidth;
    options.margin = 8;
    options.textLineStartsSystem = textLinesStartSystems;
    sonvaro::typeset::applySong(song, options);
    return sonvaro::typeset::typesetScore(score.toStdU16String(), options);
}

int pageCount(const ScoreLayout& layout) { return static_cast<int>(paginate(layout).size()); }

std::optional<QString> write(const QString& score, const QString& path, Format format,
                             bool textLinesStartSystems, const sonvaro::song::SongFields& song) {
    try {
        const ScoreLayout layout = pageLayout(score, textLinesStartSystems, song);
        // Returns before anything is written, so a score error leaves an existing file at the path
        // as it was.
        if (layout.error) {
            return QStringLiteral("乐谱有错误，") + TypesetPainter::errorText(*layout.error);
        }
        switch (format) {
        case Format::Svg: {
            const std::string svg = sonvaro::typeset::toSvg(layout);
            writeBytes(path, QByteArray::fromStdString(svg));
            break;
        }
        case Format::Pdf: writeBytes(path, pdfBytes(layout, song.title)); break;
        case Format::Png: {
            const qreal side = std::max<qreal>(layout.width, layout.height);
            // A longest side of 4000 keeps the scale 2, and one of 20000 gets 16000 / 20000 = 0.8.
            // Beyond 32000 the scale falls under 0.5 and the image is refused.
            const qreal scale = std::min(kImageScale, kMaxImageSide / std::max<qreal>(1, side));
            if (scale < 0.5) return QStringLiteral("乐谱太长，无法导出为图片，请导出为 PDF 或 SVG");
            QImage image(qCeil(layout.width * scale), qCeil(layout.height * scale), QImage::Format_RGB32);
            if (image.isNull()) return QStringLiteral("内存不足，无法生成图片");
            // A new QImage holds undefined pixels, and the painter draws only marks, not a
            // background.
            image.fill(Qt::white);
            {
                // The painter has to end before the image is saved, hence the block.
                QPainter painter(&image);
                painter.scale(scale, scale);
                TypesetPainter::paintAll(painter, layout);
            }
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            // Encoding into memory first means that a failure here never touches the file.
            if (!image.save(&buffer, "PNG")) return QStringLiteral("无法生成 PNG 图片");
            writeBytes(path, bytes);
            break;
        }
        }
    } catch (const std::filesystem::filesystem_error& e) {
        Console::line(QStringLiteral("导出乐谱失败 ") + QString::fromLocal8Bit(e.what()));
        // This handler must stand before the one for std::exception, its base class, or the
        // system's error code would not be reported.
        return QStringLiteral("无法写入 %1：%2").arg(path, UserMessages::systemError(e.code()));
    } catch (const std::exception& e) {
        return QStringLiteral("导出出错（%1）").arg(QString::fromUtf8(e.what()));
    }
    return std::nullopt;
}

// Returns no value only when the user cancels the dialog; otherwise the text tells of either
// success or failure.
std::optional<QString> exportWithDialog(QWidget* parent, const QString& score, const QString& suggestedPath,
                                        bool textLinesStartSystems, const sonvaro::song::SongFields& song) {
    try {
        // A trial conversion whose bytes are discarded: it reports a score error before the user
        // is asked for a path. A stream without a buffer drops the converter's output.
        std::ostream quiet(nullptr);
        sonvaro::MidiCreate().makeTextToMidiBytes(score.toStdU16String(), quiet);
    } catch (const sonvaro::ScoreError& error) {
        return QStringLiteral("导出失败：乐谱有错误，") + UserMessages::scoreError(error);
    }
    QString filter;
    const QString path =
        QFileDialog::getSaveFileName(parent, QStringLiteral("导出乐谱"), suggestedPath,
                                     QStringLiteral("PDF (*.pdf);;SVG (*.svg);;PNG (*.png)"), &filter);
    if (path.isEmpty()) return std::nullopt;
    // A known suffix in the path wins over the chosen filter. "song.v2" with the PNG filter
    // becomes "song.v2.png", after which formatOf must find a format, so the dereference below
    // holds.
    QString target = path;
    std::optional<Format> format = formatOf(target);
    if (!format) {
        // No known suffix: the chosen filter's.
        const QString suffix = filter.startsWith(QStringLiteral("SVG"))   ? QStringLiteral(".svg")
                               : filter.startsWith(QStringLiteral("PNG")) ? QStringLiteral(".png")
                                                                          : QStringLiteral(".pdf");
        target += suffix;
        format = formatOf(target);
    }
    if (const std::optional<QString> failure = write(score, target, *format, textLinesStartSystems, song)) {
        return QStringLiteral("导出失败：") + *failure;
    }
    return QStringLiteral("乐谱已导出：") + QDir::toNativeSeparators(target);
}

}  // namespace ScoreExport
