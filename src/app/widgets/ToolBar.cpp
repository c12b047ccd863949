/*
 * Lays out a bar 48 px high whose left end is one button that paints the tinted arrow, the
 * caption, the press ripple and the focus ring. The foreground colour is worked out in the bar's
 * constructor and handed to the button, so arrow and text match. A click travels from the button
 * to the bar's back(), which runs the given callback or else asks the enclosing Navigator to pop
 * the page.
 */
#include "widgets/ToolBar.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "widgets/navigator.h"
#include "widgets/ripple.h"

namespace {
constexpr int kHeight = 48;
constexpr int kArrowWidth = 40, kArrowHeight = 24;
constexpr int kGap = 4, kSidePadding = 8;

// The asset drawn in `colour`: only its alpha is kept.
QPixmap tinted(const QString& resource, QColor colour, qreal dpr) {
    QPixmap source(resource);
    // Sized in device pixels: at a ratio of 1.5 the 40 x 24 arrow becomes 60 x 36.
    QPixmap result(QSize(kArrowWidth, kArrowHeight) * dpr);
    result.fill(Qt::transparent);
    if (source.isNull()) return result;  // a missing asset leaves an empty space, as elsewhere
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(result.rect(), source);
    // SourceIn replaces the colour of what is already drawn but scales the fill by its alpha, so
    // the asset must be painted before the fill.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), colour);
    painter.end();
    // Set only after painting, because result.rect() above counts device pixels. From here on the
    // pixmap draws as 40 x 24 logical pixels.
    result.setDevicePixelRatio(dpr);
    return result;
}
}  // namespace

ToolBar::ToolBar(const QString& title, std::optional<bool> darkForeground, std::function<void()> onBack,
                 QWidget* parent)
    : QWidget(parent), title_(title), darkForeground_(darkForeground.value_or(true)),
      onBack_(std::move(onBack)) {
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, kSidePadding, 0);
    // foreground() reads darkForeground_, which the initialiser list has already set. The same
    // flag picks the weight: dark text is bold, white text normal.
    backArea_ = new ToolBarBackArea(title_, foreground(), darkForeground_, this);
    backArea_->setObjectName(QStringLiteral("backArea"));
    layout->addWidget(backArea_);
    // Takes up the spare width, so widgets appended later land at the right end.
    layout->addStretch(1);
    connect(backArea_, &QAbstractButton::clicked, this, &ToolBar::back);
}

void ToolBar::addTrailingWidget(QWidget* widget) {
    widget->setParent(this);
    // The cast relies on the constructor having installed a QHBoxLayout; change both together.
    static_cast<QHBoxLayout*>(layout())->addWidget(widget, 0, Qt::AlignVCenter);
}

QColor ToolBar::foreground() const { return darkForeground_ ? QColor(QRgb(0xFF202020)) : QColor(Qt::white); }

ToolBar::SystemBarStyle ToolBar::systemBarStyle() const {
    return {darkForeground_, QColor(QRgb(0xFF909090))};
}

QSize ToolBar::sizeHint() const { return {QWIDGETSIZE_MAX, kHeight}; }

void ToolBar::back() {
    if (onBack_) {
        onBack_();
    } else if (Navigator* navigator = Navigator::of(this)) {
        navigator->pop();
    }
}

ToolBarBackArea::ToolBarBackArea(const QString& title, QColor foreground, bool bold, QWidget* parent)
    : QAbstractButton(parent), foreground_(foreground) {
    setText(title);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    QFont font = this->font();
    font.setPixelSize(14);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    setFont(font);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    arrow_ = tinted(QStringLiteral(":/assets/toolbar_back.png"), foreground_, devicePixelRatioF());
    ripple_ = new Ripple(this);
}

QSize ToolBarBackArea::sizeHint() const {
    const int textWidth = QFontMetrics(font()).horizontalAdvance(text());
    // A caption 60 px wide gives 8 + 40 + 4 + 60 + 16 = 128. paintEvent() uses the same offsets,
    // so keep the two in step.
    return {kSidePadding + kArrowWidth + kGap + textWidth + kSidePadding * 2, kHeight};
}

void ToolBarBackArea::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) ripple_->start(event->position().toPoint());
    // The base class must see the press too, or clicked would not be emitted.
    QAbstractButton::mousePressEvent(event);
}

void ToolBarBackArea::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRect(QRectF(rect()));
    QColor rippleColour = foreground_;
    rippleColour.setAlpha(40);
    ripple_->paint(painter, shape, rippleColour);
    if (hasFocus()) {  // the keyboard is here (Space presses it)
        painter.setPen(QPen(QColor(QRgb(0xFF2196F3)), 2));
        // Inset by 1.5 so that the 2 px pen, which reaches 1 px to either side of the line, stays
        // inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 4, 4);
    }
    const int arrowTop = (height() - kArrowHeight) / 2;
    painter.drawPixmap(QPoint(kSidePadding, arrowTop), arrow_);
    painter.setPen(foreground_);
    painter.setFont(font());
    const QRect textRect(kSidePadding + kArrowWidth + kGap, 0, width(), height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, text());
}
