#pragma once

#include <QWidget>

class PlaybackController;
class ProgressBar;
class RoundButton;

// The practice controls under the playback controls: 暂停/继续 (Space, when the focus is not in
// the score field), the count-in (预备拍: one bar of clicks before the first note) and the
// metronome (节拍器: a click on every beat), and the progress bar below them. They act on a
// PlaybackController; the page only places them and gives Space to togglePause().
class PracticeBar : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal kButtonWidth = 145, kButtonHeight = 40;

    explicit PracticeBar(PlaybackController* playback, QWidget* parent = nullptr);

    ProgressBar* progressBar() const { return progress_; }
    RoundButton* pauseButton() const { return pause_; }

private:
    ProgressBar* progress_;
    RoundButton* pause_;
};
