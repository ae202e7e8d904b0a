/*
 * kestro_module.h - the contract between the UI engine and the application module ("data\app.so").
 *
 * The module exports one C entry, KS_MODULE_ENTRY_NAME. The engine calls it once, on the first turn of
 * its event loop, after the application object exists. The entry returns the module's root widget
 * (a QWidget*, as void*), which the engine then owns and embeds into the view; NULL means failure.
 *
 * The module talks to the host only through the channel functions in KsModuleHost. Everything runs
 * on the UI thread.
 */
#ifndef KESTRO_MODULE_H
#define KESTRO_MODULE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KS_MODULE_ENTRY_NAME "kestro_module_entry"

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
