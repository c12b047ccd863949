#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class QProgressDialog;
class QWidget;

// One WAV render through the player plug-in ("playmusic" with "wav", answered when the file is
// complete), with a progress dialog fed by "position" (the rendered tick while the state is
// "rendering") whose 取消 sends "stop": the render then ends with the error "cancelled" and
// leaves no file. The dialog shows only for renders that take a moment.
class WavExport : public QObject {
    Q_OBJECT

public:
    static constexpr int kPollMs = 100;
    static constexpr int kSteps = 1000;

    // How the render ended: nullopt on success, else the sentence for the user.
    struct Outcome {
        bool cancelled = false;
        std::optional<QString> failure;
    };
    using Done = std::function<void(const Outcome& outcome)>;

    explicit WavExport(QWidget* window, QObject* parent = nullptr);
    ~WavExport() override;

    bool isRunning() const { return running_; }
    QProgressDialog* progressDialog() const { return progress_; }

    // Renders the MIDI file `midiPath` into `wavPath`; `done` runs once, on the UI thread.
    void start(const QString& midiPath, const QString& wavPath, Done done);
    void cancel();

    // The player's failure in words for the user (no player, no SoundFont, no WAV on this
    // platform, anything else with the player's own text).
    static QString describeFailure(const std::string& code, const std::string& message);

private:
    void poll();
    void finish(const Outcome& outcome);

    QPointer<QWidget> window_;
    QProgressDialog* progress_ = nullptr;
    QTimer poll_;
    Done done_;
    bool running_ = false;
    bool polling_ = false;
    bool cancelRequested_ = false;
    // Lets completions that arrive after this object is gone find that out.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
