// `sonvaro-cli play` lives in a module of its own (sonvaro_cli_play beside the program), loaded
// only when `play` runs: the channel, the player client and the plug-in loader stay out of the
// other commands' start. The module's one export takes the arguments after "play" and returns the
// exit status; no C++ type crosses it.
#pragma once

#if defined(_WIN32)
#define SONVARO_CLI_PLAY_EXPORT __declspec(dllexport)
#else
#define SONVARO_CLI_PLAY_EXPORT __attribute__((visibility("default")))
#endif

namespace sonvaro::cli {

inline constexpr const char* kPlayModuleBaseName = "sonvaro_cli_play";
inline constexpr const char* kPlayModuleExport = "SonvaroCliPlay";
using PlayModuleEntry = int (*)(int argc, char* const* argv) noexcept;

}  // namespace sonvaro::cli

extern "C" SONVARO_CLI_PLAY_EXPORT int SonvaroCliPlay(int argc, char* const* argv) noexcept;
