// The host's side of plug-in registration.
//
// The host creates one PluginRegistrar over its messenger and keeps it for as long as plug-ins may
// be called; the registrar owns the plug-in objects handed to it and destroys them (newest first)
// when it is destroyed. Window-event hooks let a plug-in see the host main window's events on
// platforms where it cannot hook the window itself. Threading: the host's UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "channel/binary_messenger.h"
#include "channel/channel_export.h"
#include "channel/plugin_registrar_c.h"

namespace sonvaro::channel {

class SONVARO_CHANNEL_API Plugin {
public:
    virtual ~Plugin();
};

class SONVARO_CHANNEL_API PluginRegistrar {
public:
    explicit PluginRegistrar(BinaryMessenger* messenger);  // the messenger must outlive the registrar
    ~PluginRegistrar();
    PluginRegistrar(const PluginRegistrar&) = delete;
    PluginRegistrar& operator=(const PluginRegistrar&) = delete;

    BinaryMessenger* messenger() const { return messenger_; }

    void AddPlugin(std::unique_ptr<Plugin> plugin);

    using WindowEventHook = std::function<void(std::uint32_t eventType)>;
    void AddWindowEventHook(WindowEventHook hook);    // called by plug-ins
    void NotifyWindowEvent(std::uint32_t eventType);  // called by the host for each window event

    // The opaque handle passed to a plug-in's export; valid while this registrar lives.
    SonvaroPluginRegistrarRef handle();
    static PluginRegistrar* FromHandle(SonvaroPluginRegistrarRef handle);

private:
    BinaryMessenger* messenger_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    std::vector<WindowEventHook> windowEventHooks_;
};

}  // namespace sonvaro::channel
