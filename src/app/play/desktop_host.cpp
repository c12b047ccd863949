#include "play/desktop_host.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "channel/messenger.h"
#include "channel/plugin_loader.h"
#include "channel/plugin_registrar.h"
#include "lyrabox_plugin/lyrabox_plugin.h"
#include "util/console.h"

using sonvaro::channel::Messenger;
using sonvaro::channel::PluginLoader;
using sonvaro::channel::PluginRegistrar;

DesktopHost::DesktopHost(QWidget* mainWindow) : mainWindow_(mainWindow) {
    // Every delivery and reply runs later on the UI thread, never inside the sender's call.
    messenger_ = std::make_unique<Messenger>([](std::function<void()> task) {
        QMetaObject::invokeMethod(
            qApp,
            [task = std::move(task)] {
                // Nothing may escape into Qt's event loop.
                try {
                    task();
                } catch (const std::exception& error) {
                    Console::line(std::string("通道消息处理失败 ") + error.what());
                } catch (...) {
                    Console::line(std::string_view("通道消息处理失败"));
                }
            },
            Qt::QueuedConnection);
    });
    registrar_ = std::make_unique<PluginRegistrar>(messenger_.get());
    LyraboxPlugin::setMessenger(messenger_.get());
    mainWindow_->installEventFilter(this);

#ifdef Q_OS_WIN
    // The Windows player hooks the window that is active when it registers: wait for ours.
    pluginLoadPending_ = true;
    if (mainWindow_->isActiveWindow()) {
        pluginLoadPending_ = false;
        loadPlayerPlugin(PluginLoader::DirectoryOf(kPluginBaseName));
    }
#else
    loadPlayerPlugin(PluginLoader::DirectoryOf(kPluginBaseName));
#endif
}

DesktopHost::~DesktopHost() {
    if (mainWindow_) mainWindow_->removeEventFilter(this);
    LyraboxPlugin::setMessenger(nullptr);
    registrar_.reset();  // plug-ins go before the messenger they answer on
    messenger_.reset();
}

bool DesktopHost::loadPlayerPlugin(const std::filesystem::path& directory) {
    const std::filesystem::path library = directory / PluginLoader::PlatformLibraryFileName(kPluginBaseName);
    try {
        PluginLoader::Load(library, kPluginExport, *registrar_);
        return true;
    } catch (const std::exception& error) {
        Console::line(std::string("播放插件未加载 ") + error.what());
        return false;
    }
}

bool DesktopHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == mainWindow_) {
        if (pluginLoadPending_ && event->type() == QEvent::WindowActivate) {
            pluginLoadPending_ = false;
            // After this event has been handled: the window is active by then.
            QMetaObject::invokeMethod(
                this, [this] { loadPlayerPlugin(PluginLoader::DirectoryOf(kPluginBaseName)); },
                Qt::QueuedConnection);
        }
        try {
            registrar_->NotifyWindowEvent(static_cast<std::uint32_t>(event->type()));
        } catch (const std::exception& error) {
            Console::line(std::string("插件窗口事件处理失败 ") + error.what());
        } catch (...) {
            Console::line(std::string_view("插件窗口事件处理失败"));
        }
    }
    return QObject::eventFilter(watched, event);
}
