#pragma once

#include <QWidget>

#include <cstdint>
#include <optional>

#include "play/playback_controller.h"

// Where the playback is: a bar across the page with the bars of the score marked, the part
// played filled in and the looped passage shaded, and above it the position in bars and beats
// ("第 5 小节 第 2 拍") and in time at the current speed. A click or a drag moves the playback to
// the start of the bar under the pointer (when nothing plays, playing starts there); with the
// keyboard, Left and Right move a bar and Home to the start.
class ProgressBar : public QWidget {
    Q_OBJECT

public:
    explicit ProgressBar(PlaybackController* playback, QWidget* parent = nullptr);

    // "第 B 小节 第 b 拍" for a tick of the score, bars and beats counted from 1.
    static QString barAndBeat(std::int64_t tick, const PlaybackController::Timing& timing);
    // "m:ss" of a tick of the score at `speedPercent`, "h:mm:ss" from an hour on.
    static QString clock(std::int64_t tick, const PlaybackController::Timing& timing, int speedPercent);
    // The start of the bar that holds `tick`.
    static std::int64_t barStart(std::int64_t tick, const PlaybackController::Timing& timing);

    // The text above the bar, as shown now.
    QString text() const;
    std::int64_t tick() const { return tick_; }
    // The tick a press at x (in this widget) moves to: the start of the bar under it.
    std::int64_t tickAt(int x) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRectF track() const;
    double xOf(std::int64_t tick) const;

    PlaybackController* playback_;
    std::int64_t tick_ = 0;
    bool countingIn_ = false;
    std::optional<std::int64_t> dragTo_;  // where a drag in progress would move to
};
