/* The C face of plug-in registration: what crosses a plug-in library's boundary.
 *
 * A plug-in library exports exactly one function, <Name>RegisterWithRegistrar, of type
 * SonvaroPluginRegisterFunction. The host calls it once, on its UI thread, with the handle of a
 * registrar that the host owns and that outlives the call; the plug-in keeps nothing of the handle
 * but what the registrar gives it. The function must not let an exception escape. */
#ifndef SONVARO_CHANNEL_PLUGIN_REGISTRAR_C_H
#define SONVARO_CHANNEL_PLUGIN_REGISTRAR_C_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SonvaroPluginRegistrar* SonvaroPluginRegistrarRef;

typedef void (*SonvaroPluginRegisterFunction)(SonvaroPluginRegistrarRef registrar);

#if defined(_WIN32)
#define SONVARO_PLUGIN_EXPORT __declspec(dllexport)
#else
#define SONVARO_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
}
#endif

#endif
