/*
 * kestro_engine.h - the plain C API of the UI engine ("kestro_engine.dll").
 *
 * The host program links against this API only (no toolkit headers). One process has at most one
 * engine; every function must be called on the thread that created the first view (the UI thread),
 * and every callback is made on that thread.
 *
 * Strings are UTF-8 and NUL-terminated. Native handles travel as intptr_t: on Windows an HWND (or
 * HMONITOR for ks_monitor_dpi); elsewhere 0 means "no native parent".
 *
 * Life of a view:
 *   1. ks_view_create() creates the engine (once per process), resolves the project paths against
 *      the folder of the running executable, loads the module library and returns at once. The
 *      module's entry runs on the first turn of the event loop, never inside ks_view_create().
 *   2. The host asks for the view's child window (ks_view_native_window) and places it.
 *   3. The callback set with ks_view_set_next_frame_callback() fires once, after the module's root
 *      has been created and laid out (not when it paints: a child of a hidden window never paints).
 *   4. Messages of the host's top-level window go through ks_view_handle_message() first.
 *   5. ks_view_destroy() tears down the module's root and the view.
 *
 * Method channel: messages are encoded with the channel codec (common/channel_codec.h). A call is
 * delivered to the handler set for its channel name; the handler must answer every call exactly once
 * with ks_channel_reply() (an empty reply means "not implemented"), synchronously or later.
 */
#ifndef KESTRO_ENGINE_H
#define KESTRO_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(KESTRO_ENGINE_BUILD)
#    define KS_ENGINE_API __declspec(dllexport)
#  else
#    define KS_ENGINE_API __declspec(dllimport)
#  endif
#else
#  define KS_ENGINE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Version of this API; the host refuses an engine whose ks_engine_api_version() differs. */
#define KS_ENGINE_API_VERSION 1

typedef struct KsView KsView;               /* one view controller: engine + module root + channel */
typedef struct KsReply KsReply;             /* the pending answer of one channel call */

/* What the engine starts. Relative paths are resolved against the executable's folder. */
typedef struct KsProject {
    const char *assets_path;          /* e.g. "data\\assets" */
    const char *icu_data_path;        /* e.g. "data\\icudtl.dat"; accepted and ignored */
    const char *module_path;          /* e.g. "data\\app.so": the application module library */
    int entry_argc;                   /* arguments handed to the module's entry */
    const char *const *entry_argv;
} KsProject;

KS_ENGINE_API int ks_engine_api_version(void);

/* Creates the view of width x height physical pixels, as a child of parent_window (0: a frameless
 * top-level window of its own, used by the developer runner). Returns NULL on failure (module
 * missing, no entry point, no window). */
KS_ENGINE_API KsView *ks_view_create(const KsProject *project, int width, int height, intptr_t parent_window);

/* The view's own window (HWND of the child window on Windows; the platform window id elsewhere). */
KS_ENGINE_API intptr_t ks_view_native_window(KsView *view);

/* Offers a message of the host's top-level window to the engine. Returns 1 and stores the result
 * in *result when the engine handled it; 0 when the host should handle it itself. */
KS_ENGINE_API int ks_view_handle_message(KsView *view, intptr_t window, unsigned message,
                                         uintptr_t wparam, intptr_t lparam, intptr_t *result);

/* One-shot: the callback fires once, after the next frame is ready (see above). Setting a new
 * callback replaces one that has not fired yet. */
typedef void (*KsFrameCallback)(void *user);
KS_ENGINE_API void ks_view_set_next_frame_callback(KsView *view, KsFrameCallback callback, void *user);

/* Asks the view to lay out and draw again. */
KS_ENGINE_API void ks_view_force_redraw(KsView *view);

/* Reloads the system fonts (after WM_FONTCHANGE). */
KS_ENGINE_API void ks_engine_reload_fonts(KsView *view);

/* The DPI of a monitor (HMONITOR on Windows); 96 when it cannot be told. */
KS_ENGINE_API unsigned ks_monitor_dpi(intptr_t monitor);

/* Re-attaches the engine's stdout/stderr after the host attached or created a console. */
KS_ENGINE_API void ks_engine_resync_stdio(void);

/* Destroys the view, the module's root and the channel handlers. The view pointer is invalid after. */
KS_ENGINE_API void ks_view_destroy(KsView *view);

/* Runs the engine's event loop until ks_engine_quit() (for hosts without a message loop of their
 * own, such as the developer runner). Returns the code given to ks_engine_quit(). A Win32 host may
 * instead run its own GetMessage loop: the engine's work is dispatched through it. */
KS_ENGINE_API int ks_engine_run(void);
KS_ENGINE_API void ks_engine_quit(int code);

/* ---- method channel ---- */

/* Called for each message from the module on `channel`. `message` stays valid only during the call;
 * `reply` must be answered exactly once with ks_channel_reply(). */
typedef void (*KsChannelHandler)(const uint8_t *message, size_t size, KsReply *reply, void *user);

/* Installs (or with handler NULL removes) the host's handler for a channel name. */
KS_ENGINE_API void ks_channel_set_handler(KsView *view, const char *channel, KsChannelHandler handler, void *user);

/* Answers a call. data/size is an encoded reply envelope; size 0 means "not implemented". */
KS_ENGINE_API void ks_channel_reply(KsReply *reply, const uint8_t *data, size_t size);

/* Sends a call to the module. `done` (may be NULL) receives the encoded reply envelope, or size 0
 * when the module has no handler or answered "not implemented". */
typedef void (*KsReplyCallback)(const uint8_t *reply, size_t size, void *user);
KS_ENGINE_API void ks_channel_send(KsView *view, const char *channel, const uint8_t *message, size_t size,
                                   KsReplyCallback done, void *user);

#ifdef __cplusplus
}
#endif

#endif /* KESTRO_ENGINE_H */
