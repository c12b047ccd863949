/*
 * MIDI and MusicXML exports end in exportStream, which hands the producer a sink that opens the
 * chosen file at the first piece and commits it once the producer has returned. A WAV export takes
 * two steps: the score is written as MIDI into a temporary folder, then a WavExport renders that
 * file asynchronously and its callback reports the end. The folder belongs to this object and not
 * to exportWav, because the render outlives that call. Failures are told through fail, while a
 * cancelled file dialog just returns false.
 */
#include "export/score_exports.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QTemporaryDir>

#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "export/wav_export.h"
#include "file/score_document.h"
#include "file/score_file_actions.h"
#include "io/output_file.h"
#include "messages/user_messages.h"
#include "musicxml/musicxml_writer.h"
#include "musicxml/songbook_musicxml.h"
#include "score/songbook_midi.h"
#include "song/song_midi.h"
#include "song_sheet/song_info.h"
#include "tool/score_error.h"
#include "util/console.h"
#include "util/file_system_path.h"

// `files` is kept by reference and `page` by pointer, so both must stay alive as long as exports
// can be asked for.
ScoreExports::ScoreExports(ScoreFileActions& files, QWidget* page, Toast toast, QObject* parent)
    : QObject(parent), files_(files), page_(page), toast_(std::move(toast)) {}

// Defined here because the header only declares QTemporaryDir, and destroying a unique_ptr to it
// needs the complete type.
ScoreExports::~ScoreExports() = default;

void ScoreExports::addTo(QMenu* menu) {
    menu->addSeparator();
    // The export's bool result is dropped on purpose: each export has told its outcome itself by
    // the time it returns.
    auto add = [this, menu](const QString& text, bool (ScoreExports::*slot)()) {
        auto* action = new QAction(text, page_);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, [this, slot] { (this->*slot)(); });
        menu->addAction(action);
        // The same action is also listed on the page, so a shortcut given to it works through the
        // page and not only through the menu.
        page_->addAction(action);
    };
    add(QStringLiteral("导出 MIDI…"), &ScoreExports::exportMidi);
    add(QStringLiteral("导出 WAV…"), &ScoreExports::exportWav);
    add(QStringLiteral("导出 MusicXML…"), &ScoreExports::exportMusicXml);
}

// The console gets the message with the technical detail in parentheses, the user the message
// alone. `fault_` takes precedence over `toast_`; with neither set, the console line is all that
// remains.
void ScoreExports::fail(const QString& message, const QString& consoleDetail) {
    Console::line(consoleDetail.isEmpty() ? message : message + QStringLiteral(" (") + consoleDetail + u')');
    if (fault_) {
        fault_(message);
    } else if (toast_) {
        toast_(message);
    }
}

bool ScoreExports::exportMidi() {
    // A score that cannot be converted is told before any file is asked for.
    ScoreDocument* document = files_.document();
    sonvaro::MidiBytes midi;
    try {
        midi = sonvaro::score::makeNotatedSongMidiBytes(document->conversionText().toStdU16String(),
                                                        document->song()->fields(), Console::stream());
    } catch (const sonvaro::ScoreError& error) {
        fail(QStringLiteral("导出失败：") + UserMessages::scoreError(error),
             QString::fromStdString(error.what()));
        return false;
    }
    // The span points into `midi`, which is enough because exportBytes has finished writing when
    // it returns.
    return exportBytes(QStringLiteral("MIDI"), QStringLiteral("MIDI 文件 (*.mid *.midi)"),
                       QStringLiteral("mid"), midi.bytes);
}

bool ScoreExports::exportMusicXml() {
    ScoreDocument* document = files_.document();
    // The lambda below captures this and `score` by reference. That holds only because
    // exportStream runs it before returning and does not keep it.
    const sonvaro::song::SongFields fields = document->song()->fields();
    const std::u16string score = document->conversionText().toStdU16String();
    // Streamed into the file as it is made: the document may be far larger than the score. The
    // writer decides everything that refuses the score before its first piece, so the file is
    // still asked for only once the score is known to export.
    return exportStream(QStringLiteral("MusicXML"), QStringLiteral("MusicXML 文件 (*.musicxml)"),
                        QStringLiteral("musicxml"), [&](const Sink& sink) {
                            if (fields.notation == sonvaro::song::Notation::Songbook) {
                                sonvaro::musicxml::exportSongbookMusicXml(score, fields, sink);
                            } else {
                                sonvaro::musicxml::exportMusicXml(score, fields, sink);
                            }
                        });
}

// Hands the whole span over as one piece, so the file is asked for at once. An empty span still
// makes that one call.
bool ScoreExports::exportBytes(const QString& kind, const QString& filter, const QString& suffix,
                               std::span<const std::uint8_t> bytes) {
    return exportStream(kind, filter, suffix, [bytes](const Sink& sink) {
        // The view carries raw bytes with an explicit length, so zero bytes inside a MIDI file do
        // not end it early.
        sink(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    });
}

namespace {

// Thrown from the sink when no file was chosen: the export ends without another word.
struct NoFileChosen {};

}  // namespace

// `output` marks the stage: empty before the first piece, open while pieces come. With pieces of
// 10, 20 and 5 bytes, the first call asks for the file and writes 10, the next two only write, and
// commit puts the 35 bytes in place. An exception from the producer or the sink skips commit.
bool ScoreExports::exportStream(const QString& kind, const QString& filter, const QString& suffix,
                                const std::function<void(const Sink&)>& produce) {
    // Declared outside the try block so that the error handler and the success message can name
    // the file.
    QString path;
    std::optional<sonvaro::OutputFile> output;
    const Sink sink = [&](std::string_view piece) {
        if (!output) {
            path = files_.chooseFile(true, QStringLiteral("导出 ") + kind, filter,
                                     QFileInfo(files_.suggestedPath(QLatin1Char('.') + suffix)).fileName(),
                                     suffix);
            // The sink returns nothing, so an exception is what stops a producer in the middle of
            // its work.
            if (path.isEmpty()) throw NoFileChosen{};
            // The exported bytes must never land on the score they came from.
            if (ScoreFileActions::sameFile(path, files_.document()->path())) {
                // Told here, because the handler for NoFileChosen says nothing more.
                fail(QStringLiteral("导出失败：不能用 %1 文件覆盖正在编辑的曲谱").arg(kind));
                throw NoFileChosen{};
            }
            output.emplace(toFileSystemPath(path));
        }
        output->write(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
    };
    try {
        produce(sink);
        if (!output) sink(std::string_view());  // an empty document is a file too
        // `output` holds a value by now: if the producer sent no piece, the empty one above has
        // opened the file.
        output->commit();
    } catch (const NoFileChosen&) {
        return false;
    } catch (const sonvaro::ScoreError& error) {
        fail(QStringLiteral("导出失败：") + UserMessages::scoreError(error),
             QString::fromStdString(error.what()));
        return false;
    } catch (const std::filesystem::filesystem_error& error) {
        fail(QStringLiteral("导出失败：无法写入「%1」：%2")
                 .arg(QFileInfo(path).fileName(), UserMessages::systemError(error.code())),
             UserMessages::systemErrorDetail(error.code()));
        return false;
    } catch (const std::bad_alloc&) {
        fail(QStringLiteral("导出失败：内存不足"));
        return false;
    }
    Console::line(QStringLiteral("导出 %1 ").arg(kind) + path);
    if (toast_) toast_(QStringLiteral("已导出 %1：").arg(kind) + QFileInfo(path).fileName());
    return true;
}

// Writes the MIDI file for the WAV render to a path nobody is asked for. Each failure is told
// here, so the caller only has to clean up.
bool ScoreExports::convertTo(const QString& path) {
    ScoreDocument* document = files_.document();
    try {
        sonvaro::score::writeNotatedSongMidi(document->conversionText().toStdU16String(),
                                             document->song()->fields(), toFileSystemPath(path),
                                             Console::stream());
        return true;
    } catch (const sonvaro::ScoreError& error) {
        fail(QStringLiteral("导出失败：") + UserMessages::scoreError(error),
             QString::fromStdString(error.what()));
    } catch (const std::filesystem::filesystem_error& error) {
        fail(QStringLiteral("导出失败：无法写入「%1」：%2")
                 .arg(QFileInfo(path).fileName(), UserMessages::systemError(error.code())),
             UserMessages::systemErrorDetail(error.code()));
    } catch (const std::exception& error) {
        // This handler must stay last: handlers are tried in order, and a filesystem_error is a
        // std::exception too. Running out of memory also ends up here.
        fail(QStringLiteral("导出失败：系统错误（详情见控制台）"), QString::fromLocal8Bit(error.what()));
    }
    return false;
}

bool ScoreExports::exportWav() {
    // Checked before anything else, since replacing `renderFolder_` below deletes the old folder,
    // and a running render still reads its MIDI file from there.
    if (wavExport_ && wavExport_->isRunning()) {
        fail(QStringLiteral("正在导出另一个 WAV，请等它结束"));
        return false;
    }
    // The melody as MIDI for the player, in a folder of our own (mode 0700), gone afterwards;
    // made before the file is asked for, so that a score that cannot be converted is told first.
    renderFolder_ = std::make_unique<QTemporaryDir>();
    if (!renderFolder_->isValid()) {
        fail(QStringLiteral("导出失败：无法创建临时文件夹"), renderFolder_->errorString());
        renderFolder_.reset();
        return false;
    }
    const QString midi = renderFolder_->filePath(QStringLiteral("render.mid"));
    if (!convertTo(midi)) {
        // Resetting the pointer deletes the folder with its contents now instead of at the next
        // export.
        renderFolder_.reset();
        return false;
    }
    const QString path = files_.chooseFile(
        true, QStringLiteral("导出 WAV"), QStringLiteral("WAV 音频 (*.wav)"),
        QFileInfo(files_.suggestedPath(QStringLiteral(".wav"))).fileName(), QStringLiteral("wav"));
    if (path.isEmpty() || ScoreFileActions::sameFile(path, files_.document()->path())) {
        if (!path.isEmpty()) fail(QStringLiteral("导出失败：不能用 WAV 文件覆盖正在编辑的曲谱"));
        renderFolder_.reset();
        return false;
    }
    // Made at the first WAV export and used again for later ones; as a child of this object it is
    // deleted with it.
    if (!wavExport_) wavExport_ = new WavExport(files_.dialogParent(), this);
    Console::line(QStringLiteral("导出 WAV ") + path);
    // `path` is captured by value because exportWav has usually returned by the time the render
    // ends. The folder goes first, whichever way the render ended.
    wavExport_->start(midi, path, [this, path](const WavExport::Outcome& outcome) {
        renderFolder_.reset();
        if (outcome.cancelled) {
            if (toast_) toast_(QStringLiteral("已取消导出 WAV"));
        } else if (outcome.failure) {
            fail(*outcome.failure);
        } else if (toast_) {
            toast_(QStringLiteral("已导出 WAV：") + QFileInfo(path).fileName());
        }
    });
    return true;
}
