#include "core/storage/datafiles.h"
#include "core/storage/write_gate.h"

#include "core/platform/paths.h"
#include "core/storage/vault.h"
#include "bounded_json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <filesystem>
#include <stdexcept>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kestro {

namespace {

const QStringList kProtected = {QStringLiteral("token"), QStringLiteral("devkey"), QStringLiteral("wgkey"),
                                QStringLiteral("kestro-template.json")};
// The account's plain records that go with the protected files: who signed in, the template's node,
// build, revision and lines. While the vault's key serves this run only they are held with the
// protected files, so no file on disk speaks of a sign-in or template a later run will not have.
const QStringList kAccountRecords = {QStringLiteral("address.txt"), QStringLiteral("last-user.txt"),
                                     QStringLiteral("tpl-node"),    QStringLiteral("tpl-build"),
                                     QStringLiteral("cfg-rev"),     QStringLiteral("lines.json")};

bool heldWithTheAccount(const QString &name)
{
    return kAccountRecords.contains(name) && Vault::keyForThisRunOnly();
}

void replaceFile(const QString &from, const QString &to)
{
#ifdef Q_OS_WIN
    if (!MoveFileExW(reinterpret_cast<LPCWSTR>(from.utf16()), reinterpret_cast<LPCWSTR>(to.utf16()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw std::runtime_error("cannot replace " + to.toStdString());
#else
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(from.toStdString()), std::filesystem::path(to.toStdString()), ec);
    if (ec)
        throw std::runtime_error("cannot replace " + to.toStdString() + ": " + ec.message());
#endif
}

#ifndef Q_OS_WIN
// The rename lives in the folder's entries: without syncing the folder, a power cut can take the new
// name back (or leave it naming nothing). A file system that cannot sync folders has nothing to do.
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open folder " + folder.toStdString());
    const int rc = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (rc != 0 && error != EINVAL)
        throw std::runtime_error("cannot sync folder " + folder.toStdString());
}
#endif

} // namespace

bool isProtectedName(const QString &name)
{
    return kProtected.contains(name);
}

void writeAtomic(const QString &path, const QByteArray &bytes)
{
    awaitDataWrites();
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        throw std::runtime_error("cannot create folder " + info.absolutePath().toStdString());
    const QString temp = path + QStringLiteral(".new");
    {
        QFile file(temp);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error("cannot write " + temp.toStdString());
        if (file.write(bytes) != bytes.size() || !file.flush()) {
            file.close();
            file.remove();
            throw std::runtime_error("cannot write " + temp.toStdString());
        }
#ifdef Q_OS_WIN
        const bool synced = FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()))) != 0;
#else
        const bool synced = ::fsync(file.handle()) == 0;
#endif
        file.close();
        if (!synced) {
            file.remove();
            throw std::runtime_error("cannot write " + temp.toStdString());
        }
    }
    try {
        // Windows writes the rename through before it returns (MOVEFILE_WRITE_THROUGH).
        replaceFile(temp, path);
    } catch (...) {
        QFile::remove(temp);
        throw;
    }
#ifndef Q_OS_WIN
    syncFolder(info.absolutePath());
#endif
}

void writeAtomic(const QString &path, const QString &text)
{
    writeAtomic(path, text.toUtf8());
}

std::optional<QString> readTextFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

nlohmann::ordered_json parseLocalJson(const QString &text)
{
    const std::string bytes = text.toStdString();
    auto parsed = parseBoundedJson(bytes);
    if (!parsed)
        return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
    return std::move(*parsed);
}

QString readData(const QString &name)
{
    try {
        if (auto held = heldForRun(name))
            return held->trimmed();
        const bool isProtected = isProtectedName(name);
        const auto raw = readTextFile(dataPath(name));
        if (!raw)
            return {};
        const QString text = raw->trimmed();
        if (!isProtected)
            return text;
        if (Vault::isSealed(text))
            return Vault::decrypt(name, text).value_or(QString());
        // Plain text of an older build: sealed now, unless the key dies with this run (the plain
        // file is then the only form a later run can read).
        if (!text.isEmpty() && Vault::keySaved())
            writeProtected(name, text);
        return text;
    } catch (...) {
        return {};
    }
}

bool writeData(const QString &name, const QString &text)
{
    if (isProtectedName(name))
        return writeProtected(name, text) == Kept::OnDisk;
    if (heldWithTheAccount(name)) {
        holdForRun(name, text);
        return false;
    }
    writeAtomic(dataPath(name), text);
    dropHeld(name);
    return true;
}

bool dataExists(const QString &name)
{
    if (heldGone(name))
        return false;
    return heldForRun(name).has_value() || QFile::exists(dataPath(name));
}

void deleteData(const QString &name)
{
    if (heldWithTheAccount(name)) {
        holdGoneForRun(name);
        return;
    }
    // A protected file is deleted on disk even then (a sign-out): without its token and template a
    // later run is simply signed out, which mixes nothing.
    awaitDataWrites();
    dropHeld(name);
    QFile::remove(dataPath(name));
}

} // namespace kestro
