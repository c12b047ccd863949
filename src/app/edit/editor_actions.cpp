/*
 * Turns the score into output.mid and passes the result on to playback or a toast. convert,
 * convertAndPlay and playFromCursor go through convertAllThen, which converts short scores on the
 * spot with convertInto and sends long ones to a one-thread pool, whose result returns to the UI
 * thread in convertedInBackground. Either way setConverted runs before the follow-up step, so the
 * playback has the timeline when it starts. play and share take the file as it stands, while
 * previewCurrentLine writes a single line to the same path.
 */
#include "edit/editor_actions.h"

#include <QFileInfo>
#include <QPointer>

#include <QCoreApplication>

#include <algorithm>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "platform/app_context.h"
#include "edit/line_end_offsets.h"
#include "file/score_document.h"
#include "edit/share_action.h"
#include "edit/current_line.h"
#include "play/playback_controller.h"
#include "score/songbook_midi.h"
#include "song/song_midi.h"
#include "song_sheet/song_info.h"
#include "tool/score_error.h"
#include "tool/score_timeline.h"
#include "util/console.h"
#include "util/file_system_path.h"
#include "play/PlayUtil.h"
#include "messages/user_messages.h"

namespace {
bool onPhone(const QString& platform) {
    return platform == QLatin1String("android") || platform == QLatin1String("ios");
}

// A songbook song's conversion with its chord names played, for the practice playback only:
// made from the same text and fields when first asked for, then kept (the text let go). The
// template's notation has no chord names, so nothing to add.
PlaybackController::Accompanied accompaniedOf(std::u16string_view score,
                                              const sonvaro::song::SongFields& fields) {
    if (fields.notation != sonvaro::song::Notation::Songbook) return {};
    struct Source {
        std::mutex lock;
        std::u16string text;
        sonvaro::song::SongFields fields;
        std::optional<std::vector<std::uint8_t>> bytes;
    };
    // Copies of the returned function share this one Source, so bytes made through one copy serve
    // the others too.
    auto source = std::make_shared<Source>();
    source->text = std::u16string(score);
    source->fields = fields;
    return [source] {
        // The first call may come from the converter thread and a later one from elsewhere.
        // Holding the lock through the conversion makes a second caller wait instead of converting
        // again.
        const std::lock_guard<std::mutex> hold(source->lock);
        if (!source->bytes) {
            const sonvaro::MidiBytes midi =
                sonvaro::score::convertSongbook(source->text, source->fields, {.accompaniment = true});
            // The text is let go only once the bytes are stored. If the conversion throws, both
            // stay as they were and the next call tries again.
            source->bytes.emplace(midi.bytes.begin(), midi.bytes.end());
            source->text = {};
        }
        return *source->bytes;
    };
}
}  // namespace

// What a conversion on the background thread ends with.
struct EditorActions::Converted {
    QString path;
    std::string log;  // the converter's console lines, written out on the UI thread
    sonvaro::ScoreTimeline timeline;
    PlaybackController::Accompanied accompanied;
    // At most one of scoreError and fileError is set. With neither, a non-empty detail marks any
    // other failure, and an empty one means success.
    std::optional<sonvaro::ScoreError> scoreError;
    std::optional<std::error_code> fileError;
    QString detail;  // the technical words of a failure
};

EditorActions::EditorActions(AppContext& context, ScoreDocument* document, Cursor cursor, ActionReport report,
                             QObject* parent)
    : QObject(parent), context_(context), document_(document), cursor_(std::move(cursor)),
      report_(std::move(report)), playback_(new PlaybackController(this)),
      share_(new ShareAction(context, report_, this)), converter_(std::make_unique<QThreadPool>()) {
    // With one thread, queued conversions run in the order asked for and no two of them write
    // output.mid at once.
    converter_->setMaxThreadCount(1);
    connect(playback_, &PlaybackController::failed, this, &EditorActions::playbackFailed);
}

// Waits for running and queued conversions. Results they have already posted to the UI thread then
// find their QPointer null and are dropped.
EditorActions::~EditorActions() { converter_->waitForDone(); }

// Throws while the folder is unset, so the actions here call it inside report_.guarded.
QString EditorActions::outputPath() const {
    if (!context_.config.cacheDir) throw std::runtime_error("缓存目录还没有准备好，请稍后再试");
    return context_.config.cacheDir->path() + QStringLiteral("/output.mid");
}

// Runs on the UI thread. offset and length count UTF-16 units of the conversion text, and offset
// must not lie past its end, or substr throws.
void EditorActions::convertInto(const QString& path, const std::u16string& text, std::size_t offset,
                                std::size_t length) {
    const std::u16string_view score = std::u16string_view(text).substr(offset, length);
    // The song's key, metre and tempo apply to a part too; its words start with the whole song.
    sonvaro::song::SongFields fields = document_->song()->fields();
    if (offset != 0 || length != text.size()) fields.lyrics.clear();
    try {
        sonvaro::ScoreTimeline timeline;
        sonvaro::score::writeNotatedSongMidi(score, fields, toFileSystemPath(path), Console::stream(),
                                             &timeline);
        timeline.dropCarriageReturns(score);  // the playback's positions are the field's
        // The timeline has just lost its carriage returns, so the part's offset is carried over to
        // the field's text as well; the two must count in the same text.
        playback_->setConverted(path, timeline, static_cast<int>(LineEndOffsets::toEditor(text, offset)),
                                accompaniedOf(score, fields));
    } catch (const sonvaro::ScoreError& error) {
        // A part that starts at 0 already has the positions of the whole text. Otherwise they are
        // shifted: index 5 in a part starting at 40 is reported at 45.
        if (offset == 0) throw;
        throw error.movedTo(text, offset + error.index());
    }
}

void EditorActions::runConversion(const QString& prefix, const std::function<void()>& action) {
    try {
        action();
    } catch (const sonvaro::ScoreError& error) {
        report_.failure(prefix, UserMessages::scoreError(error), QString::fromStdString(error.what()));
    } catch (const std::filesystem::filesystem_error& error) {
        report_.failure(prefix,
                        QStringLiteral("无法写入输出文件：") + UserMessages::systemError(error.code()),
                        QString::fromLocal8Bit(error.what()));
    }
}

void EditorActions::convertAllThen(const QString& prefix,
                                   const std::function<void(const QString& path)>& then) {
    report_.guarded(prefix, [&] {
        // Taken before any work is queued, so a folder that is not ready is told at once.
        const QString path = outputPath();
        const QString score = document_->conversionText();
        // The size is in UTF-16 units: 199,999 converts here, 200,000 goes to the converter
        // thread.
        if (score.size() < kBackgroundChars) {
            runConversion(prefix, [&] {
                const std::u16string text = score.toStdU16String();
                convertInto(path, text, 0, text.size());
                // Reached only if convertInto did not throw, so a failed conversion is never
                // followed by playback or a success toast.
                then(path);
            });
            return;
        }
        // A big score: the window answers while it converts; the outcome is told when it is in.
        QPointer<EditorActions> self(this);
        // Read here because the job must not touch playback_, which belongs to the UI thread.
        const bool accompanied = playback_->accompaniment();
        // The job works on its own copies of the text, fields and path, so later edits do not
        // reach it. It carries self along without using it.
        converter_->start(
            [self, score, fields = document_->song()->fields(), path, prefix, then, accompanied] {
                auto outcome = std::make_shared<Converted>();
                outcome->path = path;
                std::ostringstream log;
                try {
                    const std::u16string text = score.toStdU16String();
                    sonvaro::score::writeNotatedSongMidi(text, fields, toFileSystemPath(path), log,
                                                         &outcome->timeline);
                    outcome->timeline.dropCarriageReturns(text);  // the playback's positions are the field's
                    outcome->accompanied = accompaniedOf(text, fields);
                    // Made here while the box is checked: a big song's is not made on the UI thread.
                    try {
                        // Called for its side effect: the bytes stay in the shared Source for the
                        // copy that the playback receives. The function is empty for a notation
                        // other than Songbook.
                        if (accompanied && outcome->accompanied) outcome->accompanied();
                    } catch (const std::exception&) {
                        // Told when it is played: the conversion itself stands.
                    }
                } catch (const sonvaro::ScoreError& error) {
                    outcome->scoreError = error;
                    outcome->detail = QString::fromStdString(error.what());
                } catch (const std::filesystem::filesystem_error& error) {
                    outcome->fileError = error.code();
                    outcome->detail = QString::fromLocal8Bit(error.what());
                } catch (const std::exception& error) {
                    // Catches the remaining standard exceptions, since one that escaped a pool
                    // thread would end the process. This handler must follow the filesystem_error
                    // one, whose type derives from std::exception.
                    outcome->detail = QString::fromLocal8Bit(error.what());
                }
                outcome->log = log.str();
                // Posted to qApp, which outlives the page's objects, and not to self, which may be
                // gone. self is tested on the UI thread, where it is also destroyed, so it cannot
                // vanish between the test and the call.
                QMetaObject::invokeMethod(
                    qApp,
                    [self, outcome, prefix, then] {
                        if (self) self->convertedInBackground(*outcome, prefix, then);
                    },
                    Qt::QueuedConnection);
            });
    });
}

void EditorActions::convertedInBackground(const Converted& outcome, const QString& prefix,
                                          const std::function<void(const QString& path)>& then) {
    report_.guarded(prefix, [&] {
        // Written before the outcome is told, so the converter's lines come ahead of any failure
        // line.
        Console::stream() << outcome.log;
        if (outcome.scoreError) {
            report_.failure(prefix, UserMessages::scoreError(*outcome.scoreError), outcome.detail);
        } else if (outcome.fileError) {
            report_.failure(
                prefix, QStringLiteral("无法写入输出文件：") + UserMessages::systemError(*outcome.fileError),
                outcome.detail);
        } else if (!outcome.detail.isEmpty()) {
            // Thrown again so that report_.guarded ends it the same way as an unexpected error in
            // a short conversion.
            throw std::runtime_error(outcome.detail.toStdString());
        } else {
            // The offset is 0 because the background path converts the whole score, never a part.
            playback_->setConverted(outcome.path, outcome.timeline, 0, outcome.accompanied);
            then(outcome.path);
        }
    });
}

void EditorActions::convert() {
    convertAllThen(QStringLiteral("转换失败"),
                   [this](const QString&) { report_.toast(QStringLiteral("转换成功，保存在缓存目录下")); });
}

void EditorActions::convertAndPlay() {
    convertAllThen(QStringLiteral("播放失败"), [this](const QString& path) { startPlayback(path); });
}

// Converts nothing: it plays what the last conversion left in output.mid, which after a preview is
// a single line.
void EditorActions::play() {
    report_.guarded(QStringLiteral("播放失败"), [this] { startPlayback(outputPath()); });
}

void EditorActions::previewCurrentLine() {
    const QString failure = QStringLiteral("试听当前行失败");
    report_.guarded(failure, [this, failure] {
        const std::u16string text = document_->conversionText().toStdU16String();
        const int cursor = cursor_();
        // The cursor counts in the field's text and the range in the conversion text, hence
        // toFile. A missing cursor (-1) is kept away from that mapping.
        const std::optional<LineRange> range =
            cursor < 0 ? std::nullopt
                       : currentLineRange(text, static_cast<int>(LineEndOffsets::toFile(text, cursor)));
        if (!range) {
            report_.failure(failure, QStringLiteral("请先把光标放在要试听的那一行"));
            return;
        }
        Console::line(QStringLiteral("start = %1 end=%2").arg(range->start).arg(range->end));
        runConversion(failure, [&] {
            const QString path = outputPath();
            // Converted on the UI thread however big the score is, since just one line goes to the
            // converter.
            convertInto(path, text, static_cast<std::size_t>(range->start),
                        static_cast<std::size_t>(range->end - range->start));
            startPlayback(path);
        });
    });
}

// Converts the whole score and starts at the note under the cursor: a seek in the player, so the
// instrument set before the cursor still applies.
void EditorActions::playFromCursor() {
    const QString failure = QStringLiteral("从光标处播放失败");
    // Read when the action is asked for. A big score may finish much later, and playback still
    // starts where the cursor was then.
    const int cursor = cursor_();
    if (cursor < 0) {
        report_.failure(failure, QStringLiteral("请先把光标放在要开始播放的地方"));
        return;
    }
    convertAllThen(failure, [this, cursor](const QString& path) {
        // tickAtCursor relies on the timeline that setConverted has just stored, so it is asked
        // here and not before the conversion. With no tick for the cursor, playback starts from
        // the beginning.
        startPlayback(path, playback_->tickAtCursor(cursor).value_or(0));
    });
}

void EditorActions::stop() { playback_->stop(); }

void EditorActions::share() {
    report_.guarded(QStringLiteral("分享失败"), [this] {
        const QString path = outputPath();
        // Sharing does not convert, so without an earlier conversion there is nothing to send.
        if (!QFileInfo::exists(path)) {
            Console::line(QStringLiteral("分享失败 no output file yet: ") + path);
            report_.toast(QStringLiteral("分享失败：还没有输出文件，请先按「转换」"));
            return;
        }
        share_->share(path);
    });
}

void EditorActions::startPlayback(const QString& path, std::int64_t startTick) {
    if (onPhone(context_.config.platform)) {
        // The failure may arrive after this object is gone, so it goes through a QPointer. Off the
        // phone, failures come by the signal connected in the constructor; both end in
        // playbackFailed.
        QPointer<EditorActions> self(this);
        PlayUtil::playSoundWithPath(path, context_, [self](const PlayUtil::Failure& failure) {
            if (self) self->playbackFailed(failure.code, failure.message, failure.reason);
        });
        return;
    }
    playback_->play(path, startTick);
}

// The technical text goes to the console; the user reads the reason in Chinese.
void EditorActions::playbackFailed(const QString& code, const QString& message, const QString& reason) {
    Console::line(QStringLiteral("播放失败 %1: %2").arg(code, message));
    report_.toast(QStringLiteral("播放失败：") +
                  UserMessages::playFailure(PlayUtil::Failure{code, message, reason}));
}
