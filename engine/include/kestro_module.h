/*
 * kestro_module.h - the contract between the UI engine and the application module ("data\app.so").
 *
 * The module exports one C entry, KS_MODULE_ENTRY_NAME. The engine calls it once, on the first turn of
 * its event loop, after the application object exists. The entry returns the module's root widget
 * (a QWidget*, as void*), which the engine then owns and embeds into the view; NULL means failure.
 *
 * The module talks to the host only through the channel functions in KsModuleHost. Everything runs
 * on the UI thread. Calls and replies are delivered on a later turn of the event loop, never inside
 * the send or reply call itself. A call to a channel that has no handler on the other side gets the
 * empty reply (size 0). The KsModuleHost stays valid for the life of the process.
 *
 * The entry may block (the start-up work it must finish before the first frame); the engine's
 * next-frame callback fires only after it has returned its root and that root is laid out.
 */
#ifndef KESTRO_MODULE_H
#define KESTRO_MODULE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KS_MODULE_ENTRY_NAME "kestro_module_entry"

/* Marks the entry as exported from the module library. */
#if defined(_WIN32)
#  define KS_MODULE_EXPORT __declspec(dllexport)
#else
#  define KS_MODULE_EXPORT __attribute__((visibility("default")))
#endif

typedef struct KsModuleReply KsModuleReply;

/* Receives a call from the host; must answer it exactly once with KsModuleHost.reply. */
typedef void (*KsModuleHandler)(const uint8_t *message, size_t size, KsModuleReply *reply, void *user);
/* Receives the encoded reply envelope of a call the module made (size 0: not implemented). */
typedef void (*KsModuleReplyCallback)(const uint8_t *reply, size_t size, void *user);

typedef struct KsModuleHost {
    int api_version;                       /* KS_ENGINE_API_VERSION */
    const char *assets_path;               /* absolute, resolved by the engine */
    /* Sends an encoded call to the host on `channel`. */
    void (*send)(const char *channel, const uint8_t *message, size_t size,
                 KsModuleReplyCallback done, void *user);
    /* Installs (or with handler NULL removes) the module's handler for calls from the host. */
    void (*set_handler)(const char *channel, KsModuleHandler handler, void *user);
    /* Answers a call from the host (size 0: not implemented). */
    void (*reply)(KsModuleReply *reply, const uint8_t *data, size_t size);
} KsModuleHost;

typedef void *(*KsModuleEntry)(const KsModuleHost *host, int argc, const char *const *argv);

#ifdef __cplusplus
}
#endif

#endif /* KESTRO_MODULE_H */
