/*
 * Lets the user sort programs into a direct and a proxy list and save both through the model. The
 * constructor loads the stored lists, builds the fixed parts and starts an asynchronous read of
 * the installed programs; until that ends the lower card shows a spinner. Edits change _rules and
 * then go through rebuild, which redraws the tabs and the chosen card, and the installed card only
 * when its programs differ. The edited lists reach the model only in save. refresh touches just
 * the status line, so model notifications leave unsaved edits alone.
 */
#include "pages/settings/apps_page.h"

#include "core/platform/async.h"
#include "core/storage/settings.h"
#include "i18n/i18n.h"
#include "model/app_model.h"
#include "pages/anim_controller.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/paint_util.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace kestro {

namespace {
// Five rows take 5 * 50 + 4 * 6 = 274 and fit; a sixth brings it to 330, so from there on the list
// scrolls.
constexpr int kListMaxH = 290;
constexpr int kRowGap = 6;
constexpr int kProgramRowH = 50;


// The search box: a white rounded field with a search icon.
class SearchBox : public QWidget {
public:
    explicit SearchBox(QLineEdit *input, QWidget *parent = nullptr) : QWidget(parent), _input(input)
    {
        setFixedHeight(40);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The box becomes the parent and so the owner of the input, while the page keeps a pointer
        // to it for reading the text.
        input->setParent(this);
        input->setFrame(false);
        input->setStyleSheet(QStringLiteral("QLineEdit{background:transparent;border:none;color:#0F172A;}"));
        input->setFont(textStyle(QColor::fromRgba(kTextPrimary), 14).font());
    }

protected:
    // The left inset of 38 clears the icon, which ends at 12 + 19 = 31; the right side keeps 10. A
    // box 200 wide leaves 152 for the text.
    void resizeEvent(QResizeEvent *) override { _input->setGeometry(38, 4, width() - 38 - 10, height() - 8); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(_input->hasFocus() ? QColor::fromRgba(kAccent) : QColor::fromRgba(kLine), 1));
        p.setBrush(Qt::white);
        // The half-pixel inset centres the one-pixel border on whole pixels and keeps it from
        // being cut at the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        icons::paint(p, QRectF(12, (height() - 19) / 2.0, 19, 19), icons::Search, 19, QColor::fromRgba(kMuted));
    }

private:
    QLineEdit *_input;
};

// A light-blue button of the search row.
class SoftButton : public QWidget {
public:
    SoftButton(const QString &text, std::function<void()> onTap, QWidget *parent = nullptr) : QWidget(parent), _text(text)
    {
        setFixedHeight(40);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        tappable(std::move(onTap), this);
    }
    QSize sizeHint() const override
    {
        // Rounded up so the text is never a fraction too wide for the button, plus 14 on each
        // side. It measures with the same style that paintEvent draws with; the two must stay in
        // step.
        return {int(std::ceil(textWidth(_text, style()))) + 28, 40};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xFFE6F0FF));
        p.drawRoundedRect(QRectF(rect()), 12, 12);
        drawStyledText(p, QRectF(rect()), _text, style(), Qt::AlignCenter);
    }

private:
    TextStyle style() const { return textStyle(QColor::fromRgba(kAccent), 13.5, {.weight = 600}); }
    QString _text;
};

// One installed program: letter tile, display name, file name and a check box.
class ProgramRow : public QWidget {
public:
    // The row keeps its own copy of the program, so it does not depend on the list it was built
    // from.
    ProgramRow(const InstalledApp &app, bool marked, QWidget *parent = nullptr)
        : QWidget(parent), _app(app), _marked(marked)
    {
        setObjectName(QStringLiteral("program"));
        setFixedHeight(kProgramRowH);
        setToolTip(app.exe);
    }
    const InstalledApp &app() const { return _app; }
    bool marked() const { return _marked; }
    void setMarked(bool marked)
    {
        // rebuild calls this on every row it keeps, so an unchanged mark returns early and only
        // the rows that flipped are repainted.
        if (_marked == marked)
            return;
        _marked = marked;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor blue = QColor::fromRgba(kAccent);
        // The inset is half of the thicker 1.5 border. Using it for both widths keeps the outline
        // from shifting when the mark changes.
        const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        p.setPen(QPen(_marked ? blue : QColor::fromRgba(kLine), _marked ? 1.5 : 1));
        p.setBrush(_marked ? QColor(0xFFE6F0FF) : QColor(Qt::white));
        p.drawRoundedRect(box, 12, 12);

        const QRectF tile(11, (height() - 28) / 2.0, 28, 28);
        p.setPen(Qt::NoPen);
        p.setBrush(_marked ? blue : QColor(0xFFF1F5F9));
        p.drawRoundedRect(tile, 8, 8);
        // A program without a display name gets the letter A, so the tile is never blank.
        const QString letter = _app.name.isEmpty() ? QStringLiteral("A") : _app.name.left(1).toUpper();
        drawStyledText(p, tile, letter, textStyle(_marked ? QColor(Qt::white) : QColor::fromRgba(kTextSecondary), 13.5,
                                                  {.weight = 700}),
                       Qt::AlignCenter);

        const double left = tile.right() + 10;
        // The text stops 10 short of the check box, which is 20 wide and 12 from the edge. In a
        // row 300 wide it runs from 49 to 258.
        const double right = width() - 12 - 20 - 10;
        drawStyledText(p, QRectF(left, 7, right - left, 19), _app.name,
                       textStyle(_marked ? blue : QColor::fromRgba(kTextPrimary), 13.5, {.weight = 600}));
        drawStyledText(p, QRectF(left, 26, right - left, 16), _app.exe, monoStyle(QColor::fromRgba(kTextSecondary), 11));

        const QRectF check(width() - 12 - 20, (height() - 20) / 2.0, 20, 20);
        p.setPen(_marked ? Qt::NoPen : QPen(QColor::fromRgba(kMuted), 1.5));
        p.setBrush(_marked ? blue : QColor(Qt::transparent));
        p.drawRoundedRect(check.adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
        if (_marked)
            icons::paint(p, check, icons::Check, 16, Qt::white);
    }

private:
    InstalledApp _app;
    bool _marked;
};

class SmallSpinner : public QWidget {
public:
    explicit SmallSpinner(QWidget *parent = nullptr) : QWidget(parent), _clock(900, this)
    {
        setObjectName(QStringLiteral("loading"));
        setFixedSize(22, 22);
        _clock.setMoving(true);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor::fromRgba(kAccent), 2.2, Qt::SolidLine, Qt::RoundCap));
        const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // The 90 puts the start at the top, and the minus signs make the arc turn and extend
        // clockwise: a clock value of 0.25 starts it at three o'clock. The arc covers three
        // quarters of the circle.
        p.drawArc(r, int(-_clock.value() * 360 * 16 + 90 * 16), -270 * 16);
    }

private:
    SpinClock _clock;
};
} // namespace

namespace {
AppsPage::Source &defaultSource()
{
    // Starts out unset, which the two-argument constructor tests for before falling back to
    // InstalledApps::list().
    static AppsPage::Source source;
    return source;
}
} // namespace

void AppsPage::setDefaultSource(Source source)
{
    // Affects only pages constructed afterwards, since each page takes its source when it is
    // built.
    defaultSource() = std::move(source);
}

AppsPage::AppsPage(AppModel &model, QWidget *parent)
    : AppsPage(model, defaultSource() ? defaultSource() : Source([] { return InstalledApps::list(); }), parent)
{
}

AppsPage::AppsPage(AppModel &model, Source source, QWidget *parent) : Page(parent), _model(model)
{
    setObjectName(QStringLiteral("apps-page"));
    resize(kPageW, kPageH);
    // The stored lists are read once, here. Later changes to the settings do not reach an open
    // page, and edits that were not saved are gone with it.
    _rules.load(setting(QStringLiteral("apps-direct"), ""), setting(QStringLiteral("apps-proxy"), ""));
    _frame = new PageFrame(L(QStringLiteral("分应用规则")), [this] { _model.goTo(Screen::advanced); }, this);

    _tabsHolder = ruleHolder({15, 12, 15, 10});

    auto *searchRow = new QWidget;
    auto *row = new QHBoxLayout(searchRow);
    row->setContentsMargins(15, 0, 15, 10);
    row->setSpacing(10);
    _search = new QLineEdit;
    _search->setObjectName(QStringLiteral("search"));
    _search->setPlaceholderText(L(QStringLiteral("搜索程序或输入进程名...")));
    // Each keystroke goes through rebuild, which filters the installed programs anew. The
    // installed card is replaced only if the filter result changed.
    connect(_search, &QLineEdit::textChanged, this, [this] { rebuild(); });
    connect(_search, &QLineEdit::returnPressed, this, [this] { addManual(); });
    row->addWidget(new SearchBox(_search), 1);
    auto *add = new SoftButton(QStringLiteral("+ ") + L(QStringLiteral("手动添加")), [this] { addManual(); });
    add->setObjectName(QStringLiteral("add-manual"));
    row->addWidget(add);

    _listsHolder = ruleHolder({0, 0, 0, 0});
    _status = ruleStatusSlot();
    _frame->setChildren({_tabsHolder, searchRow, _listsHolder, ruleSaveRow([this] { save(); }), _status});
    // The holders, the search box and the status slot must exist by now, because rebuild and
    // refresh use them. This first pass runs before the programs are read and so puts up the
    // spinner.
    rebuild();
    refresh();
    detach(loadInstalled(QPointer<AppsPage>(this), std::move(source)), QStringLiteral("installed-apps"));
}

QCoro::Task<> AppsPage::loadInstalled(QPointer<AppsPage> page, Source source)
{
    // The source is a by-value parameter and so lives in the coroutine's own frame. That matters
    // when it is itself a coroutine lambda, whose captures must survive until the task has
    // finished.
    auto task = source();
    QList<InstalledApp> apps = co_await task;
    // The page may have gone while the list was read.
    if (!page)
        co_return;
    // Having a value at all marks the read as finished, even when the list is empty; from here on
    // rebuild shows rows or a text in place of the spinner.
    page->_installed = std::move(apps);
    page->rebuild();
}

void AppsPage::refresh()
{
    _status->setMessage(L(_model.message), _model.messageError);
}

QList<InstalledApp> AppsPage::shownPrograms() const
{
    // Gives an empty list both before the read has finished and when nothing matches; rebuild
    // tells the two apart by looking at _installed.
    return _installed ? AppRules::filter(*_installed, _search->text()) : QList<InstalledApp>();
}

void AppsPage::switchTab(bool direct)
{
    _rules.showTab(direct);
    rebuild();
}

void AppsPage::addManual()
{
    // A refused entry leaves the text in the box, so the user can correct it.
    if (!_rules.addManual(_search->text()))
        return;
    // Emptying the box rebuilds through its change signal; rebuild anyway when it was empty already.
    if (_search->text().isEmpty())
        rebuild();
    else
        _search->clear();
}

void AppsPage::toggleProgram(const QString &exe)
{
    // Acts on the list whose tab is showing, which is also the one the marks are drawn from.
    _rules.toggleInstalled(exe);
    rebuild();
}

void AppsPage::save()
{
    // Unlike the domain rules, text left in the box is not added.
    const QString direct = _rules.serialise(true);
    // Both lists are written whichever tab is open, so edits on the hidden tab are saved as well.
    const QString proxy = _rules.serialise(false);
    // If the lists do not pass this check nothing is saved, neither the one nor the other.
    if (!rulesFit(_model, QStringLiteral("apps-direct"), direct, QStringLiteral("apps-proxy"), proxy))
        return;
    detach(_model.saveAppRules(direct, proxy), QStringLiteral("app-rules"));
}

void AppsPage::rebuild()
{
    const bool direct = _rules.directShown();
    // The actions of rebuilt pieces run after their tap has finished.
    auto later = [this](std::function<void()> fn) {
        // The call is queued with the page as its context, so a tap that rebuilds the lists cannot
        // delete the widget that is still handling it, and a call pending when the page is
        // destroyed is dropped. The function is captured by value because the local one is gone by
        // then.
        return [this, fn] { QMetaObject::invokeMethod(this, fn, Qt::QueuedConnection); };
    };
    showCountedTabs(_tabsHolder, "直连应用", _rules.list(true).size(), "代理应用", _rules.list(false).size(), direct,
                    [this](bool left) { switchTab(left); });

    // The chosen card is replaced; the installed list stays (with its scroll position) while the
    // programs it shows are the same, and only its marks follow the lists.
    // (Taps on these cards act on a later turn, so none is inside its own event here.)
    delete _chosenCard;
    // Empty until the programs have been read, so the chips built before that get their names
    // without any installed program to look up; the rebuild at the end of loadInstalled makes them
    // again.
    const QList<InstalledApp> installed = _installed.value_or(QList<InstalledApp>());
    const QStringList &list = _rules.current();
    // With nothing chosen there is no card at all, not an empty one.
    if (!list.isEmpty()) {
        auto *chosen = new Card(CardStyle{.padding = {14, 12, 14, 14}, .spacing = 10});
        chosen->setObjectName(QStringLiteral("chosen-card"));
        auto *header = new QHBoxLayout;
        const QString text = L(QStringLiteral("已选")) + QLatin1Char(' ') + QString::number(list.size()) + QLatin1Char(' ')
            + L(QStringLiteral("个程序")).trimmed() + (isEnglish() ? QStringLiteral(" (") : QStringLiteral("（"))
            + L(QStringLiteral("点 × 立即移除")) + (isEnglish() ? QStringLiteral(")") : QStringLiteral("）"));
        auto *head = new PlainLabel(text, QColor::fromRgba(kTextPrimary), 13, {.weight = 600, .maxLines = 2});
        head->setObjectName(QStringLiteral("chosen-header"));
        header->addWidget(head, 1);
        CopyPillLook red;
        red.color = QColor::fromRgba(kError);
        red.fill = QColor(0xFFFDECEC);
        red.icon = false;
        red.size = 12;
        red.padding = QMargins(10, 4, 10, 4);
        auto *clear = new CopyPill(L(QStringLiteral("清空")), later([this] {
                                       _rules.clear();
                                       rebuild();
                                   }),
                                   red);
        clear->setObjectName(QStringLiteral("clear"));
        header->addWidget(clear);
        chosen->addLayout(header);
        auto *chips = new QWidget;
        chips->setObjectName(QStringLiteral("chips"));
        auto *flow = new FlowLayout(chips, 8, 8);
        for (const QString &entry : list) {
            // The entry is captured by value: list refers to the very rules that the removal
            // changes, so a reference into it would not last.
            auto *chip = new RuleChip(AppRules::displayName(entry, installed), markedChip(false), {},
                                      later([this, entry] {
                                          _rules.remove(entry);
                                          rebuild();
                                      }));
            flow->addWidget(chip);
        }
        chosen->add(chips);
        // Position 0 keeps the chosen card above the installed one, which may already be in the
        // layout. The cast is unchecked and relies on ruleHolder giving its widget a box layout.
        static_cast<QBoxLayout *>(_listsHolder->layout())->insertWidget(0, chosen);
        _chosenCard = chosen;
    }

    const QList<InstalledApp> shown = shownPrograms();
    ShownKey key;
    // The two flags separate the states that show no rows: still reading gives false and true,
    // read but empty gives true and true, and a search without a match gives true and false.
    // Without them a change between these would leave the wrong card standing.
    key << _installed.has_value() << installed.isEmpty();
    for (const InstalledApp &app : shown)
        key << app.name << app.exe;
    if (!_installedShown.changed(key)) {
        // The search goes through all descendants, which is needed because the rows sit inside the
        // scroll area. After a tab switch this pass alone moves the marks to the other list.
        for (QWidget *w : _installedCard->findChildren<QWidget *>(QStringLiteral("program"))) {
            if (auto *row = dynamic_cast<ProgramRow *>(w))
                row->setMarked(_rules.holds(row->app().exe));
        }
        return;
    }
    delete _installedCard;
    auto *card = new Card(CardStyle{.padding = {14, 12, 14, 14}, .spacing = 10});
    card->setObjectName(QStringLiteral("installed-card"));
    card->add(new PlainLabel(L(QStringLiteral("本机已安装程序（点击即可多选 / 取消）")), QColor::fromRgba(kTextPrimary), 13,
                             {.weight = 600}));
    if (!_installed) {
        card->add(new SmallSpinner, Qt::AlignHCenter);
    } else if (!shown.isEmpty()) {
        auto *rows = new QWidget;
        auto *column = new QVBoxLayout(rows);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(kRowGap);
        for (const InstalledApp &app : shown) {
            // The tap handler runs long after this loop and must own its file name, not refer to
            // the loop's copy of the list.
            const QString exe = app.exe;
            auto *row = new ProgramRow(app, _rules.holds(app.exe));
            tappable(later([this, exe] { toggleProgram(exe); }), row);
            column->addWidget(row);
        }
        // The gaps are one fewer than the rows: 3 rows need 150 + 12 = 162 and are shown in full,
        // while 10 need 554 and are cut to kListMaxH.
        const int fullH = int(shown.size()) * kProgramRowH + int(shown.size() - 1) * kRowGap;
        auto *scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("programs"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // A slim thumb like the page's own, without arrows.
        scroll->verticalScrollBar()->setStyleSheet(QStringLiteral(
            "QScrollBar:vertical{width:6px;background:transparent;margin:0 0 0 2px;}"
            "QScrollBar::handle:vertical{background:#CBD5E1;border-radius:2px;min-height:28px;}"
            "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;}"
            "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:transparent;}"));
        scroll->setWidget(rows);
        scroll->viewport()->setAutoFillBackground(false);
        // Has to follow setWidget, which turns background filling on for the widget it takes; set
        // earlier, this would be undone and the rows would cover the card's ground.
        rows->setAutoFillBackground(false);
        scroll->setFixedHeight(std::min(kListMaxH, fullH));
        card->add(scroll);
    } else {
        // Tells a computer where no program was found from a search that matched none; in both
        // cases the user is pointed to adding by hand.
        const QString text = installed.isEmpty()
            ? L(QStringLiteral("没有读到已安装的程序，可直接在上方输入进程名点「+ 手动添加」"))
            : L(QStringLiteral("没有匹配的程序，可直接点上方「+ 手动添加」"));
        auto *empty = new PlainLabel(text, QColor::fromRgba(kMuted), 12.5, {.alignment = Qt::AlignCenter});
        empty->setObjectName(QStringLiteral("empty"));
        empty->setContentsMargins(0, 10, 0, 8);
        card->add(empty);
    }
    _listsHolder->layout()->addWidget(card);
    // Kept so that the next rebuild can either update the marks in this card or delete it before
    // making another.
    _installedCard = card;
}

} // namespace kestro
