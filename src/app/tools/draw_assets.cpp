// Paints the application's images: assets/logo.png (a note on the brand blue) and
// assets/toolbar_back.png (a back arrow, drawn black: the top bar tints it). Run by
// scripts/make-assets; the PNGs it writes are committed.
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

QImage drawLogo(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size / 320.0;
    p.scale(s, s);

    // Rounded tile in the theme's blue, lighter at the top.
    QLinearGradient tile(0, 0, 0, 320);
    tile.setColorAt(0, QColor(0x42, 0xA5, 0xF5));
    tile.setColorAt(1, QColor(0x19, 0x76, 0xD2));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(8, 8, 304, 304), 68, 68);

    // Two beamed eighth notes in white.
    p.setBrush(Qt::white);
    auto head = [&](QPointF centre) {
        p.save();
        p.translate(centre);
        p.rotate(-22);
        p.drawEllipse(QPointF(0, 0), 34, 25);
        p.restore();
    };
    head(QPointF(104, 224));
    head(QPointF(212, 200));
    p.drawRect(QRectF(127, 92, 13, 132));
    p.drawRect(QRectF(235, 68, 13, 132));
    QPainterPath beam;
    beam.moveTo(127, 92);
    beam.lineTo(248, 68);
    beam.lineTo(248, 104);
    beam.lineTo(127, 128);
    beam.closeSubpath();
    p.drawPath(beam);

    // Numbered-notation digits along the bottom: the melody starts "1 1 5 5".
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(30);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(255, 255, 255, 200));
    p.drawText(QRectF(40, 262, 240, 40), Qt::AlignCenter, QStringLiteral("1  1  5  5"));
    return image;
}

QImage drawBackArrow(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = height / 24.0;
    p.scale(s, s);
    QPen pen(Qt::black, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    // A chevron and its shaft, centred in the 40 x 24 box.
    p.drawLine(QPointF(13, 12), QPointF(29, 12));
    QPainterPath chevron;
    chevron.moveTo(19, 5);
    chevron.lineTo(12, 12);
    chevron.lineTo(19, 19);
    p.drawPath(chevron);
    return image;
}

}  // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s ASSETS_DIR\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    bool ok = drawLogo(320).save(dir + QStringLiteral("/logo.png"));
    ok = drawBackArrow(80, 48).save(dir + QStringLiteral("/toolbar_back.png")) && ok;
    if (!ok) {
        std::fprintf(stderr, "cannot write the images into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
