// The application module's entry: called once by the engine on the first turn of its event loop.
// Everything the first frame needs (the data folder with its access rights, the fonts, the first
// page) is done before the root view is handed back. The access-rights runs go on beside the font
// loading, the model's reads and the page build; a write to the data folder waits for them.
#include "kestro_module.h"
#include "shell/module_host.h"
#include "shell/root_view.h"
#include "shell/startup.h"
#include "ui/assets.h"
#include "ui/icons.h"
#include "ui/text_style.h"

#include "core/account/configrev.h"
#include "core/platform/startup_profile.h"
#include "model/app_model.h"
#include "core/ways/native.h"


extern "C" KS_MODULE_EXPORT void *kestro_module_entry(const KsModuleHost *host, int argc, const char *const *argv)
{
    kestro::profileMark("module entry");
    (void)argc; // the host's arguments are handed on; the module does not use them
    (void)argv;
    kestro::setModuleHost(host);
    kestro::setAssetsFolder(kestro::assetsDir());
    kestro::NativeChannel::attach(host);
    kestro::ConfigRev::install(); // a new configuration revision re-fetches the template and catalogue
    kestro::DataDirPreparation dataDir;
    dataDir.begin();
    try {
        // The Barlow families, and "MiSans" when its asset is present; a missing font is ignored.
        kestro::loadBundledFonts(kestro::assetsDir());
        kestro::icons::load(kestro::assetsDir());
    } catch (...) {
    }
    kestro::profileMark("fonts and icons");
    auto model = std::make_unique<kestro::AppModel>();
    kestro::profileMark("model: settings and data files read");
    auto *root = new kestro::RyApp(&kestro::notifyHost, std::move(model));
    kestro::profileMark("page build");
    // Nothing queued by the model runs before this returns: every later write finds the rights set.
    dataDir.finish();
    kestro::profileMark("access-rights runs waited for");
    return root;
}
