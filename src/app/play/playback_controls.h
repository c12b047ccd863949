#pragma once

#include <QWidget>

#include <functional>

class PlaybackController;

// The controls that steer a playback, below the page's own buttons: 停止 and 从光标处播放, the
// speed with its beats per minute, and 循环. They act on a PlaybackController; the page only
// places them. New controls of the playback (a pause, a progress bar) belong here.
class PlaybackControls : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal kButtonWidth = 145, kButtonHeight = 40;

    PlaybackControls(PlaybackController* playback, std::function<void()> playFromCursor,
                     QWidget* parent = nullptr);
};
