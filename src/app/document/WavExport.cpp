/*
 * Runs a WAV render in the player over its method channel and turns the answer into an Outcome for
 * the caller. start opens the progress dialog and sends "playmusic"; while that is unanswered, a
 * timer sends "position" to move the bar. cancel merely sends "stop": the end still comes with the
 * answer to "playmusic", which leads to finish, where the timer and dialog are put away and the
 * callback runs. Answers can outlive the object, so they check the shared alive flag before
 * touching a member.
 */
#include "document/WavExport.h"

#include <QProgressDialog>
#include <QWidget>

#include <memory>
#include <utility>

#include "channel/method_channel.h"
#include "channel/method_result.h"
#include "channel/standard_method_codec.h"
#include "channel/value.h"
#include "lyrabox_plugin/lyrabox_plugin.h"
#include "util/Console.h"

namespace {

using sonvaro::channel::Value;
using Error = LyraboxPlugin::Error;
using Reply = std::function<void(const Value* value, std::optional<Error> error)>;

// One call on the player's channel, the way the client makes its calls. Kept here so that the
// export speaks the render protocol ("playmusic" with "wav", "position", "stop") with whichever
// player is loaded: one that renders on a worker thread answers all three, an older one renders
// before it answers and knows neither "position" nor "stop" (no progress, nothing to cancel).
void invoke(const std::string& method, Value arguments, Reply done) {
    using namespace sonvaro::channel;
    // The three handlers below each copy report, so the Reply sits behind a shared pointer.
    // Emptying it before the call means that a second answer does nothing.
    auto finish = std::make_shared<Reply>(std::move(done));
    auto report = [finish](const Value* value, std::optional<Error> error) {
        if (*finish) std::exchange(*finish, nullptr)(value, std::move(error));
    };
    BinaryMessenger* messenger = LyraboxPlugin::messenger();
    if (messenger == nullptr) {
        // This answer comes before invoke returns, so callers must have their state in place
        // before they call.
        report(nullptr, Error{"channel-unavailable", "the host has not set up the channel \"lyrabox_plugin\""});
        return;
    }
    auto result = std::make_unique<MethodResultFunctions>(
        [report](const Value& value) { report(&value, std::nullopt); },
        [report](const std::string& code, const std::string& message, const Value*) {
            report(nullptr, Error{code, message});
        },
        [report, method] { report(nullptr, Error{"not-implemented", "the player does not know \"" + method + "\""}); });
    MethodChannel channel(messenger, LyraboxPlugin::kChannelName, &StandardMethodCodec::GetInstance());
    channel.InvokeMethod(method, std::move(arguments), std::move(result));
}

// Accepts either integer width, as the codec has both. A missing key or another type gives
// nullopt, which poll reads as 0.
std::optional<std::int64_t> number(const sonvaro::channel::ValueMap& map, const char* key) {
    const auto found = map.find(Value(key));
    if (found == map.end()) return std::nullopt;
    if (const auto* v = found->second.GetIfInt32()) return *v;
    if (const auto* v = found->second.GetIfInt64()) return *v;
    return std::nullopt;
}

// The reply is ignored because the end of the render is told by the answer to "playmusic".
void stopRender() { invoke("stop", Value(), [](const Value*, std::optional<Error>) {}); }

}  // namespace

WavExport::WavExport(QWidget* window, QObject* parent) : QObject(parent), window_(window) {
    poll_.setInterval(kPollMs);
    connect(&poll_, &QTimer::timeout, this, &WavExport::poll);
}

// The flag goes down before "stop" is sent, so an answer arriving during or after destruction
// returns early, and the caller's callback is not run.
WavExport::~WavExport() {
    *alive_ = false;
    // A render left running would go on writing a file nobody waits for.
    if (running_) stopRender();
}

// Apart from the missing channel, the cases are told apart by words in the player's message. If
// that wording changes, the failure falls through to the general text at the end.
QString WavExport::describeFailure(const std::string& code, const std::string& message) {
    const QString detail = QString::fromStdString(message);
    if (code == "channel-unavailable") return QStringLiteral("没有找到播放插件，无法导出 WAV");
    if (detail.contains(QLatin1String("SoundFont"))) {
        return QStringLiteral("没有可用的音色库（General MIDI SoundFont），无法导出 WAV。"
                              "请安装 timgm6mb-soundfont 或 fluid-soundfont-gm，或用环境变量 SONVARO_SOUNDFONT 指定一个");
    }
    if (detail.contains(QLatin1String("cannot render to WAV"))) return QStringLiteral("这个平台的播放器不能导出 WAV");
    if (detail.contains(QLatin1String("WAV file")) && detail.contains(QLatin1String("long"))) {
        return QStringLiteral("曲子太长，超出了 WAV 文件的大小上限（4 GiB）：") + detail;
    }
    return QStringLiteral("导出 WAV 失败：") + detail;
}

// Expects no render to be under way, since done_ and progress_ are overwritten.
void WavExport::start(const QString& midiPath, const QString& wavPath, Done done) {
    done_ = std::move(done);
    running_ = true;
    cancelRequested_ = false;

    progress_ = new QProgressDialog(QStringLiteral("正在导出 WAV…"), QStringLiteral("取消"), 0, kSteps, window_);
    progress_->setObjectName(QStringLiteral("wavProgress"));
    progress_->setWindowTitle(QStringLiteral("导出 WAV"));
    progress_->setWindowModality(Qt::WindowModal);
    // The dialog would otherwise reset and hide itself on reaching its maximum; here finish
    // decides when it goes.
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    progress_->setMinimumDuration(400);  // short renders finish before it would show
    progress_->setValue(0);
    connect(progress_, &QProgressDialog::canceled, this, &WavExport::cancel);

    const std::weak_ptr<bool> alive = alive_;
    sonvaro::channel::ValueMap arguments;
    arguments.emplace(Value("path"), Value(midiPath.toStdString()));
    arguments.emplace(Value("wav"), Value(wavPath.toStdString()));
    invoke("playmusic", Value(std::move(arguments)), [this, alive](const Value*, std::optional<Error> error) {
        if (alive.expired() || !*alive.lock()) return;
        Outcome outcome;
        if (error) {
            Console::line(QStringLiteral("导出 WAV 失败 %1: %2")
                              .arg(QString::fromStdString(error->code), QString::fromStdString(error->message)));
            // A cancelled render is not a failure to the user: failure stays unset, though the
            // console line above is still written.
            if (error->code == "cancelled") {
                outcome.cancelled = true;
            } else {
                outcome.failure = describeFailure(error->code, error->message);
            }
        }
        finish(outcome);
    });
    // The answer may already have come inside invoke. finish has then cleared running_, and
    // starting the timer would leave it ticking with no render.
    if (running_) poll_.start();
}

void WavExport::cancel() {
    if (!running_ || cancelRequested_) return;
    cancelRequested_ = true;
    if (progress_) progress_->setLabelText(QStringLiteral("正在取消…"));
    stopRender();
}

void WavExport::poll() {
    if (polling_ || !running_) return;  // one question at a time
    polling_ = true;
    const std::weak_ptr<bool> alive = alive_;
    invoke("position", Value(), [this, alive](const Value* value, std::optional<Error> error) {
        if (alive.expired() || !*alive.lock()) return;
        // Cleared before the early returns below, or one failed answer would block all later
        // questions.
        polling_ = false;
        if (error && error->code == "not-implemented") poll_.stop();  // a player without progress
        const sonvaro::channel::ValueMap* map = value != nullptr ? value->GetIfMap() : nullptr;
        // An answer can arrive after finish has closed the dialog.
        if (!running_ || !progress_ || map == nullptr) return;
        const auto state = map->find(Value("state"));
        const std::string* name = state != map->end() ? state->second.GetIfString() : nullptr;
        const std::int64_t tick = number(*map, "tick").value_or(0);
        const std::int64_t endTick = number(*map, "endTick").value_or(0);
        if (name != nullptr && *name == "rendering" && endTick > 0) {
            const double done = static_cast<double>(tick) / static_cast<double>(endTick);
            // Tick 250 of 1000 gives a quarter of kSteps. The cap at kSteps - 1 keeps the bar
            // short of full until the player has really answered.
            progress_->setValue(qBound(0, static_cast<int>(done * kSteps), kSteps - 1));
        }
    });
}

void WavExport::finish(const Outcome& outcome) {
    running_ = false;
    poll_.stop();
    if (progress_) {
        // Closing a QProgressDialog emits canceled, so the connection is cut first.
        progress_->disconnect(this);
        progress_->close();
        progress_->deleteLater();
        progress_ = nullptr;
    }
    // Moved to a local and called last, so the callback may call start again without its new done_
    // being overwritten.
    if (Done done = std::move(done_)) done(outcome);
}
