/*
 * Lays out the stop and play-from-cursor buttons above a row with speed, beats per minute and
 * loop, and wires them to the controller. Changes in the spin box and the check box go straight to
 * its setters, while its tempo, playing and timing signals flow back to recompute the label. The
 * widget keeps no playback state of its own, and the controller pointer is captured unguarded, so
 * it must outlive the buttons' use.
 */
#include "play/playback_controls.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include "play/playback_controller.h"
#include "widgets/RoundButton.h"

namespace {
constexpr QRgb kButtonColour = 0xFF909090;
}

PlaybackControls::PlaybackControls(PlaybackController* playback, std::function<void()> playFromCursor,
                                   QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("playbackControls"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* row = new QHBoxLayout();
    row->addStretch(1);
    row->addWidget(new RoundButton(
        QStringLiteral("停止"), QColor(kButtonColour), [playback] { playback->stop(); }, kButtonWidth,
        kButtonHeight, this));
    row->addSpacing(10);
    row->addWidget(new RoundButton(QStringLiteral("从光标处播放"), QColor(kButtonColour),
                                   std::move(playFromCursor), kButtonWidth, kButtonHeight, this));
    row->addStretch(1);
    column->addLayout(row);

    // Speed and loop on a row of their own: beside the two buttons they would widen the page
    // past the window's 480 px.
    row = new QHBoxLayout();
    row->addStretch(1);
    auto* speed = new QSpinBox(this);
    speed->setObjectName(QStringLiteral("speed"));
    speed->setRange(PlaybackController::kMinSpeed, PlaybackController::kMaxSpeed);
    speed->setSingleStep(25);
    // Set before valueChanged is connected, so building the widget does not call setSpeed().
    speed->setValue(playback->speed());
    speed->setPrefix(QStringLiteral("速度 "));
    speed->setSuffix(QStringLiteral(" %"));
    speed->setToolTip(QStringLiteral("播放速度（25%～400%），只改变听到的快慢，不改变文件"));
    auto* bpm = new QLabel(this);
    bpm->setObjectName(QStringLiteral("bpm"));
    // Reads the tempo on each call, because the controller switches between the file's own and the
    // song's. At 500000 microseconds per beat, 50 percent shows 60.
    const auto showBpm = [bpm, playback](int percent) {
        bpm->setText(
            QStringLiteral("每分钟 %1 拍")
                .arg(PlaybackController::beatsPerMinute(percent, playback->shownMicrosecondsPerBeat())));
    };
    showBpm(speed->value());
    // The song's tempo, or while a file plays its own (a tempo changed meanwhile is not heard).
    const auto refresh = [speed, showBpm] { showBpm(speed->value()); };
    // The label is the context object, so these connections end with it and the lambda cannot
    // touch a deleted label.
    connect(playback, &PlaybackController::baseTempoChanged, bpm, refresh);
    connect(playback, &PlaybackController::playingChanged, bpm, refresh);
    connect(playback, &PlaybackController::timingChanged, bpm, refresh);
    // The label is updated directly because setSpeed() emits no signal that would refresh it.
    connect(speed, &QSpinBox::valueChanged, playback, [playback, showBpm](int percent) {
        showBpm(percent);
        playback->setSpeed(percent);
    });
    auto* loop = new QCheckBox(QStringLiteral("循环"), this);
    loop->setObjectName(QStringLiteral("loop"));
    loop->setToolTip(QStringLiteral("播完后从头再播；选中了一段时循环那一段"));
    loop->setFocusPolicy(Qt::TabFocus);  // a click keeps the field's selection, the passage to loop
    connect(loop, &QCheckBox::toggled, playback, &PlaybackController::setLoop);
    row->addWidget(speed);
    row->addSpacing(8);
    row->addWidget(bpm);
    row->addSpacing(16);
    row->addWidget(loop);
    row->addStretch(1);
    column->addLayout(row);
    // The keys, told where the controls are.
    const QString keys = QStringLiteral("F5 转换并播放　F6 试听当前行　F7 从光标处播放　Esc 停止");
    // Appends to the tooltips set above, so it has to come after them.
    for (QWidget* control : std::initializer_list<QWidget*>{speed, loop})
        control->setToolTip(control->toolTip() + QLatin1Char('\n') + keys);
}
