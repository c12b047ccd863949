/* The C face of plug-in registration: what crosses a plug-in library's boundary.
 *
 * A plug-in library exports exactly one function, <Name>RegisterWithRegistrar, of type
 * SonvaroPluginRegisterFunction. The host calls it once, on its UI thread, with the handle of a
 * registrar that the host owns and that outlives the call; the plug-in keeps nothing of the handle
 * but what the registrar gives it. The function must not let an exception escape.
 *
 * Beside it the library exports <Name>AbiVersion, of type SonvaroPluginAbiVersionFunction, which
 * returns the SONVARO_PLUGIN_ABI_VERSION it was built with. The host registers a library only when
 * that number is its own: a plug-in built for another host is refused with a clear error instead of
 * being called through a face it does not have. */
#ifndef SONVARO_CHANNEL_PLUGIN_REGISTRAR_C_H
#define SONVARO_CHANNEL_PLUGIN_REGISTRAR_C_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SonvaroPluginRegistrar* SonvaroPluginRegistrarRef;

typedef void (*SonvaroPluginRegisterFunction)(SonvaroPluginRegistrarRef registrar);

/* Raised whenever this face, or what crosses it (the registrar's functions, the channel's
 * encoding), changes in a way an older library or host cannot follow. */
#define SONVARO_PLUGIN_ABI_VERSION 1u

typedef unsigned int (*SonvaroPluginAbiVersionFunction)(void);

#if defined(_WIN32)
#define SONVARO_PLUGIN_EXPORT __declspec(dllexport)
#else
#define SONVARO_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
}
#endif

#endif
