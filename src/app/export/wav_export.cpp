/*
 * Runs one render at a time through the player plug-in's client and keeps a progress dialog in
 * step with it. start sends the request and begins polling, and poll turns the player's tick into
 * a dialog value. cancel only asks the player to stop; it is the render's own completion that
 * reports the cancellation, through finish. Completions hold a weak reference to `alive_`, so a
 * late one returns before it touches this object.
 */
#include "export/wav_export.h"

#include <QProgressDialog>
#include <QWidget>

#include "channel/method_channel.h"
#include "lyrabox_plugin/lyrabox_plugin.h"
#include "util/console.h"

WavExport::WavExport(QWidget* window, QObject* parent) : QObject(parent), window_(window) {
    poll_.setInterval(kPollMs);
    connect(&poll_, &QTimer::timeout, this, &WavExport::poll);
}

// `alive_` turns false before stop is called, so a completion run from inside stop would already
// leave this object alone. `done_` is not called on this way out.
WavExport::~WavExport() {
    *alive_ = false;
    // A render left running would go on writing a file nobody waits for.
    if (running_) LyraboxPlugin::client().stop();
}

// The code is compared first, then the player's text is searched for known phrases,
// case-sensitively. A text that matches none is passed on whole by the last line.
QString WavExport::describeFailure(const std::string& code, const std::string& message) {
    const QString detail = QString::fromStdString(message);
    if (code == sonvaro::channel::kChannelUnavailableCode)
        return QStringLiteral("没有找到播放插件，无法导出 WAV");
    if (detail.contains(QLatin1String("SoundFont"))) {
        return QStringLiteral(
            "没有可用的音色库（General MIDI SoundFont），无法导出 WAV。"
            "请安装 timgm6mb-soundfont 或 fluid-soundfont-gm，或用环境变量 SONVARO_SOUNDFONT 指定一个");
    }
    if (detail.contains(QLatin1String("cannot render to WAV")))
        return QStringLiteral("这个平台的播放器不能导出 WAV");
    // Both phrases are needed: a text with "WAV file" but without "long" is some other trouble and
    // gets the general sentence.
    if (detail.contains(QLatin1String("WAV file")) && detail.contains(QLatin1String("long"))) {
        return QStringLiteral("曲子太长，超出了 WAV 文件的大小上限（4 GiB）：") + detail;
    }
    return QStringLiteral("导出 WAV 失败：") + detail;
}

// Must not be called while a render runs, as it would overwrite that render's callback and dialog;
// isRunning tells.
void WavExport::start(const QString& midiPath, const QString& wavPath, Done done) {
    done_ = std::move(done);
    running_ = true;
    cancelRequested_ = false;

    progress_ =
        new QProgressDialog(QStringLiteral("正在导出 WAV…"), QStringLiteral("取消"), 0, kSteps, window_);
    progress_->setObjectName(QStringLiteral("wavProgress"));
    progress_->setWindowTitle(QStringLiteral("导出 WAV"));
    progress_->setWindowModality(Qt::WindowModal);
    // Without these two the dialog would hide or reset itself on reaching its maximum; finish is
    // what closes it.
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    progress_->setMinimumDuration(400);  // short renders finish before it would show
    progress_->setValue(0);
    connect(progress_, &QProgressDialog::canceled, this, &WavExport::cancel);

    const std::weak_ptr<bool> alive = alive_;
    LyraboxPlugin::client().renderWav(midiPath.toStdString(), wavPath.toStdString(),
                                      sonvaro::lyrabox_plugin::PlayOptions{0, 100, std::nullopt},
                                      [this, alive](std::optional<LyraboxPlugin::Error> error) {
                                          // An expired pointer means the object is gone, a false
                                          // flag that its destructor has begun.
                                          if (alive.expired() || !*alive.lock()) return;
                                          Outcome outcome;
                                          if (error) {
                                              Console::line(QStringLiteral("导出 WAV 失败 %1: %2")
                                                                .arg(QString::fromStdString(error->code),
                                                                     QString::fromStdString(error->message)));
                                              if (error->code == "cancelled") {
                                                  outcome.cancelled = true;
                                              } else {
                                                  outcome.failure =
                                                      describeFailure(error->code, error->message);
                                              }
                                          }
                                          finish(outcome);
                                      });
    // The completion may already have run inside renderWav; polling would then go on with no
    // render to ask about.
    if (running_) poll_.start();
}

// `running_` stays true until the render's completion arrives, and a second click changes nothing.
void WavExport::cancel() {
    if (!running_ || cancelRequested_) return;
    cancelRequested_ = true;
    if (progress_) progress_->setLabelText(QStringLiteral("正在取消…"));
    LyraboxPlugin::client().stop();
}

void WavExport::poll() {
    if (polling_ || !running_) return;  // one question at a time
    polling_ = true;
    const std::weak_ptr<bool> alive = alive_;
    LyraboxPlugin::client().position([this,
                                      alive](std::optional<sonvaro::lyrabox_plugin::PlayerPosition> position,
                                             std::optional<LyraboxPlugin::Error>) {
        if (alive.expired() || !*alive.lock()) return;
        polling_ = false;
        // The render may have ended while the question was under way, which leaves no dialog to
        // update.
        if (!running_ || !progress_ || !position) return;
        if (position->state == sonvaro::lyrabox_plugin::PlayerPosition::State::Rendering &&
            position->endTick > 0) {
            const double done = static_cast<double>(position->tick) / static_cast<double>(position->endTick);
            // Tick 480 of 1920 gives 250 of 1000 steps. The last tick is held at 999, so the bar
            // is not full before the file is complete.
            progress_->setValue(qBound(0, static_cast<int>(done * kSteps), kSteps - 1));
        }
    });
}

void WavExport::finish(const Outcome& outcome) {
    running_ = false;
    poll_.stop();
    if (progress_) {
        // Closing a QProgressDialog emits canceled; with the connection cut, this is not taken for
        // the user's wish.
        progress_->disconnect(this);
        progress_->close();
        progress_->deleteLater();
        progress_ = nullptr;
    }
    // Taken out of `done_` before the call, so a callback that starts another render does not
    // replace the function being run.
    if (Done done = std::move(done_)) done(outcome);
}
