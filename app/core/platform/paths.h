// The machine-wide folders the client uses.
#pragma once

#include <QString>

namespace kestro {

// The machine's program-data folder ("C:\ProgramData" on Windows, from the known-folder API; on other
// systems the ProgramData environment variable, where tests and the developer runner point it).
QString programDataDir();
// The program-files folder (same rules, variable ProgramFiles).
QString programFilesDir();

// The data folder: programDataDir() + separator + "Kestro". Only computes the path.
QString dataDir();
// A file in the data folder.
QString dataPath(const QString &name);
QString settingsPath();

// The separator of native paths on this system.
QChar pathSeparator();
// a + separator + b, without doubling a trailing separator of a.
QString joinPath(const QString &a, const QString &b);

// Folder of the running executable (tests may point it elsewhere; "" restores the real one).
QString exeDir();
QString exePath();
void setExeDirOverride(const QString &dir);

} // namespace kestro
