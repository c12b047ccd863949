/*
 * Shows the logo on a page of its own, fading in, and then opens the "CodeEditWidget" route.
 * LogoWidget is a frame without margins around a LogoState, which does the work. Its constructor
 * builds the content, starts the animation on the logo's opacity effect and arms a one-shot timer
 * whose callback navigates on.
 */
#include "shell/LogoWidget.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "shell/start_state.h"
#include "util/console.h"
#include "util/XUtil.h"

namespace {

constexpr int kFadeMs = 3000;
constexpr int kLogoSize = 160;

class LogoState : public StartState {
public:
    explicit LogoState(QWidget* parent) : StartState(parent) {
        // Has to come first: build() calls buildWidget(), which creates the effect in opacity_
        // that the animation takes as its target.
        build();
        fadeController_ = new QPropertyAnimation(opacity_, "opacity", this);
        fadeController_->setDuration(kFadeMs);
        fadeController_->setStartValue(0.0);
        fadeController_->setEndValue(1.0);
        fadeController_->start();
        // Independent of the fade: the page is replaced when the wait ends.
        QTimer::singleShot(kFadeMs, Qt::PreciseTimer, this, &LogoState::onLoading);
    }

protected:
    QWidget* buildWidget() override {
        auto* content = new QWidget(this);
        auto* layout = new QVBoxLayout(content);
        auto* logo = new QLabel(content);
        logo->setObjectName(QStringLiteral("logo"));
        logo->setFixedSize(kLogoSize, kLogoSize);
        QPixmap pixmap(QStringLiteral(":/assets/logo.png"));
        if (!pixmap.isNull()) {
            const qreal dpr = devicePixelRatioF();
            // Scaled to device pixels, then tagged with the ratio so that it stays sharp: at a
            // ratio of 2 the picture is fitted into 320 x 320 pixels and still takes up 160 x 160
            // logical ones.
            pixmap = pixmap.scaled(QSize(kLogoSize, kLogoSize) * dpr, Qt::KeepAspectRatio,
                                   Qt::SmoothTransformation);
            pixmap.setDevicePixelRatio(dpr);
            logo->setPixmap(pixmap);
        }
        logo->setAlignment(Qt::AlignCenter);
        opacity_ = new QGraphicsOpacityEffect(logo);
        opacity_->setOpacity(0.0);
        logo->setGraphicsEffect(opacity_);
        layout->addWidget(logo, 0, Qt::AlignCenter);
        return content;
    }

    // A resize is a rebuild: the page reports the width it is now laid out for.
    void resizeEvent(QResizeEvent* event) override {
        StartState::resizeEvent(event);
        Console::line(QStringLiteral("屏幕宽度") + XUtil::doubleText(XUtil::getScreenWidget(this)));
    }

private:
    // The timer has this object as its context, so a page destroyed before the 3000 ms are over is
    // not called back.
    void onLoading() {
        guarded(QStringLiteral("页面跳转失败"),
                [this] { navigationNameTo(QStringLiteral("CodeEditWidget")); });
    }

    QGraphicsOpacityEffect* opacity_ = nullptr;
    QPropertyAnimation* fadeController_ = nullptr;
};

}  // namespace

LogoWidget::LogoWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("LogoWidget"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new LogoState(this));
}
