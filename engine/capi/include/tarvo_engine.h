/* The engine's desktop C interface: what a native host program needs to embed the engine.
 *
 * Texts are UTF-8. Handles are opaque. All calls but TarvoMessengerPostTask are made on the
 * host's main thread, and the engine calls back on that thread. Channel messages are bytes in the standard codec; the
 * C++ channel library (tarvo/channel) builds method channels on top of this messenger. */
#ifndef TARVO_ENGINE_H
#define TARVO_ENGINE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* Code that is linked sometimes against the engine DLL and sometimes against an engine built
 * into the same program (plug-ins, test stubs) defines TARVO_ENGINE_NO_DLLIMPORT: its calls then
 * resolve either to the import library's thunks or to the program's own definitions. */
#if defined(_WIN32)
#  if defined(TARVO_ENGINE_BUILDING)
#    define TARVO_ENGINE_EXPORT __declspec(dllexport)
#  elif defined(TARVO_ENGINE_NO_DLLIMPORT)
#    define TARVO_ENGINE_EXPORT
#  else
#    define TARVO_ENGINE_EXPORT __declspec(dllimport)
#  endif
#else
#  define TARVO_ENGINE_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TarvoEngine* TarvoEngineRef;
typedef struct TarvoViewController* TarvoViewControllerRef;
typedef struct TarvoView* TarvoViewRef;
typedef struct TarvoMessenger* TarvoMessengerRef;
typedef struct TarvoPluginRegistrar* TarvoPluginRegistrarRef;
typedef struct TarvoResponseHandle TarvoResponseHandle;

/* The engine project: the toolkit's asset folder, the ICU data file and the application
 * library, with the application entry's name (NULL or "" for the default entry) and its
 * arguments. */
typedef struct {
    size_t struct_size; /* sizeof(TarvoEngineProperties) */
    const char* assets_path;
    const char* icu_data_path;
    const char* app_library_path;
    const char* entrypoint;
    int entrypoint_argc;
    const char* const* entrypoint_argv;
} TarvoEngineProperties;

/* Creates an engine; NULL on failure (the reason is written to standard error). */
TARVO_ENGINE_EXPORT TarvoEngineRef TarvoEngineCreate(const TarvoEngineProperties* properties);
/* Destroys an engine that no view controller owns. */
TARVO_ENGINE_EXPORT bool TarvoEngineDestroy(TarvoEngineRef engine);
TARVO_ENGINE_EXPORT TarvoMessengerRef TarvoEngineGetMessenger(TarvoEngineRef engine);
/* The registrar through which the plug-in of that name installs its channels. */
TARVO_ENGINE_EXPORT TarvoPluginRegistrarRef TarvoEngineGetPluginRegistrar(TarvoEngineRef engine,
                                                                          const char* plugin_name);
/* Calls `callback` once, after the next frame has been drawn. */
TARVO_ENGINE_EXPORT void TarvoEngineSetNextFrameCallback(TarvoEngineRef engine,
                                                         void (*callback)(void* user_data),
                                                         void* user_data);
TARVO_ENGINE_EXPORT void TarvoEngineReloadSystemFonts(TarvoEngineRef engine);

/* Creates a view of width x height physical pixels and runs the engine in it. The controller
 * owns the engine from then on. NULL on failure (the engine is then destroyed). */
TARVO_ENGINE_EXPORT TarvoViewControllerRef TarvoViewControllerCreate(int width, int height,
                                                                     TarvoEngineRef engine);
/* Shuts the engine down and destroys the view. */
TARVO_ENGINE_EXPORT void TarvoViewControllerDestroy(TarvoViewControllerRef controller);
TARVO_ENGINE_EXPORT TarvoEngineRef TarvoViewControllerGetEngine(TarvoViewControllerRef controller);
TARVO_ENGINE_EXPORT TarvoViewRef TarvoViewControllerGetView(TarvoViewControllerRef controller);
TARVO_ENGINE_EXPORT void TarvoViewControllerForceRedraw(TarvoViewControllerRef controller);
/* Offers a top-level window message to the engine; true when it handled it, with *result set. */
TARVO_ENGINE_EXPORT bool TarvoViewControllerHandleTopLevelWindowProc(TarvoViewControllerRef controller,
                                                                     void* window, unsigned int message,
                                                                     uintptr_t wparam, intptr_t lparam,
                                                                     intptr_t* result);
/* The native child window of the view (an HWND on Windows). */
TARVO_ENGINE_EXPORT void* TarvoViewGetNativeWindow(TarvoViewRef view);

/* DPI of a monitor (an HMONITOR on Windows; 96 when unknown). */
TARVO_ENGINE_EXPORT unsigned int TarvoGetDpiForMonitor(void* monitor);
/* Re-attaches the engine's output streams after the host opened a console. */
TARVO_ENGINE_EXPORT void TarvoEngineResyncOutputStreams(void);

/* Messenger. A reply callback receives `channel_missing` true (and no bytes) when nobody
 * listens on the channel; an empty reply is a handler's "not implemented". Every reply callback
 * is called exactly once: a message the engine drops unanswered (it shuts down first) gets an
 * error reply of the code "reply_dropped". */
typedef void (*TarvoBinaryReply)(const uint8_t* reply, size_t reply_size, bool channel_missing,
                                 void* user_data);
typedef struct {
    size_t struct_size;
    const char* channel;
    const uint8_t* message;
    size_t message_size;
    const TarvoResponseHandle* response_handle;
} TarvoMessengerMessage;
typedef void (*TarvoMessageCallback)(TarvoMessengerRef messenger, const TarvoMessengerMessage* message,
                                     void* user_data);

TARVO_ENGINE_EXPORT bool TarvoMessengerSend(TarvoMessengerRef messenger, const char* channel,
                                            const uint8_t* message, size_t message_size);
TARVO_ENGINE_EXPORT bool TarvoMessengerSendWithReply(TarvoMessengerRef messenger, const char* channel,
                                                     const uint8_t* message, size_t message_size,
                                                     TarvoBinaryReply reply, void* user_data);
/* Runs `task(user_data, false)` later on the host's main thread, out of the caller's stack: how
 * work done on another thread answers a message. The one call of this interface that may be
 * made from any thread, while the engine lives (a plug-in stops posting before its destroy
 * returns). The task is called exactly once: a task the engine drops unrun, because it shuts
 * down first, is called with `dropped` true on the main thread, to free what `user_data` holds;
 * an engine with no loop to run tasks on (a test engine of one thread) drops every task at once,
 * called with `dropped` true on the caller's thread. False, and the task is never called, when
 * the messenger or the task is NULL. */
typedef void (*TarvoTask)(void* user_data, bool dropped);
TARVO_ENGINE_EXPORT bool TarvoMessengerPostTask(TarvoMessengerRef messenger, TarvoTask task, void* user_data);
/* Answers a received message; each response handle is answered exactly once. A handler
 * that does not answer must still call this (with an empty reply for "not implemented").
 * A handle is a number that a messenger never hands out twice, not an address: an unknown
 * handle, or one already answered, is refused (false). */
TARVO_ENGINE_EXPORT bool TarvoMessengerSendResponse(TarvoMessengerRef messenger,
                                                    const TarvoResponseHandle* handle,
                                                    const uint8_t* data, size_t data_size);
/* Replaces the channel's handler; a NULL callback removes whatever handler the channel has. */
TARVO_ENGINE_EXPORT void TarvoMessengerSetCallback(TarvoMessengerRef messenger, const char* channel,
                                                   TarvoMessageCallback callback, void* user_data);
/* Removes the channel's handler only while it is the one set with this callback and user data,
 * so an owner whose handler was replaced leaves the newer one alone. */
TARVO_ENGINE_EXPORT void TarvoMessengerRemoveCallback(TarvoMessengerRef messenger, const char* channel,
                                                      TarvoMessageCallback callback, void* user_data);

TARVO_ENGINE_EXPORT TarvoMessengerRef TarvoPluginRegistrarGetMessenger(TarvoPluginRegistrarRef registrar);
/* Gives the engine a plug-in's state to own. The engine calls `destroy(plugin)` when it shuts
 * down, for its plug-ins in the reverse order of registration and before its messenger closes.
 * Setting a plug-in again on the same registrar first destroys the earlier one; a NULL plug-in
 * only does that. */
TARVO_ENGINE_EXPORT void TarvoPluginRegistrarSetPlugin(TarvoPluginRegistrarRef registrar, void* plugin,
                                                       void (*destroy)(void* plugin));

#ifdef __cplusplus
}
#endif

#endif
