/*
 * Keeps the host's messenger in one static pointer that it does not own, and gives each call a
 * fresh client over its current value, so setMessenger must come before playMusic.
 */
#include "lyrabox_plugin/lyrabox_plugin.h"

#include <utility>

namespace {

sonvaro::channel::BinaryMessenger* hostMessenger = nullptr;

}  // namespace

void LyraboxPlugin::setMessenger(sonvaro::channel::BinaryMessenger* messenger) { hostMessenger = messenger; }

sonvaro::channel::BinaryMessenger* LyraboxPlugin::messenger() { return hostMessenger; }

sonvaro::lyrabox_plugin::PlayerClient LyraboxPlugin::client() {
    return sonvaro::lyrabox_plugin::PlayerClient(hostMessenger);
}

void LyraboxPlugin::playMusic(const std::string& path, Completion done) {
    client().playMusic(path, {}, std::move(done));
}
