/*
 * Brings a plug-in library into the process, checks its interface version and runs its
 * registration export, and works out the folders and file names to load from. Load takes a
 * complete path and does no searching itself; DirectoryOf picks the folder by probing each search
 * directory for the platform's file name. A library that cannot be used is reported by a
 * std::runtime_error that names it.
 */
#include "channel/plugin_loader.h"

#include <stdexcept>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace sonvaro::channel {
namespace {

std::string Describe(const std::filesystem::path& path) {
    // u8string keeps non-ASCII names readable in the (UTF-8) message on every platform.
    const auto text = path.u8string();
    return "plug-in library \"" + std::string(text.begin(), text.end()) + "\"";
}

}  // namespace

void PluginLoader::Load(const std::filesystem::path& library, const std::string& exportName,
                        PluginRegistrar& registrar) {
    std::error_code error;
    // The error_code overload returns false instead of throwing, so a missing file, a folder and
    // an unreadable path end in the same message.
    if (!std::filesystem::is_regular_file(library, error)) {
        throw std::runtime_error(Describe(library) + " not found");
    }
    // Both loaders treat relative paths specially: the altered search path on Windows needs an
    // absolute one, and dlopen searches the system's library folders for a name without a slash.
    // If the conversion fails, the path is used as given.
    const auto absolute = std::filesystem::absolute(library, error);
    const auto& path = error ? library : absolute;
    SonvaroPluginRegisterFunction registerFunction = nullptr;
    SonvaroPluginAbiVersionFunction versionFunction = nullptr;
    const std::string versionExport = AbiVersionExport(exportName);
#if defined(_WIN32)
    // Altered search path: the library's own dependencies (the channel library) are looked up
    // beside it rather than beside whoever loads it.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        throw std::runtime_error(Describe(library) + " cannot be loaded (error " +
                                 std::to_string(GetLastError()) + ")");
    }
    // GetProcAddress returns a generic function pointer; the step through void* avoids compiler
    // warnings about casting between unrelated function types.
    registerFunction = reinterpret_cast<SonvaroPluginRegisterFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, exportName.c_str())));
    versionFunction = reinterpret_cast<SonvaroPluginAbiVersionFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, versionExport.c_str())));
#else
    // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, and not at a later
    // call. RTLD_LOCAL keeps the library's symbols out of the lookup for libraries loaded
    // afterwards.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        // dlerror clears its message when read, so it is called once; the result may be null,
        // which must not be appended to a std::string.
        const char* reason = dlerror();
        throw std::runtime_error(Describe(library) +
                                 " cannot be loaded: " + (reason ? reason : "unknown reason"));
    }
    registerFunction = reinterpret_cast<SonvaroPluginRegisterFunction>(dlsym(module, exportName.c_str()));
    versionFunction = reinterpret_cast<SonvaroPluginAbiVersionFunction>(dlsym(module, versionExport.c_str()));
#endif
    // The library is never unloaded: its code may still be installed as a window procedure or a
    // channel handler after registration.
    if (registerFunction == nullptr) {
        throw std::runtime_error(Describe(library) + " has no export \"" + exportName + "\"");
    }
    // Checked before the library is called: one built for another interface may not even read
    // the registrar's handle the way this host made it.
    const std::string expected = std::to_string(SONVARO_PLUGIN_ABI_VERSION);
    if (versionFunction == nullptr) {
        throw std::runtime_error(Describe(library) + " has no export \"" + versionExport +
                                 "\": it was built for an older host (plug-in interface version " + expected +
                                 " expected)");
    }
    if (const unsigned int version = versionFunction(); version != SONVARO_PLUGIN_ABI_VERSION) {
        throw std::runtime_error(Describe(library) + " was built for plug-in interface version " +
                                 std::to_string(version) + "; this host speaks version " + expected);
    }
    registerFunction(registrar.handle());
}

std::string PluginLoader::AbiVersionExport(const std::string& exportName) {
    static const std::string kRegister = "RegisterWithRegistrar";
    // The strict size test keeps the subtraction below from wrapping and requires a non-empty
    // prefix. "LyraboxPluginRegisterWithRegistrar" has 34 characters and the suffix 21, so the
    // first 13, "LyraboxPlugin", are kept. A name without the suffix, or the bare suffix itself,
    // is kept whole before "AbiVersion" is added.
    const bool named =
        exportName.size() > kRegister.size() &&
        exportName.compare(exportName.size() - kRegister.size(), kRegister.size(), kRegister) == 0;
    return (named ? exportName.substr(0, exportName.size() - kRegister.size()) : exportName) + "AbiVersion";
}

std::filesystem::path PluginLoader::ExecutableDirectory() {
#if defined(_WIN32)
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) throw std::runtime_error("the executable's path cannot be read");
        // On truncation the call returns the full buffer size, so only a smaller length proves
        // that the path is complete. Otherwise the buffer doubles (260, 520, 1040 and so on) and
        // the call is repeated.
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::filesystem::path(buffer).parent_path();
#else
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
}

std::vector<std::filesystem::path> PluginLoader::SearchDirectories() {
    const std::filesystem::path beside = ExecutableDirectory();
    // lexically_normal folds any ".." parts textually, without touching the disk, so the folder
    // need not exist.
    return {beside, (beside / SONVARO_INSTALLED_PLUGIN_DIR).lexically_normal()};
}

std::filesystem::path PluginLoader::DirectoryOf(const std::string& baseName) {
    const std::vector<std::filesystem::path> directories = SearchDirectories();
    const std::string fileName = PlatformLibraryFileName(baseName);
    for (const auto& directory : directories) {
        std::error_code error;
        // With the error_code overload a folder that is absent or unreadable counts as not holding
        // the plug-in, and the search goes on.
        if (std::filesystem::is_regular_file(directory / fileName, error)) return directory;
    }
    return directories.front();
}

std::string PluginLoader::PlatformLibraryFileName(const std::string& baseName) {
#if defined(_WIN32)
    return baseName + ".dll";
#else
    return baseName + ".so";
#endif
}

}  // namespace sonvaro::channel
