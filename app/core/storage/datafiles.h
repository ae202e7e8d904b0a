// Named files of the data folder. A few names are transparently protected by the vault.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace kestro {

// Whether the name is one of the vault-protected files.
bool isProtectedName(const QString &name);

// Whole-file replacement: parent folders created, bytes written to path + ".new", flushed, then
// renamed over path. Throws RYError-free std::runtime_error on failure.
void writeAtomic(const QString &path, const QByteArray &bytes);
void writeAtomic(const QString &path, const QString &text);

// Reads a whole file as strict UTF-8; nullopt when missing, unreadable or not UTF-8.
std::optional<QString> readTextFile(const QString &path);

// The trimmed text of a data file ("" on any failure); protected names go through the vault.
QString readData(const QString &name);
// Writes a data file; protected names through the vault (never fails), others through writeAtomic
// (failures reach the caller).
void writeData(const QString &name, const QString &text);
// Deletes a data file; failures ignored.
void deleteData(const QString &name);

} // namespace kestro
