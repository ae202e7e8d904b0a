// startup_bench [runs] [--runner PATH]... [--profile]: starts the developer runner offscreen until its
// first frame of the main screen (and exit), and a bare Qt widget window of 400 x 688 until its first
// paint (and exit), several times each, and prints the medians and their ratio. Target: the runner
// at most 1.5 x the bare window. Then it leaves one runner on the idle main screen (not connected)
// and reports its resident memory after 10 s (target at most 60 MB) and the CPU time it spends over
// the next 30 s.
//
// In the timelines "libraries loaded" is the start of main(): what lies before it is the dynamic
// loader's and the static initialisers' share.
//
// --runner PATH (repeatable) measures other runners (another build's) in the same rounds, side by
// side with this build's. --profile prints, instead of the idle figures, the median start-up
// timeline of each runner: the moments its stages end, from the start of the process (the runner
// and the module write them with KESTRO_PROFILE set; the first paint is waited for in this mode).
//
// The runner's time includes what the module does before its first frame (the data folder and its
// access-rights runs, played by the stand-in icacls here).
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <unistd.h>
#include <cstdio>
#include <map>
#include <vector>

namespace {

long long monotonicUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void profileMark(const char *name)
{
    if (qEnvironmentVariableIsSet("KESTRO_PROFILE"))
        std::fprintf(stderr, "profile %s %lld\n", name, monotonicUs());
}

class BareWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!_painted) {
            _painted = true;
            QTimer::singleShot(0, qApp, [] {
                profileMark("first paint");
                QCoreApplication::exit(0);
            });
        }
    }

private:
    bool _painted = false;
};

int bare(int argc, char **argv)
{
    profileMark("libraries loaded");
    QApplication app(argc, argv);
    profileMark("engine");
    BareWindow w;
    w.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    w.resize(400, 688);
    w.show();
    return app.exec();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One run: milliseconds from start to exit (negative when it failed) and the profile marks in
// milliseconds from the start, in the order they came.
struct Run {
    double ms = -1;
    std::vector<std::pair<std::string, double>> marks;
};

Run timeRun(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    QElapsedTimer t;
    const long long startUs = monotonicUs();
    t.start();
    p.start(program, args);
    Run run;
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fputs(p.readAllStandardError().constData(), stderr);
        p.kill();
        p.waitForFinished(5000);
        return run;
    }
    run.ms = t.nsecsElapsed() / 1e6;
    for (const QByteArray &line : p.readAllStandardError().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() >= 3 && parts.first() == "profile") {
            const QByteArray name = parts.mid(1, parts.size() - 2).join(' ');
            run.marks.emplace_back(name.toStdString(), (parts.last().toLongLong() - startUs) / 1e3);
        } else if (!line.isEmpty()) {
            std::fprintf(stderr, "%s\n", line.constData());
        }
    }
    return run;
}

// The median moment of every mark over the runs, in the order of the first run.
void printTimeline(const char *title, const std::vector<Run> &runs)
{
    std::printf("%s\n", title);
    if (runs.empty())
        return;
    std::map<std::string, std::vector<double>> at;
    for (const Run &r : runs)
        for (const auto &[name, ms] : r.marks)
            at[name].push_back(ms);
    double previous = 0;
    for (const auto &[name, ms] : runs.front().marks) {
        const double m = median(at[name]);
        std::printf("  %8.1f ms  (+%6.1f)  %s\n", m, m - previous, name.c_str());
        previous = m;
    }
    std::vector<double> totals;
    for (const Run &r : runs)
        totals.push_back(r.ms);
    std::printf("  %8.1f ms             exit\n", median(totals));
}

// Resident memory in kilobytes and CPU time in clock ticks of a running process (Linux /proc).
qint64 residentKb(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

qint64 cpuTicks(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

int idle(const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral(KS_BUILD_DIR "/kestro-runner"), {});
    if (!p.waitForStarted(10000))
        return 1;
    const qint64 pid = p.processId();
    QThread::sleep(10);
    const qint64 rss = residentKb(pid);
    const qint64 before = cpuTicks(pid);
    QThread::sleep(30);
    const qint64 after = cpuTicks(pid);
    p.kill();
    p.waitForFinished(5000);
    if (rss < 0 || before < 0 || after < 0) {
        std::fprintf(stderr, "startup_bench: the idle runner ended early\n");
        return 1;
    }
    const double hz = double(sysconf(_SC_CLK_TCK));
    const double cpu = (after - before) / hz;
    std::printf("idle main screen after 10 s: resident %.1f MB (target <= 60) %s\n", rss / 1024.0, rss <= 60 * 1024 ? "ok" : "OVER");
    std::printf("idle main screen, next 30 s: CPU %.2f s (%.2f %% of one core)\n", cpu, cpu / 30 * 100);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "--bare")
        return bare(argc, argv);
    QCoreApplication app(argc, argv);
    int runs = 9;
    bool profile = false;
    QStringList runners{QStringLiteral(KS_BUILD_DIR "/kestro-runner")};
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        if (a == "--profile")
            profile = true;
        else if (a == "--runner" && i + 1 < argc)
            runners << QString::fromLocal8Bit(argv[++i]);
        else
            runs = std::max(1, atoi(argv[i]));
    }

    QTemporaryDir tmp;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ProgramData"), tmp.path());
    env.insert(QStringLiteral("KS_STUB_STATE"), tmp.path() + QStringLiteral("/stub"));
    env.insert(QStringLiteral("KS_STUB_LOG"), tmp.path() + QStringLiteral("/stub.log"));
    env.insert(QStringLiteral("PATH"), QStringLiteral(KS_STUB_BIN ":") + env.value(QStringLiteral("PATH")));
    // The main screen from the first frame on (no sign-in needed for the picture).
    env.insert(QStringLiteral("KESTRO_START_SCREEN"), QStringLiteral("main"));
    if (profile)
        env.insert(QStringLiteral("KESTRO_PROFILE"), QStringLiteral("1"));

    std::vector<std::vector<Run>> runner(runners.size());
    std::vector<Run> plain;
    // Each round starts with another program (the runners, then the bare window, in turn): a
    // program that always ran first or right after another would carry that place in its figures.
    const qsizetype programs = runners.size() + 1;
    for (int i = 0; i < runs; ++i) {
        for (qsizetype j = 0; j < programs; ++j) {
            const qsizetype k = (i + j) % programs;
            if (k == runners.size()) {
                const Run b = timeRun(QCoreApplication::applicationFilePath(), {QStringLiteral("--bare")}, env);
                if (b.ms < 0) {
                    std::fprintf(stderr, "startup_bench: a run of the bare window failed\n");
                    return 1;
                }
                plain.push_back(b);
                continue;
            }
            const Run r = timeRun(runners[k], {QStringLiteral("--exit-after-first-frame")}, env);
            if (r.ms < 0) {
                std::fprintf(stderr, "startup_bench: a run of %s failed\n", qPrintable(runners[k]));
                return 1;
            }
            runner[k].push_back(r);
        }
    }
    std::vector<double> bareMs;
    for (const Run &r : plain)
        bareMs.push_back(r.ms);
    const double mb = median(bareMs);
    std::printf("bare 400x688 window:   %.1f ms (median of %d)\n", mb, runs);
    for (qsizetype k = 0; k < runners.size(); ++k) {
        std::vector<double> ms;
        for (const Run &r : runner[k])
            ms.push_back(r.ms);
        const double mr = median(ms);
        std::printf("%s\n  to first frame: %.1f ms, ratio %.2f (target <= 1.50) %s\n", qPrintable(runners[k]), mr,
                    mr / mb, mr <= 1.5 * mb ? "ok" : "OVER");
    }
    if (!profile)
        return idle(env);
    printTimeline("timeline of the bare window (median ms from the start of the process):", plain);
    for (qsizetype k = 0; k < runners.size(); ++k)
        printTimeline(qPrintable(QStringLiteral("timeline of %1:").arg(runners[k])), runner[k]);
    return 0;
}
