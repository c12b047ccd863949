#include "channel/plugin_registrar.h"

namespace sonvaro::channel {

Plugin::~Plugin() = default;

PluginRegistrar::PluginRegistrar(BinaryMessenger* messenger) : messenger_(messenger) {}

PluginRegistrar::~PluginRegistrar() {
    // Newest first: a later plug-in may rely on an earlier one, never the other way round.
    while (!plugins_.empty()) plugins_.pop_back();
}

void PluginRegistrar::AddPlugin(std::unique_ptr<Plugin> plugin) {
    if (plugin) plugins_.push_back(std::move(plugin));
}

void PluginRegistrar::AddWindowEventHook(WindowEventHook hook) {
    if (hook) windowEventHooks_.push_back(std::move(hook));
}

void PluginRegistrar::NotifyWindowEvent(std::uint32_t eventType) {
    // By index: a hook may add another hook while it runs.
    for (std::size_t i = 0; i < windowEventHooks_.size(); ++i) {
        auto hook = windowEventHooks_[i];
        hook(eventType);
    }
}

SonvaroPluginRegistrarRef PluginRegistrar::handle() {
    return reinterpret_cast<SonvaroPluginRegistrarRef>(this);
}

PluginRegistrar* PluginRegistrar::FromHandle(SonvaroPluginRegistrarRef handle) {
    return reinterpret_cast<PluginRegistrar*>(handle);
}

}  // namespace sonvaro::channel
