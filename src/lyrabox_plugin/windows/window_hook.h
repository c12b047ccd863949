// How the Windows player joins its host: it puts MyWndProc in front of the procedure of the host's
// active window, which traces each message, answers a held "print" call, and stops the player's
// playback when the window goes (the host is closing: its private copy must go while MCI can
// still be told to let go of it).
//
// Threading: the host's UI thread, which owns the hooked window. previousWndProc and the player
// told of the window's end are plain process-wide slots, so one window per process is hooked.
#pragma once

#include <windows.h>

namespace sonvaro::lyrabox_plugin {

class WindowsPlayerPlatform;

// Hooks the window that is active for the calling thread, unless none is, it is hooked already,
// or another window was hooked before.
void HookActiveWindow();

// The player whose playback ends with the hooked window (the latest to join the host), or none.
// A player leaves the slot when it is destroyed.
void StopWithHookedWindow(WindowsPlayerPlatform* player);
void ForgetPlayer(const WindowsPlayerPlatform* player);

// Traces every message, answers a held "print" call, stops the playback when the window is
// destroyed or the session ends, then hands the message on unchanged.
LRESULT CALLBACK MyWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace sonvaro::lyrabox_plugin
