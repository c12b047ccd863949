// Symbol visibility for the channel library. The host and every plug-in link one shared copy of
// it, so its classes are exported from that library and imported everywhere else.
#pragma once

#if defined(_WIN32)
#if defined(SONVARO_CHANNEL_BUILD)
#define SONVARO_CHANNEL_API __declspec(dllexport)
#else
#define SONVARO_CHANNEL_API __declspec(dllimport)
#endif
#else
#define SONVARO_CHANNEL_API __attribute__((visibility("default")))
#endif
