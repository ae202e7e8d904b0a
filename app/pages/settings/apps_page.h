// The per-application rules page: the direct and proxy program lists on two tabs, picked from the
// installed programs (listed once per visit, filtered by the search box) or typed by hand, and stored
// together with one save.
#pragma once

#include "pages/page.h"
#include "pages/shown_key.h"
#include "pages/settings/rule_parts.h"

#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestro {

class AppModel;
class PageFrame;
class StatusSlot;

class AppsPage : public Page {
public:
    // Where the installed programs come from (the registry by default).
    using Source = std::function<QCoro::Task<QList<InstalledApp>>()>;

    explicit AppsPage(AppModel &model, QWidget *parent = nullptr);
    // Replaces the registry for pages made afterwards (tests, the screens gallery); none restores it.
    static void setDefaultSource(Source source);
    AppsPage(AppModel &model, Source source, QWidget *parent = nullptr);
    void refresh() override;

    const AppRules &rules() const { return _rules; }
    // None while the list loads.
    const std::optional<QList<InstalledApp>> &installed() const { return _installed; }
    QLineEdit *search() const { return _search; }
    // The installed programs shown now (filtered by the box).
    QList<InstalledApp> shownPrograms() const;

    void switchTab(bool direct);
    void addManual();
    void toggleProgram(const QString &exe);
    void save();

private:
    static QCoro::Task<> loadInstalled(QPointer<AppsPage> page, Source source);
    void rebuild();

    AppModel &_model;
    AppRules _rules;
    std::optional<QList<InstalledApp>> _installed;
    PageFrame *_frame;
    QWidget *_tabsHolder;
    QLineEdit *_search;
    QWidget *_listsHolder;
    QPointer<QWidget> _chosenCard;
    QPointer<QWidget> _installedCard;
    ShownState _installedShown;
    StatusSlot *_status;
};

} // namespace kestro
