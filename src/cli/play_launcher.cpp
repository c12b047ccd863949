// `play` as sonvaro-cli sees it: its synopsis (from the shared table, nothing loaded) and the
// loading of the play module from beside the program (or, installed, from the programs' private
// folder) when `play` runs.
#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "cli/commands.h"
#include "cli/play_module.h"
#include "cli/play_syntax.h"

namespace sonvaro::cli {

namespace {

int cannotLoad(const std::string& module, const std::string& why) {
    std::cerr << "sonvaro-cli play: cannot load " << escapeForOneLine(module) << ": " << escapeForOneLine(why)
              << '\n';
    return 1;
}

}  // namespace

std::string playSynopsis() { return synopsis(kPlaySyntax); }

int runPlay(std::span<char* const> args) {
#if defined(_WIN32)
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (length == 0) return cannotLoad(kPlayModuleBaseName, "the program's own path cannot be read");
        if (length < self.size()) {
            self.resize(length);
            break;
        }
        self.resize(self.size() * 2);
    }
    const std::filesystem::path module =
        std::filesystem::path(self).parent_path() / (std::string(kPlayModuleBaseName) + ".dll");
    HMODULE library = LoadLibraryExW(module.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) {
        return cannotLoad(module.string(), std::system_category().message(static_cast<int>(GetLastError())));
    }
    auto entry = reinterpret_cast<PlayModuleEntry>(
        reinterpret_cast<void*>(GetProcAddress(library, kPlayModuleExport)));
#else
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return cannotLoad(kPlayModuleBaseName, "the program's own path cannot be read: " + error.message());
    const std::string fileName = std::string(kPlayModuleBaseName) + ".so";
    std::filesystem::path module = self.parent_path() / fileName;
    // Installed, the module sits in the programs' private folder (<prefix>/<libdir>/sonvaro). When
    // it is in neither place, the failure names the usual one, beside the program.
    if (!std::filesystem::exists(module, error)) {
        const auto installed =
            (self.parent_path() / SONVARO_INSTALLED_PLUGIN_DIR / fileName).lexically_normal();
        if (std::filesystem::exists(installed, error)) module = installed;
    }
    void* library = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return cannotLoad(module.string(), ::dlerror());
    auto entry = reinterpret_cast<PlayModuleEntry>(::dlsym(library, kPlayModuleExport));
#endif
    if (entry == nullptr) return cannotLoad(module.string(), std::string("no ") + kPlayModuleExport);
    // Never unloaded: the player's threads and the module's static objects end with the process.
    return entry(static_cast<int>(args.size()), args.data());
}

}  // namespace sonvaro::cli
