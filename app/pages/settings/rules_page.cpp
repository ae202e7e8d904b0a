/*
 * Lets the user edit the two domain lists and save them. The page works on its own copy, loaded
 * once in the constructor: typed text, taps on chips and the list's buttons change that copy, and
 * rebuild() then draws tabs, error and list card anew from it. Nothing reaches the model before
 * save(), which first takes in text still in the input box, then checks the size of both lists.
 * Actions started from widgets that rebuild() replaces are queued until the tap is over.
 */
#include "pages/settings/rules_page.h"

#include "core/platform/async.h"
#include "core/storage/settings.h"
#include "i18n/i18n.h"
#include "model/app_model.h"
#include "ui/kit.h"
#include "ui/widgets.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QTextDocument>
#include <QVBoxLayout>

namespace kestro {

namespace {
constexpr int kMinLines = 2;
constexpr int kMaxLines = 6;

// Turns Return and the keypad's Enter into a callback and lets every other event through.
class EnterFilter : public QObject {
public:
    EnterFilter(std::function<void()> onEnter, QObject *parent) : QObject(parent), _onEnter(std::move(onEnter)) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter)
            return false;
        _onEnter();
        // Marks the key press as handled, so the field does not also insert a line break.
        // Modifiers are not looked at, so Shift+Enter adds as well.
        return true;
    }

private:
    std::function<void()> _onEnter;
};

} // namespace

RulesPage::RulesPage(AppModel &model, QWidget *parent) : Page(parent), _model(model)
{
    setObjectName(QStringLiteral("rules-page"));
    resize(kPageW, kPageH);
    _rules.load(setting(QStringLiteral("direct"), ""), setting(QStringLiteral("proxy"), ""));
    _frame = new PageFrame(L(QStringLiteral("域名规则")), [this] { _model.goTo(Screen::advanced); }, this);

    _tabsHolder = ruleHolder({15, 12, 15, 10});

    auto *inputCard = new Card(CardStyle{.padding = {12, 12, 12, 12}, .spacing = 8});
    inputCard->setObjectName(QStringLiteral("input-card"));
    auto *inputRow = new QHBoxLayout;
    inputRow->setSpacing(10);
    _input = new RyArea(60);
    _input->setObjectName(QStringLiteral("input"));
    _input->setFont(monoStyle(QColor::fromRgba(kTextPrimary), 13.5).font());
    // The filter is a child of the input and is destroyed with it.
    _input->installEventFilter(new EnterFilter([this] { addInline(); }, _input));
    // Follows the laid-out size rather than the text, so a long line that wraps makes the field
    // grow too.
    connect(_input->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitInput(); });
    auto *add = new RyButton(QStringLiteral("+ ") + L(QStringLiteral("添加")), [this] { addInline(); }, 40);
    add->setObjectName(QStringLiteral("add"));
    add->setFixedWidth(isEnglish() ? 78 : 74);
    inputRow->addWidget(_input, 1);
    inputRow->addWidget(add, 0, Qt::AlignTop);
    inputCard->addLayout(inputRow);
    inputCard->add(new PlainLabel(L(QStringLiteral("回车直接添加，支持一次粘贴多个域名（空格或换行分隔）")),
                                  QColor::fromRgba(kTextSecondary), 11.5));
    _error = new PlainLabel(QString(), QColor::fromRgba(kError), 12);
    _error->setObjectName(QStringLiteral("error"));
    _error->hide();
    inputCard->add(_error);

    _listHolder = ruleHolder({0, 0, 0, 0});

    _status = ruleStatusSlot();
    _frame->setChildren({_tabsHolder, inputCard, _listHolder, ruleSaveRow([this] { save(); }), _status});
    // Comes after all the widgets are created, because rebuild() writes to the tabs holder, the
    // input, the error label and the list holder.
    rebuild();
    fitInput();
    refresh();
}

void RulesPage::fitInput()
{
    const double line = QFontMetricsF(_input->font()).lineSpacing();
    const double margin = _input->document()->documentMargin();
    const double content = _input->document()->size().height();
    // The document's height includes its margins, so both limits include them too. With a line of
    // 20 and a margin of 4 the limits are 48 and 128: one line (28) is raised to 48 and the field
    // becomes 66 high, three lines (68) give 86, and from six lines on it stays at 146.
    const double inner = std::clamp(content, kMinLines * line + 2 * margin, kMaxLines * line + 2 * margin);
    // The field's own padding (8) and border (1) on both sides.
    _input->setFixedHeight(int(std::ceil(inner)) + 18);
}

// Touches the status line only. The lists are not reloaded here, so a refresh of the model does
// not discard unsaved edits.
void RulesPage::refresh()
{
    // The model's message (a rolled-back save made elsewhere) is shown under the save button.
    _status->setMessage(L(_model.message), _model.messageError);
}

// Rejected text stays in the box to be corrected. The rebuild is needed in both cases, for the new
// chips or for the error.
void RulesPage::addInline()
{
    if (_rules.add(_input->toPlainText()))
        _input->clear();
    rebuild();
}

// Changes the shown list and drops the error, but text in the input box stays and would be added
// to the newly shown list.
void RulesPage::switchTab(bool direct)
{
    _rules.showTab(direct);
    rebuild();
}

void RulesPage::save()
{
    // Text typed but not yet added is treated as part of the save, and if it is rejected nothing
    // is saved. With a blank box this step is skipped, so an error left from an earlier try does
    // not block the save.
    if (!_input->toPlainText().trimmed().isEmpty()) {
        addInline();
        if (!_rules.error().isEmpty())
            return;
    }
    // Both lists are written whichever tab is shown, since edits on the other tab are kept until
    // now.
    const QString direct = _rules.serialise(true);
    const QString proxy = _rules.serialise(false);
    if (!rulesFit(_model, QStringLiteral("direct"), direct, QStringLiteral("proxy"), proxy))
        return;
    detach(_model.saveRules(direct, proxy), QStringLiteral("rules"));
}

// Safe to call only when no handler of a tab, chip or pill is still running, as it replaces those
// widgets. The input box is kept, along with its text.
void RulesPage::rebuild()
{
    const bool direct = _rules.directShown();
    // Tabs.
    showCountedTabs(_tabsHolder, "直连域名", _rules.list(true).size(), "代理域名", _rules.list(false).size(), direct,
                    [this](bool left) { switchTab(left); });
    _input->setPlaceholderText(direct ? QStringLiteral("taobao.com") : QStringLiteral("github.com"));
    _error->setPlainText(_rules.error());
    _error->setVisible(!_rules.error().isEmpty());

    // The list card.
    clearLayout(_listHolder->layout());
    auto *card = new Card(CardStyle{.padding = {14, 12, 14, 14}, .spacing = 10});
    card->setObjectName(QStringLiteral("list-card"));
    // References into the working copy, valid here because nothing below changes it before the
    // function returns. The callbacks capture values instead.
    const QStringList &list = _rules.current();
    const QSet<QString> &marked = _rules.currentSelection();

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    const QString count = L(QStringLiteral("已添加")) + QLatin1Char(' ') + QString::number(list.size());
    // Without marks the Chinese header reads "已添加 5 个域名", with two marks "已添加 5 · 已选 2". The trim
    // is there because the separating blank is added by hand.
    const QString headText = marked.isEmpty()
        ? count + QLatin1Char(' ') + L(QStringLiteral("个域名")).trimmed()
        : count + QStringLiteral(" · ") + L(QStringLiteral("已选")) + QLatin1Char(' ') + QString::number(marked.size());
    auto *head = new PlainLabel(headText, QColor::fromRgba(kTextPrimary), 13, {.weight = 600, .wrap = false});
    head->setObjectName(QStringLiteral("list-header"));
    header->addWidget(head, 1);
    // The list's actions run after the tap has finished: they rebuild this card.
    auto later = [this](std::function<void()> fn) {
        // The action is copied into the queued call, because the widget holding the callback is
        // gone after the rebuild. With the page as context, a call still waiting when the page is
        // destroyed is dropped.
        return [this, fn] {
            QMetaObject::invokeMethod(this, [this, fn] {
                fn();
                rebuild();
            }, Qt::QueuedConnection);
        };
    };
    // Shown only with a selection, so the number in its label is at least 1.
    if (!marked.isEmpty()) {
        CopyPillLook red;
        red.color = QColor::fromRgba(kError);
        red.fill = QColor(0xFFFDECEC);
        red.icon = false;
        red.size = 12;
        red.padding = QMargins(10, 4, 10, 4);
        auto *del = new CopyPill(L(QStringLiteral("删除所选")) + QStringLiteral("(%1)").arg(marked.size()),
                                 later([this] { _rules.deleteSelected(); }), red);
        del->setObjectName(QStringLiteral("delete-selected"));
        header->addWidget(del);
    }
    if (!list.isEmpty()) {
        CopyPillLook grey;
        grey.color = QColor::fromRgba(kTextSecondary);
        grey.fill = QColor::fromRgba(kSubPageGround);
        grey.icon = false;
        grey.size = 12;
        grey.padding = QMargins(10, 4, 10, 4);
        auto *clear = new CopyPill(L(QStringLiteral("清空")), later([this] { _rules.clear(); }), grey);
        clear->setObjectName(QStringLiteral("clear"));
        header->addWidget(clear);
    }
    card->addLayout(header);

    if (list.isEmpty()) {
        auto *empty = new PlainLabel(L(QStringLiteral("暂无域名规则，在上方输入即可快速添加")), QColor::fromRgba(kMuted), 12.5,
                                     {.alignment = Qt::AlignCenter});
        empty->setObjectName(QStringLiteral("empty"));
        empty->setContentsMargins(0, 14, 0, 10);
        card->add(empty);
    } else {
        auto *chips = new QWidget;
        chips->setObjectName(QStringLiteral("chips"));
        auto *flow = new FlowLayout(chips, 8, 8);
        for (const QString &domain : list) {
            const bool on = marked.contains(domain);
            // The domain is captured by value: the loop variable refers into the list, which these
            // very actions change.
            auto *chip = new RuleChip(domain, on ? markedChip(true) : plainChip(),
                                      later([this, domain] { _rules.toggle(domain); }),
                                      later([this, domain] { _rules.remove(domain); }));
            flow->addWidget(chip);
        }
        card->add(chips);
    }
    // The holder was emptied above, so it holds exactly one card after each rebuild.
    _listHolder->layout()->addWidget(card);
}

} // namespace kestro
