#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>

namespace sonvaro::channel {
class Messenger;
class PluginRegistrar;
}  // namespace sonvaro::channel

// The desktop host of the channel: owns the messenger (its deliveries posted to the Qt event
// loop), the plug-in registrar and the window-event forwarding, and loads the native player
// plug-in from where the loader finds it (beside the executable, or in an installed layout's
// private folder). Lives on the UI thread for the life of the window.
class DesktopHost : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kPluginBaseName = "lyrabox_plugin_plugin";
    static constexpr const char* kPluginExport = "LyraboxPluginRegisterWithRegistrar";

    explicit DesktopHost(QWidget* mainWindow);
    ~DesktopHost() override;

    sonvaro::channel::Messenger& messenger() { return *messenger_; }
    sonvaro::channel::PluginRegistrar& registrar() { return *registrar_; }

    // Loads the player plug-in from `directory` now. Returns false (and writes why to the
    // console) when it is missing or cannot be loaded: the application runs on without it.
    bool loadPlayerPlugin(const std::filesystem::path& directory);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> mainWindow_;
    std::unique_ptr<sonvaro::channel::Messenger> messenger_;
    std::unique_ptr<sonvaro::channel::PluginRegistrar> registrar_;
    bool pluginLoadPending_ = false;
};
