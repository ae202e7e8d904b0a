// What the domain rules and per-application rules pages share: the two working lists with their
// editing rules (plain classes, no widgets), the tab switch of the two lists, the chip with its
// remove mark, a wrapping row of chips and the monospaced text style of domains and file names.
#pragma once

#include "core/ways/installed_apps.h"
#include "ui/text_style.h"

#include <QLayout>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

namespace kestro {

class AppModel;

// The style of domains and program file names ("Menlo", with monospaced stand-ins).
TextStyle monoStyle(const QColor &color, double size, int weight = 400);

// The user's two domain lists while the domain rules page is shown.
class DomainRules {
public:
    // The valid domains of each stored text, normalised, each once, in stored order.
    void load(const QString &directText, const QString &proxyText);

    bool directShown() const { return _direct; }
    // Shows a tab and clears the input error.
    void showTab(bool direct);

    const QStringList &list(bool direct) const { return direct ? _directList : _proxyList; }
    const QStringList &current() const { return list(_direct); }
    const QSet<QString> &selection(bool direct) const { return direct ? _directMarks : _proxyMarks; }
    const QSet<QString> &currentSelection() const { return selection(_direct); }
    // The input error ("" when none), already in the interface language.
    const QString &error() const { return _error; }

    // Adds the input's domains to the shown list, all or nothing: one unreadable entry adds none and
    // sets the error. True when the input was taken (the box is emptied), also when every domain was
    // already listed; false for an empty input or an error.
    bool add(const QString &input);
    // Marks or unmarks a domain on the shown tab.
    void toggle(const QString &domain);
    // Removes a domain from the shown list and its selection.
    void remove(const QString &domain);
    void deleteSelected();
    // Empties the shown list and its selection; the other tab stays.
    void clear();

    // The stored form: the domains joined by line breaks.
    QString serialise(bool direct) const;

private:
    QStringList &cur() { return _direct ? _directList : _proxyList; }
    QSet<QString> &marks() { return _direct ? _directMarks : _proxyMarks; }

    QStringList _directList;
    QStringList _proxyList;
    QSet<QString> _directMarks;
    QSet<QString> _proxyMarks;
    bool _direct = true;
    QString _error;
};

// The user's two program lists while the per-application rules page is shown. Entries are compared
// ignoring case.
class AppRules {
public:
    // A stored text split at every run of CR, LF, "," and ";", trimmed, empty pieces dropped, exact
    // repeats dropped (first kept).
    static QStringList split(const QString &text);
    void load(const QString &directText, const QString &proxyText);

    bool directShown() const { return _direct; }
    void showTab(bool direct) { _direct = direct; }
    const QStringList &list(bool direct) const { return direct ? _directList : _proxyList; }
    const QStringList &current() const { return list(_direct); }

    // Whether the shown list holds the entry (ignoring case).
    bool holds(const QString &entry) const;
    // An installed program's row: adds its file name, or removes the first entry equal to it.
    void toggleInstalled(const QString &exe);
    // The remove mark of a chip: every entry equal to it leaves the shown list.
    void remove(const QString &entry);
    // A typed entry (trimmed, case kept), added unless the list holds it. False for an empty input
    // (nothing happens); true when the box is to be emptied.
    bool addManual(const QString &input);
    void clear();
    QString serialise(bool direct) const;

    // The display name of the installed program whose file name equals the entry, else the entry.
    static QString displayName(const QString &entry, const QList<InstalledApp> &installed);
    // The installed programs whose display or file name contains the search text (ignoring case),
    // in list order; all of them for an empty search.
    static QList<InstalledApp> filter(const QList<InstalledApp> &installed, const QString &search);

private:
    QStringList &cur() { return _direct ? _directList : _proxyList; }

    QStringList _directList;
    QStringList _proxyList;
    bool _direct = true;
};

// The grey track with two equal halves; the shown half is white with blue text.
class StatusSlot;

class RuleTabs : public QWidget {
public:
    RuleTabs(const QString &left, const QString &right, bool leftShown, std::function<void(bool left)> onTap,
             QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;
};

// A holder with the given margins, around the child if there is one; rebuilt content goes in its layout.
QWidget *ruleHolder(const QMargins &margins, QWidget *child = nullptr);

// The foot of a rule page: the "保存" button (44 high, object name "save") in its holder.
QWidget *ruleSaveRow(std::function<void()> onSave);
// The status line under the save button (the model's message: a rolled-back save made elsewhere).
StatusSlot *ruleStatusSlot();

// Whether the two lists fit in the settings file; when they do not, the model shows "规则太多，无法保存。"
// under the save button and nothing is saved.
bool rulesFit(AppModel &model, const QString &directKey, const QString &direct, const QString &proxyKey,
              const QString &proxy);

// Fills tabsHolder with the two tabs, each titled with its count ("直连域名 (3)"). A tap switches once it
// has finished, since the switch rebuilds the tabs.
void showCountedTabs(QWidget *tabsHolder, const char *left, qsizetype leftCount, const char *right, qsizetype rightCount,
                     bool leftShown, std::function<void(bool left)> onSwitch);

// One half of the track (34 high).
QWidget *ruleTab(const QString &label, bool shown, std::function<void()> onTap, QWidget *parent = nullptr);

struct ChipLook {
    QColor fill;
    QColor border;
    double borderWidth = 1;
    QColor text;
    int weight = 400;
    bool check = false; // a check mark before the text
};
ChipLook markedChip(bool check = true);
ChipLook plainChip();

// A chip with a text, tappable, and a remove mark (object name "remove") at its right.
class RuleChip : public QWidget {
public:
    RuleChip(const QString &text, const ChipLook &look, std::function<void()> onTap, std::function<void()> onRemove,
             QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QString text() const { return _text; }

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    QString _text;
    ChipLook _look;
    QWidget *_remove;
};

// Lays its widgets out in rows, wrapping at the width.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget *parent, int hSpacing = 8, int vSpacing = 8);
    ~FlowLayout() override;
    void addItem(QLayoutItem *item) override;
    int count() const override { return int(_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    int arrange(const QRect &rect, bool apply) const;
    QList<QLayoutItem *> _items;
    int _h;
    int _v;
};

} // namespace kestro
