// startup_bench [runs]: starts the developer runner offscreen until its first frame of the main
// screen (and exit), and a bare Qt widget window of 400 x 688 until its first paint (and exit),
// several times each, and prints the medians and their ratio. Target: the runner at most 1.5 x the
// bare window. Then it leaves one runner on the idle main screen (not connected) and reports its
// resident memory after 10 s (target at most 60 MB) and the CPU time it spends over the next 30 s.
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
#include <unistd.h>
#include <cstdio>
#include <vector>

namespace {

class BareWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!_painted) {
            _painted = true;
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        }
    }

private:
    bool _painted = false;
};

int bare(int argc, char **argv)
{
    QApplication app(argc, argv);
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

// Milliseconds from start to exit; negative when it failed.
double timeRun(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished(5000);
        return -1;
    }
    return t.nsecsElapsed() / 1e6;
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
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 9;

    QTemporaryDir tmp;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ProgramData"), tmp.path());
    env.insert(QStringLiteral("KS_STUB_STATE"), tmp.path() + QStringLiteral("/stub"));
    env.insert(QStringLiteral("KS_STUB_LOG"), tmp.path() + QStringLiteral("/stub.log"));
    env.insert(QStringLiteral("PATH"), QStringLiteral(KS_STUB_BIN ":") + env.value(QStringLiteral("PATH")));
    // The main screen from the first frame on (no sign-in needed for the picture).
    env.insert(QStringLiteral("KESTRO_START_SCREEN"), QStringLiteral("main"));

    std::vector<double> runner, plain;
    for (int i = 0; i < runs; ++i) {
        const double r = timeRun(QStringLiteral(KS_BUILD_DIR "/kestro-runner"), {QStringLiteral("--exit-after-first-frame")}, env);
        const double b = timeRun(QCoreApplication::applicationFilePath(), {QStringLiteral("--bare")}, env);
        if (r < 0 || b < 0) {
            std::fprintf(stderr, "startup_bench: a run failed\n");
            return 1;
        }
        runner.push_back(r);
        plain.push_back(b);
    }
    const double mr = median(runner), mb = median(plain);
    std::printf("runner to first frame: %.1f ms (median of %d)\n", mr, runs);
    std::printf("bare 400x688 window:   %.1f ms\n", mb);
    std::printf("ratio: %.2f (target <= 1.50) %s\n", mr / mb, mr <= 1.5 * mb ? "ok" : "OVER");
    return idle(env);
}
