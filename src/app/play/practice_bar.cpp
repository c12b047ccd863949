/*
 * Builds the pause button, three remembered check boxes and the progress bar, and connects them to
 * the controller. Each box restores its saved choice and passes it on during construction, so the
 * controller holds the settings before the user touches anything. The pause button sends
 * togglePause(), but takes its caption from the controller's signal.
 */
#include "play/practice_bar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <functional>

#include "play/playback_controller.h"
#include "play/progress_bar.h"
#include "util/app_settings.h"
#include "widgets/RoundButton.h"

namespace {
constexpr QRgb kButtonColour = 0xFF909090;

// A practice setting kept from one session to the next: the box shows what was last chosen,
// tells `apply` at once and again on every change, and stores each change.
QCheckBox* rememberedBox(const QString& text, const QString& name, const QString& tip,
                         const std::function<void(bool)>& apply, QWidget* parent) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    box->setToolTip(tip);
    // The object name is also the settings key, such as practice/countIn, so renaming a box loses
    // the choice saved under the old name.
    const QString key = QStringLiteral("practice/") + name;
    box->setChecked(AppSettings().value(key, false).toBool());
    // Called explicitly because the signal is not connected yet, and setChecked(false) on a fresh
    // box would emit nothing anyway. Connecting afterwards also avoids writing the value just read
    // back to the settings.
    apply(box->isChecked());
    // `key` and `apply` are captured by copy, since both go out of scope when this function
    // returns.
    QObject::connect(box, &QCheckBox::toggled, parent, [key, apply](bool on) {
        AppSettings().setValue(key, on);
        apply(on);
    });
    // A click leaves the focus where it is: the field's selection (the passage) stays.
    box->setFocusPolicy(Qt::TabFocus);
    return box;
}
}  // namespace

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
    // Following the signal rather than the click keeps the caption right when a failed pause is
    // undone or a playback ends while paused.
    connect(playback, &PlaybackController::pausedChanged, pause_, [this](bool paused) {
        pause_->setText(paused ? QStringLiteral("继续") : QStringLiteral("暂停"));
        pause_->update();
    });
    row->addWidget(pause_);
    row->addSpacing(16);
    // The three setters only store a flag that playedFile() reads, so a change made while
    // something plays is heard from the next play().
    auto* countIn = rememberedBox(
        QStringLiteral("预备拍"), QStringLiteral("countIn"),
        QStringLiteral("开始前先按当前速度和拍号响一小节的拍子"),
        [playback](bool on) { playback->setCountIn(on); }, this);
    auto* metronome = rememberedBox(
        QStringLiteral("节拍器"), QStringLiteral("metronome"),
        QStringLiteral("播放时每拍响一声，每小节第一拍重音"),
        [playback](bool on) { playback->setMetronome(on); }, this);
    auto* accompaniment = rememberedBox(
        QStringLiteral("伴奏"), QStringLiteral("accompaniment"),
        QStringLiteral("歌本记谱的乐曲按和弦名配上伴奏一起播放（只在播放时，导出和转换的文件不变）"),
        [playback](bool on) { playback->setAccompaniment(on); }, this);
    row->addWidget(countIn);
    row->addSpacing(8);
    row->addWidget(metronome);
    row->addSpacing(8);
    row->addWidget(accompaniment);
    row->addStretch(1);
    column->addLayout(row);

    progress_ = new ProgressBar(playback, this);
    column->addWidget(progress_);
}
