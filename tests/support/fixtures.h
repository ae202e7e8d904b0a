// Test fixtures: a temporary data folder, the Windows-program stand-ins on PATH, coroutine helpers.
#pragma once

#include "core/storage/errors.h"
#include "core/storage/settings.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <exception>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestro::test {

// Points ProgramData and ProgramFiles at a fresh temporary folder and forgets every cached state of
// the data folder (settings map, vault key) before and after each test.
class DataDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QString root() const { return _tmp.path(); }
    // Full path of a data-folder file.
    QString file(const QString &name) const;
    void put(const QString &name, const QByteArray &bytes) const;
    QByteArray get(const QString &name) const;
    bool exists(const QString &name) const;
    // Replaces the data folder by a plain file, so nothing can be written below it.
    void blockDataDir() const;

private:
    QTemporaryDir _tmp;
    QByteArray _oldData, _oldFiles;
};

// The stand-ins of the Windows programs first on PATH, with their own call log and state folder.
class StubEnv {
public:
    StubEnv();
    ~StubEnv();
    StubEnv(const StubEnv &) = delete;
    StubEnv &operator=(const StubEnv &) = delete;

    QString stateDir() const { return _tmp.path() + QStringLiteral("/state"); }
    QString logFile() const { return _tmp.path() + QStringLiteral("/calls.jsonl"); }
    // Failure mode of one program: "exit:N", "hang", "garbage", "echo:TEXT", "crash", or "" to
    // play it normally.
    void setMode(const QString &prog, const QString &mode) const;
    // Removes a program from the stand-in folder (so it cannot start).
    void remove(const QString &prog);
    // Puts a removed program back.
    void restore(const QString &prog);
    // Ends every process still running under this state folder (also done on destruction).
    void endProcesses() const;
    // Every logged call of one program (or all when prog is empty).
    QList<Json> calls(const QString &prog = {}) const;

private:
    QTemporaryDir _tmp;
    QByteArray _oldPath;
    QString _bin;
};

// A loopback port that nothing listens on (it was free a moment ago): connecting to it is refused.
quint16 unusedLoopbackPort();

// Runs the event loop until done() holds; false when the real-time deadline passed first.
bool pumpUntil(const std::function<bool()> &done, int deadlineMs = 15'000);

// Runs a task to completion on a nested event loop; an exception of the task is rethrown here
// (waiting on a task that throws would otherwise never end).
template <typename T>
T run(QCoro::Task<T> task)
{
    std::optional<T> value;
    std::exception_ptr error;
    QCoro::waitFor([](QCoro::Task<T> inner, std::optional<T> &out, std::exception_ptr &failed) -> QCoro::Task<> {
        try {
            out.emplace(co_await std::move(inner));
        } catch (...) {
            failed = std::current_exception();
        }
    }(std::move(task), value, error));
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}
// A task started at once whose end the test waits for (while it moves a virtual clock, say).
template <typename T>
struct Pending {
    bool done = false;
    std::optional<T> value;
    QString error; // the message of an RYError, else what() of another exception
};
template <typename T>
std::shared_ptr<Pending<T>> launch(QCoro::Task<T> task)
{
    auto out = std::make_shared<Pending<T>>();
    [](QCoro::Task<T> inner, std::shared_ptr<Pending<T>> o) -> QCoro::Task<> {
        try {
            o->value.emplace(co_await std::move(inner));
        } catch (const RYError &e) {
            o->error = e.message();
        } catch (const std::exception &e) {
            o->error = QString::fromUtf8(e.what());
        }
        o->done = true;
    }(std::move(task), out);
    return out;
}

inline void run(QCoro::Task<> task)
{
    std::exception_ptr error;
    QCoro::waitFor([](QCoro::Task<> inner, std::exception_ptr &failed) -> QCoro::Task<> {
        try {
            co_await std::move(inner);
        } catch (...) {
            failed = std::current_exception();
        }
    }(std::move(task), error));
    if (error)
        std::rethrow_exception(error);
}

} // namespace kestro::test
