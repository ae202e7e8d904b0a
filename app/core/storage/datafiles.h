// Named files of the data folder. A few names are transparently protected by the vault.
#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace kestro {

// The user's message when a file that an operation depends on could not be stored.
inline constexpr const char *kNotSavedMessage = "无法保存到本机，请检查磁盘空间和权限后重试。";

// Whether the name is one of the vault-protected files.
bool isProtectedName(const QString &name);

// Whole-file replacement: parent folders created, bytes written to path + ".new" and synced to disk,
// renamed over path, and the rename itself made durable (the folder synced; on Windows the move is
// written through). Returns only once the new content survives a power cut. Throws RYError-free
// std::runtime_error on failure.
void writeAtomic(const QString &path, const QByteArray &bytes);
void writeAtomic(const QString &path, const QString &text);

// Reads a whole file as strict UTF-8; nullopt when missing, unreadable or not UTF-8.
std::optional<QString> readTextFile(const QString &path);

// Parses the text of a local JSON file within the bounds every outside document gets (size and
// nesting). Not JSON, or over the bounds: a discarded value, as for a damaged file.
nlohmann::ordered_json parseLocalJson(const QString &text);

// The trimmed text of a data file ("" on any failure); protected names go through the vault.
QString readData(const QString &name);
// Writes a data file; protected names through the vault (never throws; false unless the sealed
// text reached the disk), others through writeAtomic (failures reach the caller).
bool writeData(const QString &name, const QString &text);
// Whether a data file is there for this run: on disk, or held in memory for this run only.
bool dataExists(const QString &name);
// Deletes a data file; failures ignored.
void deleteData(const QString &name);

} // namespace kestro
