#include "play/practice_bar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "play/playback_controller.h"
#include "play/progress_bar.h"
#include "widgets/RoundButton.h"

namespace {
constexpr QRgb kButtonColour = 0xFF909090;
}

PracticeBar::PracticeBar(PlaybackController* playback, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("practiceBar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* row = new QHBoxLayout();
    row->addStretch(1);
    pause_ = new RoundButton(
        QStringLiteral("暂停"), QColor(kButtonColour), [playback] { playback->togglePause(); }, kButtonWidth,
        kButtonHeight, this);
    pause_->setObjectName(QStringLiteral("pause"));
    pause_->setToolTip(
        QStringLiteral("暂停，再按一次从暂停处继续（F8 或 Ctrl+空格；不在输入框里时空格也可）"));
    connect(playback, &PlaybackController::pausedChanged, pause_, [this](bool paused) {
        pause_->setText(paused ? QStringLiteral("继续") : QStringLiteral("暂停"));
        pause_->update();
    });
    row->addWidget(pause_);
    row->addSpacing(16);
    auto* countIn = new QCheckBox(QStringLiteral("预备拍"), this);
    countIn->setObjectName(QStringLiteral("countIn"));
    countIn->setToolTip(QStringLiteral("开始前先按当前速度和拍号响一小节的拍子"));
    connect(countIn, &QCheckBox::toggled, playback, &PlaybackController::setCountIn);
    auto* metronome = new QCheckBox(QStringLiteral("节拍器"), this);
    metronome->setObjectName(QStringLiteral("metronome"));
    metronome->setToolTip(QStringLiteral("播放时每拍响一声，每小节第一拍重音"));
    connect(metronome, &QCheckBox::toggled, playback, &PlaybackController::setMetronome);
    // A click leaves the focus where it is: the field's selection (the passage) stays.
    for (QCheckBox* box : {countIn, metronome}) box->setFocusPolicy(Qt::TabFocus);
    row->addWidget(countIn);
    row->addSpacing(8);
    row->addWidget(metronome);
    row->addStretch(1);
    column->addLayout(row);

    progress_ = new ProgressBar(playback, this);
    column->addWidget(progress_);
}
