#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

class QMenu;
class QTemporaryDir;
class QWidget;
class ScoreFileActions;
class WavExport;

// The file menu's exports of the open score: MIDI, WAV (rendered by the player) and MusicXML.
// A score that cannot be converted is told before any file is asked for; the file is asked for
// in the file actions' dialog, proposed beside the score under its name, and never the score
// itself. Failures end in a console line and a toast.
class ScoreExports : public QObject {
    Q_OBJECT

public:
    using Toast = std::function<void(const QString& text)>;

    ScoreExports(ScoreFileActions& files, QWidget* page, Toast toast, QObject* parent = nullptr);
    ~ScoreExports() override;
    // Failures go to `fault` (a message that waits until read) instead of the toast.
    void setFaultReport(Toast fault) { fault_ = std::move(fault); }

    // Adds 导出 MIDI…, 导出 WAV… and 导出 MusicXML… after a separator.
    void addTo(QMenu* menu);

    // Each returns whether it went through (false: cancelled or failed, and told).
    bool exportMidi();
    // The score and its song fields as MusicXML, for notation programs.
    bool exportMusicXml();
    // Starts the render; the outcome is told when it ends. False when nothing was started.
    bool exportWav();
    WavExport* wavExport() const { return wavExport_; }

private:
    // The score into a MIDI file at `path` (the converter's atomic write); false when told.
    bool convertTo(const QString& path);
    using Sink = std::function<void(std::string_view)>;
    // Asks for a file (`kind` names it: "MIDI", `filter`, `suffix`) and writes `bytes` into it
    // atomically, never over the score itself.
    bool exportBytes(const QString& kind, const QString& filter, const QString& suffix,
                     std::span<const std::uint8_t> bytes);
    // The same for a document `produce` hands to its sink in pieces: the file is asked for when
    // the first piece comes (a ScoreError thrown before it is told with no file asked for), and
    // the pieces go straight into it, put in place once `produce` has returned.
    bool exportStream(const QString& kind, const QString& filter, const QString& suffix,
                      const std::function<void(const Sink&)>& produce);
    void fail(const QString& message, const QString& consoleDetail = {});

    ScoreFileActions& files_;
    QWidget* page_;
    Toast toast_;
    Toast fault_;
    WavExport* wavExport_ = nullptr;
    std::unique_ptr<QTemporaryDir> renderFolder_;  // the MIDI file a render reads
};
