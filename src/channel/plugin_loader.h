// Finds, loads and registers plug-in libraries for the host. Host-side only; UI thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "channel/channel_export.h"
#include "channel/plugin_registrar.h"

namespace sonvaro::channel {

class SONVARO_CHANNEL_API PluginLoader {
public:
    // Loads `library` (LoadLibraryW / dlopen), looks up the C export `exportName` (the full name,
    // e.g. "LyraboxPluginRegisterWithRegistrar") and calls it with registrar.handle() once the
    // library's AbiVersionExport(exportName) has answered SONVARO_PLUGIN_ABI_VERSION. The library
    // stays loaded for the life of the process. Throws std::runtime_error naming the file when it is
    // missing, cannot be loaded, lacks either export or was built for another plug-in interface.
    static void Load(const std::filesystem::path& library, const std::string& exportName,
                     PluginRegistrar& registrar);

    // The name of the version export beside `exportName`: "LyraboxPluginRegisterWithRegistrar" ->
    // "LyraboxPluginAbiVersion".
    static std::string AbiVersionExport(const std::string& exportName);

    // The folder of the running executable.
    static std::filesystem::path ExecutableDirectory();

    // Where the host looks for its plug-ins, in this order: beside the running executable (a build
    // tree, the Windows folder), then the private library folder of an installed layout
    // (<prefix>/<libdir>/sonvaro for an executable in <prefix>/bin). Both follow the executable,
    // never the working folder.
    static std::vector<std::filesystem::path> SearchDirectories();

    // The first of SearchDirectories() that holds the plug-in `baseName`; the executable's own
    // folder when none does, so that a failed load names the usual place.
    static std::filesystem::path DirectoryOf(const std::string& baseName);

    // "lyrabox_plugin_plugin" -> "lyrabox_plugin_plugin.dll" on Windows, ".so" elsewhere.
    static std::string PlatformLibraryFileName(const std::string& baseName);
};

}  // namespace sonvaro::channel
