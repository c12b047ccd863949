// How the Windows player joins its host: it puts MyWndProc in front of the procedure of the host's
// active window, which traces each message and answers a held "print" call.
//
// Threading: the host's UI thread, which owns the hooked window. previousWndProc is one plain
// process-wide slot, so one window per process is hooked.
#pragma once

#include <windows.h>

namespace lyrabox_plugin {

// Hooks the window that is active for the calling thread, unless none is, it is hooked already,
// or another window was hooked before.
void HookActiveWindow();

// Traces every message, answers a held "print" call, then hands the message on unchanged.
LRESULT CALLBACK MyWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace lyrabox_plugin
