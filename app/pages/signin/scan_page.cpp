/*
 * Builds the screen from a few state fields: an empty accepted code gives the entry view, a filled
 * one the approve view. State changes end in rebuild(), which makes a whole new view instead of
 * patching the old one. lookUp() turns the pasted text into an accepted code, and approve() then
 * sends that code, after unbinding the chosen device when the account is full. Both run as
 * coroutines behind one busy flag, so a second request cannot start during the first, and after a
 * wait they check that the page still exists before touching its fields.
 */
#include "pages/signin/scan_page.h"

#include "core/platform/async.h"
#include "core/storage/errors.h"
#include "i18n/format.h"
#include "i18n/i18n.h"
#include "model/app_model.h"
#include "model/services.h"
#include "pages/signin/signin_rules.h"
#include "ui/kit.h"
#include "ui/paint_util.h"
#include "ui/widgets.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace kestro {

namespace {

// Side room in pixels, shared between two layouts: rebuild() takes it off the holder's margin and
// stepView() adds it back. Change it in this one place, or the cards leave their 16 pixel inset.
constexpr int kShadowRoom = 14;

CardStyle scanCard()
{
    return CardStyle{.radius = 14, .margin = QMargins(0, 0, 0, 0), .padding = QMargins(18, 18, 18, 18)};
}

// A field that is missing or holds something other than a string reads as empty text, so an
// incomplete answer leaves a gap in the device label and does not fail the lookup.
QString textOf(const Json &answer, const char *key)
{
    const auto it = answer.find(key);
    if (it == answer.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

// The outlined, fully rounded paste button.
class OutlineButton : public QWidget {
public:
    OutlineButton(const QString &label, std::function<void()> onTap, QWidget *parent = nullptr)
        : QWidget(parent), _label(label), _onTap(std::move(onTap))
    {
        setFixedHeight(40);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset keeps the 1 pixel outline inside the widget. At the fixed height of
        // 40 the rectangle is 39 high, so the corner radius is 19.5 and the ends are half circles.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(withOpacity(QColor::fromRgba(kAccent), 0.45), 1));
        p.setBrush(Qt::white);
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        drawStyledText(p, r, _label, textStyle(QColor::fromRgba(kAccent), 14.5, {.weight = 600}), Qt::AlignCenter);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Fires on release inside the button, so a press that is dragged off before letting go
        // does nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap)
            _onTap();
    }

private:
    QString _label;
    std::function<void()> _onTap;
};

PlainLabel *errorLine(const QString &text)
{
    auto *line = new PlainLabel(text, QColor::fromRgba(kError), 12.5);
    line->setObjectName(QStringLiteral("scan-error"));
    return line;
}

// A step's view: a named widget with a plain column.
QWidget *stepView(const QString &name, QVBoxLayout **column)
{
    auto *view = new QWidget;
    view->setObjectName(name);
    *column = new QVBoxLayout(view);
    // Room beside the content for the buttons' shadows (the holder's margins are that much less).
    (*column)->setContentsMargins(kShadowRoom, 0, kShadowRoom, 0);
    (*column)->setSpacing(0);
    return view;
}

} // namespace

ScanPage::ScanPage(AppModel &model, QWidget *parent) : Page(parent), _model(model)
{
    setObjectName(QStringLiteral("scan-page"));
    resize(kPageW, kPageH);
    _frame = new PageFrame(L(QStringLiteral("扫码登录")), [this] { _model.goTo(Screen::main); }, this);
    _frame->setGeometry(0, 0, kPageW, kPageH);
    // Comes last, because rebuild() puts its view into the frame made above.
    rebuild();
}

// Only the approve view shows model data, so the entry view is left alone. During a request
// nothing is redrawn here, as lookUp() and approve() rebuild when they end.
void ScanPage::refresh()
{
    // The device list may have changed under the approve view.
    if (!_accepted.isEmpty() && !_busy)
        rebuild();
}

bool ScanPage::full() const
{
    // Reaching the limit already counts as full: with a limit of 3, three or four devices are full
    // and two are not.
    return _model.devices.size() >= _model.deviceLimit;
}

QList<Device> ScanPage::unbindChoices() const
{
    QList<Device> out;
    for (const Device &d : _model.devices) {
        if (!d.current)
            out << d;
    }
    return out;
}

QString ScanPage::fieldText() const
{
    // The live field wins while it exists. Under the approve view the stored copy stands in once
    // the old field has been deleted.
    return _field ? _field->text() : _fieldText;
}

void ScanPage::setFieldText(const QString &text)
{
    // Stored even without a field, so that the next entry view starts with this text.
    _fieldText = text;
    if (_field)
        _field->setText(text);
}

void ScanPage::rebuild()
{
    // Read before entryView() points _field at a new, separate widget, so typed text carries over.
    if (_field)
        _fieldText = _field->text();
    auto *holder = new QWidget;
    auto *column = new QVBoxLayout(holder);
    // The side margin is 16 - 14 = 2 here, and the step's view adds 14, which puts the cards 16
    // from the edge.
    column->setContentsMargins(16 - kShadowRoom, 16, 16 - kShadowRoom, 16);
    column->setSpacing(0);
    column->addWidget(_accepted.isEmpty() ? entryView() : approveView());
    // The frame deletes the old view later: it must not show meanwhile.
    if (_holder)
        _holder->hide();
    _holder = holder;
    // The old view has to outlive this call: rebuild() is often reached from a tap on a button or
    // row inside that very view.
    _frame->setChildren({holder});
}

QWidget *ScanPage::entryView()
{
    QVBoxLayout *column = nullptr;
    QWidget *view = stepView(QStringLiteral("entry-view"), &column);
    auto *card = new Card(scanCard());
    card->add(new PlainLabel(L(QStringLiteral("在要登录的设备上打开「二维码登录」，把它的登录码粘贴到这里。")),
                             QColor::fromRgba(kTextPrimary), 14.5, {.lineHeight = 1.5}));
    card->addSpacing(14);
    auto *field = new RyField(QStringLiteral("登录码"), {.onSubmitted = [this] { detach(lookUp(), QStringLiteral("qr-info")); }});
    field->setObjectName(QStringLiteral("scan-code"));
    field->setText(_fieldText);
    // Keeps the stored copy current with each edit, so it is right whenever the field goes away.
    connect(field->input(), &QLineEdit::textChanged, this, [this](const QString &t) { _fieldText = t; });
    _field = field;
    card->add(field);
    card->addSpacing(12);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto *pasteButton = new OutlineButton(L(QStringLiteral("粘贴")), [this] { paste(); });
    pasteButton->setObjectName(QStringLiteral("paste"));
    auto *look = new RyButton(_busy ? L(QStringLiteral("请稍候…")) : L(QStringLiteral("识别")),
                              [this] { detach(lookUp(), QStringLiteral("qr-info")); }, 40, _busy);
    look->setObjectName(QStringLiteral("look-up"));
    buttons->addWidget(pasteButton, 1);
    buttons->addWidget(look, 1);
    card->addLayout(buttons);
    column->addWidget(card);
    if (!_error.isEmpty()) {
        column->addSpacing(10);
        column->addWidget(errorLine(L(_error)));
    }
    return view;
}

QWidget *ScanPage::approveView()
{
    QVBoxLayout *column = nullptr;
    QWidget *view = stepView(QStringLiteral("approve-view"), &column);
    auto *card = new Card(scanCard());
    card->add(new PlainLabel(L(QStringLiteral("允许这台设备登录你的账号？")), QColor::fromRgba(kTextPrimary), 16, {.weight = 600}));
    card->addSpacing(10);
    // The asking device's name and type come from the other device: always plain text.
    auto *label = new PlainLabel(_deviceLabel, QColor::fromRgba(kAccent), 15, {.maxLines = 2});
    label->setObjectName(QStringLiteral("device-label"));
    card->add(label);
    card->addSpacing(10);
    card->add(new PlainLabel(L(QStringLiteral("只有这台设备是你本人的，才点「允许」。登录后它会占用一个设备名额。")),
                             QColor::fromRgba(kTextSecondary), 12.5, {.lineHeight = 1.45}));
    column->addWidget(card);

    // Taken once per build, so the unbind card and the button's wording below agree.
    const bool isFull = full();
    if (isFull) {
        column->addSpacing(12);
        auto *devices = new Card(scanCard());
        devices->setObjectName(QStringLiteral("unbind-card"));
        devices->add(new PlainLabel(L(QStringLiteral("设备名额已用完（%1 / %2），请选择一台解绑："))
                                        .replace(QStringLiteral("%1"), QString::number(_model.devices.size()))
                                        .replace(QStringLiteral("%2"), QString::number(_model.deviceLimit)),
                                    QColor::fromRgba(kTextPrimary), 13.5, {.lineHeight = 1.5}));
        devices->addSpacing(8);
        for (const Device &d : unbindChoices()) {
            auto *row = new QWidget;
            row->setObjectName(QStringLiteral("unbind-row"));
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(0, 7, 0, 7);
            line->setSpacing(10);
            // Matched by address, since the list may have been loaded again after the choice and
            // then holds other Device objects.
            const bool on = _selected && _selected->address == d.address;
            line->addWidget(new RadioMark(on, 20), 0, Qt::AlignVCenter);
            line->addWidget(new PlainLabel(d.name + QStringLiteral(" · ") + d.typeLabel, QColor::fromRgba(kTextPrimary), 14,
                                           {.maxLines = 2}),
                            1);
            // The tap comes long after this loop, when the list returned by unbindChoices() is
            // gone. The handler therefore captures its own copy, not the loop's reference.
            const Device device = d;
            tappable([this, device] { select(device); }, row);
            devices->add(row);
        }
        column->addWidget(devices);
    }
    column->addSpacing(14);
    // Busy comes first: during a request the wait text shows whether or not the account is full.
    const QString label2 = _busy ? L(QStringLiteral("请稍候…"))
                         : isFull ? L(QStringLiteral("解绑所选设备并允许登录"))
                                  : L(QStringLiteral("允许登录"));
    auto *button = new RyButton(label2, [this] { detach(approve(), QStringLiteral("qr-approve")); }, 46, _busy);
    button->setObjectName(QStringLiteral("approve"));
    column->addWidget(button);
    column->addSpacing(10);
    auto *cancelLink = new QLabel(L(QStringLiteral("取消")));
    cancelLink->setObjectName(QStringLiteral("cancel"));
    cancelLink->setTextFormat(Qt::PlainText);
    cancelLink->setAlignment(Qt::AlignCenter);
    textStyle(QColor::fromRgba(kAccent), 13).applyTo(cancelLink);
    column->addWidget(tappable([this] { cancel(); }, cancelLink));
    if (!_error.isEmpty()) {
        column->addSpacing(10);
        column->addWidget(errorLine(L(_error)));
    }
    return view;
}

// Runs before the caller's first wait, so the busy button is in place and further taps are turned
// away while the request is out. A caller that gets true must clear _busy itself when it ends.
bool ScanPage::startRequest(const QString &refusal)
{
    _error = refusal;
    _busy = refusal.isEmpty();
    rebuild();
    return _busy;
}

QCoro::Task<> ScanPage::lookUp()
{
    // Submitting the field also leads here, not just the button, so the check cannot be left to
    // the button's busy state.
    if (_busy)
        co_return;
    const std::optional<QString> code = readScanCode(fieldText());
    if (!startRequest(code ? QString() : L(QStringLiteral("这不是登录二维码的内容。"))))
        co_return;
    // The page can be destroyed during a wait. This pointer then turns null, and the coroutine
    // ends without using its members.
    const QPointer<ScanPage> self(this);
    ModelServices &services = _model.services();
    try {
        const QString path = QStringLiteral("/api/v1/qr/info");
        const std::optional<Form> form = Form{{QStringLiteral("code"), *code}};
        auto info = services.apiCall(path, true, form);
        const Json answer = co_await std::move(info);
        if (!self)
            co_return;
        auto load = _model.loadDevices();
        co_await std::move(load);
        if (!self)
            co_return;
        // The list decides whether a device must be freed: without it the approval cannot be
        // judged, so the failure shows instead of an approval that reads as "not full".
        if (_model.messageError && !_model.message.isEmpty()) {
            _error = _model.message;
        } else {
            // Filling this is what makes the rebuild at the end switch to the approve view. On a
            // failure it stays empty and the entry view returns with the error.
            _accepted = *code;
            // Latin brackets in English.
            _deviceLabel = textOf(answer, "device_name") + (isEnglish() ? QStringLiteral(" (") : QStringLiteral("（"))
                           + textOf(answer, "device_type") + (isEnglish() ? QStringLiteral(")") : QStringLiteral("）"));
            // A choice made for an earlier code must not count as the user's choice for this one.
            _selected.reset();
        }
    } catch (...) {
        if (!self)
            co_return;
        _error = errorText(std::current_exception());
    }
    // Success, a failed device list and an exception all meet here, so the page never stays busy
    // after a finished lookup.
    _busy = false;
    rebuild();
}

void ScanPage::paste()
{
    const QString text = QGuiApplication::clipboard()->text();
    // An empty clipboard, or one without text, leaves what was typed. Pasting only fills the
    // field; the lookup still needs its own tap.
    if (text.isEmpty())
        return;
    setFieldText(text);
}

QCoro::Task<> ScanPage::approve()
{
    if (_busy || _accepted.isEmpty())
        co_return;
    // Decided before the first wait and reused below, so the selection check and the unbind step
    // follow the same answer even if the device list changes.
    const bool isFull = full();
    if (!startRequest(isFull && !_selected ? L(QStringLiteral("请先选择一台要解绑的设备。")) : QString()))
        co_return;
    const QPointer<ScanPage> self(this);
    // Watched apart from the page: once the approval has gone through, the main screen gets its
    // message even if this page has been closed.
    const QPointer<AppModel> model(&_model);
    ModelServices &services = _model.services();
    // A local copy, because cancel() can empty _accepted while the unbind is awaited.
    const QString code = _accepted;
    try {
        // The place is freed before the approval that will use it. If the unbind throws, the
        // approval is not sent.
        if (isFull) {
            const QString path = QStringLiteral("/api/v1/devices/unbind");
            // There is a selection here: startRequest() was given a refusal for a full account
            // without one, and select() ignores taps while busy.
            const std::optional<Form> form = Form{{QStringLiteral("address"), _selected->address}};
            auto unbind = services.apiCall(path, true, form);
            co_await std::move(unbind);
        }
        const QString path = QStringLiteral("/api/v1/qr/approve");
        const std::optional<Form> form = Form{{QStringLiteral("code"), code}};
        auto approval = services.apiCall(path, true, form);
        co_await std::move(approval);
        if (!model)
            co_return;
        // The switch first: the message is set on the main screen, so the switch does not clear it.
        model->goTo(Screen::main);
        model->setMessage(QStringLiteral("已允许该设备登录。"));
    } catch (...) {
        if (!self)
            co_return;
        _error = errorText(std::current_exception());
    }
    // Also needed after success, since switching to the main screen may have taken this page away.
    if (!self)
        co_return;
    _busy = false;
    rebuild();
}

void ScanPage::cancel()
{
    // Emptying the code brings back the entry view. The field text is kept, so the user can
    // correct it or look it up again.
    _accepted.clear();
    _error.clear();
    rebuild();
}

void ScanPage::select(const Device &device)
{
    // The device named in a running request must stay the one shown as selected.
    if (_busy)
        return;
    _selected = device;
    rebuild();
}

} // namespace kestro
