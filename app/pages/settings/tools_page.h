// The tools page: the network check (opens the diagnostics report and starts a run) and clearing
// the local cache behind a confirm card.
#pragma once

#include "pages/page.h"

#include <QPair>
#include <QPointer>
#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

namespace kestro {

class AppModel;
class PageFrame;

struct CacheClearResult {
    bool listed = true; // false: the folder exists but could not be listed
    int removed = 0;
    int failed = 0;     // files that could not be deleted
};

// Deletes the files directly in dir whose names end in ".log", ".tmp" or ".cache" (case-sensitive);
// sub-folders and their contents stay. A missing folder is no failure. remove deletes one file and
// tells whether it did (default: the file system).
CacheClearResult clearCacheFiles(const QString &dir, const std::function<bool(const QString &path)> &remove = {});
// The status message of a clearing and whether it is an error.
QPair<QString, bool> cacheMessage(const CacheClearResult &result);

class ToolsPage : public Page {
public:
    explicit ToolsPage(AppModel &model, QWidget *parent = nullptr);
    void refresh() override;

private:
    void rebuild();
    static QCoro::Task<> clearCache(QPointer<ToolsPage> page, AppModel *model);

    AppModel &_model;
    PageFrame *_frame;
    MessageSight _message;
    QString _shown;
    bool _asking = false;
};

} // namespace kestro
