// The real Linux player plug-in as the application hosts it, for tests that drive playback without
// the editor: the application's own DesktopHost (its messenger on the Qt event loop, with the
// guard that keeps a failing delivery out of the event loop) over a window of its own (so the
// test runs in a QApplication), and the player rendering into a WAV file through FluidSynth's file
// driver, so no sound card is needed.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QWidget>

#include <memory>

#include "play/desktop_host.h"

class PlayerHostFixture {
public:
    // Starts the host and loads the plug-in from `pluginDir`, the live audio going to `liveWav`.
    bool start(const QString& pluginDir, const QString& liveWav) {
        qputenv("SONVARO_AUDIO_DRIVER", "file");
        qputenv("SONVARO_AUDIO_FILE", QFile::encodeName(liveWav));
        window_ = std::make_unique<QWidget>();
        host_ = std::make_unique<DesktopHost>(window_.get());
        return host_->loadPlayerPlugin(QFile::encodeName(pluginDir).toStdString());
    }
    // The plug-ins go before the messenger they answer on, the host before its window.
    void stop() {
        host_.reset();
        window_.reset();
    }
    DesktopHost& host() { return *host_; }

private:
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<DesktopHost> host_;
};
