/*
 * Works out the folders and files the client uses without creating them. Windows asks the
 * known-folder API, other systems read environment variables with a default, and dataDir(),
 * dataPath() and settingsPath() build on that through joinPath(). The executable's folder comes
 * from Qt unless g_exeDir overrides it.
 */
#include "core/platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QtGlobal>

#ifdef Q_OS_WIN
#include <shlobj.h>
#include <windows.h>
#endif

namespace kestro {

namespace {

#ifdef Q_OS_WIN
// The environment can be changed by the unelevated user; the known-folder API cannot.
QString knownFolder(const KNOWNFOLDERID &id, const char *fallback)
{
    PWSTR path = nullptr;
    QString result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)) && path)
        result = QString::fromWCharArray(path);
    // Needed on failure as well; the call accepts a null pointer.
    CoTaskMemFree(path);
    return result.isEmpty() ? QString::fromUtf8(fallback) : result;
}
#else
QString fromEnv(const char *name, const QString &fallback)
{
    const QString value = qEnvironmentVariable(name);
    // A variable set to an empty string counts as unset.
    return value.isEmpty() ? fallback : value;
}
#endif

} // namespace

QChar pathSeparator()
{
#ifdef Q_OS_WIN
    return QLatin1Char('\\');
#else
    return QLatin1Char('/');
#endif
}

QString joinPath(const QString &a, const QString &b)
{
    // A forward slash counts on Windows too: "C:/x/" and "a" give "C:/x/a", with no backslash
    // added.
    if (a.endsWith(pathSeparator()) || a.endsWith(QLatin1Char('/')))
        return a + b;
    return a + pathSeparator() + b;
}

QString programDataDir()
{
#ifdef Q_OS_WIN
    return knownFolder(FOLDERID_ProgramData, "C:\\ProgramData");
#else
    return fromEnv("ProgramData", QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
#endif
}

QString programFilesDir()
{
#ifdef Q_OS_WIN
    return knownFolder(FOLDERID_ProgramFiles, "C:\\Program Files");
#else
    return fromEnv("ProgramFiles", QDir::homePath() + QStringLiteral("/.local/opt"));
#endif
}

QString dataDir()
{
    return joinPath(programDataDir(), QStringLiteral("Kestro"));
}

QString dataPath(const QString &name)
{
    return joinPath(dataDir(), name);
}

QString settingsPath()
{
    return dataPath(QStringLiteral("settings.json"));
}

namespace {
QString g_exeDir;
} // namespace

QString exeDir()
{
    return g_exeDir.isEmpty() ? QDir::toNativeSeparators(QCoreApplication::applicationDirPath()) : g_exeDir;
}

QString exePath()
{
    // Under an override the file name is fixed, on non-Windows systems as well, instead of being
    // that of the running program.
    if (!g_exeDir.isEmpty())
        return joinPath(g_exeDir, QStringLiteral("Kestro.exe"));
    return QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
}

void setExeDirOverride(const QString &dir)
{
    g_exeDir = dir;
}

} // namespace kestro
