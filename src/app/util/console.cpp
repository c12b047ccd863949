#include "util/console.h"

#include <iostream>

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#endif

namespace {
std::ostream* current = nullptr;
}

namespace Console {

std::ostream& stream() { return current ? *current : std::cout; }

void setStream(std::ostream* s) { current = s; }

void line(std::string_view text) {
    auto& out = stream();
    out << text << '\n';
    out.flush();  // lines must show up while the window is open, not at exit
}

void line(const QString& text) { line(std::string_view(text.toStdString())); }

void flush() { stream().flush(); }

#ifdef _WIN32
namespace {
// A file or a pipe as a standard handle: whoever started us redirected that stream. A character
// device (a console handle handed down by cmd) is not enough: a windowed program can write to a
// console only after attaching to it.
bool isRedirected(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    const DWORD type = GetFileType(handle);
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}
}  // namespace

StartingConsole::StartingConsole() {
    const bool outputGiven = isRedirected(STD_OUTPUT_HANDLE);
    const bool errorGiven = isRedirected(STD_ERROR_HANDLE);
    if (outputGiven && errorGiven) return;              // e.g. both streams into files: nothing to attach
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;  // started from Explorer: no console at all
    if (!outputGiven) std::freopen("CONOUT$", "w", stdout);
    if (!errorGiven) std::freopen("CONOUT$", "w", stderr);
    const UINT previous = GetConsoleOutputCP();
    if (previous != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) previousOutputCodePage_ = previous;
}

StartingConsole::~StartingConsole() {
    if (previousOutputCodePage_ != 0) SetConsoleOutputCP(previousOutputCodePage_);
}
#else
StartingConsole::StartingConsole() = default;
StartingConsole::~StartingConsole() = default;
#endif

}  // namespace Console
