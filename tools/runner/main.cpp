// kestro-runner [--help] [--background] [--screenshot FILE] [--exit-after-first-frame] [--module PATH]
//               [--frame-timeout MS] [--power-cycle DIR]
//               [--stage-timeout MS] [module arguments...]
#include "runner.h"

#include "core/platform/paths.h"
#include "core/platform/startup_profile.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    // The loader's share of the start ends here: every library the runner links is in.
    kestro::profileMark("libraries loaded");
    std::vector<std::string> args(argv + 1, argv + argc);
    QString error;
    kestro::runner::Options options = kestro::runner::parseOptions(args, &error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "kestro-runner: %s\n", qPrintable(error));
        return 2;
    }
    if (options.help) {
        // Before the engine: no display is needed for this.
        std::fputs(qPrintable(kestro::runner::usage()), stdout);
        return 0;
    }
    // The engine takes this application on; the data folder is prepared before the module starts.
    QApplication app(argc, argv);
    kestro::profileMark("engine");
    QApplication::setQuitOnLastWindowClosed(false);
    // One runner per data folder, as one host per machine: a second start shows the first one's
    // window and ends with 0.
    kestro::runner::SingleInstance instance(kestro::dataDir());
    if (!instance.claim()) {
        if (!instance.askFirstToShow())
            std::fprintf(stderr, "kestro-runner: another runner holds this data folder but did not answer\n");
        return 0;
    }
    if (!kestro::runner::prepareData(options, &error)) {
        std::fprintf(stderr, "kestro-runner: %s\n", qPrintable(error));
        return 1;
    }
    int code = 1;
    {
        kestro::runner::Runner runner(std::move(options));
        if (!runner.start()) {
            std::fprintf(stderr, "kestro-runner: the engine could not create its view\n");
            return 1;
        }
        QObject::connect(&instance, &kestro::runner::SingleInstance::showRequested, &runner, &kestro::runner::Runner::bringToFront);
        code = runner.exec();
    }
    return code;
}
