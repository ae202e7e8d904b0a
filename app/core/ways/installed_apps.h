// Programs registered under the registry's "App Paths" keys, offered by the per-application rules.
#pragma once

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

namespace kestro {

struct InstalledApp {
    QString name; // display name: the executable file name without ".exe"
    QString exe;  // executable file name as registered

    bool operator==(const InstalledApp &) const = default;
};

namespace InstalledApps {

// Cleaned list of both hives; empty on any failure. Never throws.
QCoro::Task<QList<InstalledApp>> list();
// Raw entries of the machine hive, then the user hive (a hive that cannot be read adds nothing).
QCoro::Task<QList<InstalledApp>> query();
// Entries found in one "reg query ... /s" output: key lines whose last part ends in ".exe".
QList<InstalledApp> parse(const QString &output);
// Trimmed, checked, de-duplicated without case (first wins), sorted by name without case.
QList<InstalledApp> clean(const QList<InstalledApp> &entries);

} // namespace InstalledApps

} // namespace kestro
