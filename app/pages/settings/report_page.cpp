/*
 * Draws the network check page: a summary card, one row per step, and the run and copy buttons.
 * The results stay in the model; refresh() reads them, reduces the steps to a ReportProgress for
 * the summary card and the run button, and has the rows rebuilt only when what they show has
 * changed. Both buttons lead back to that path: one starts the model's check, the other copies the
 * report and triggers a timed feedback whose changed signal calls refresh(). The custom widgets
 * paint from the values last given to them.
 */
#include "pages/settings/report_page.h"

#include "pages/anim_controller.h"

#include "core/platform/async.h"
#include "core/storage/settings.h"
#include "i18n/i18n.h"
#include "model/app_model.h"
#include "ui/animation.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/paint_util.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kestro {

namespace {
// Icon-font glyphs of this page.
constexpr char16_t kRadar = 0xF04E;
constexpr char16_t kVerified = 0xEF76;
constexpr char16_t kWifi = 0xE63E;
constexpr char16_t kTune = 0xE429;
constexpr char16_t kDns = 0xE875;
constexpr char16_t kHub = 0xE9F4;
constexpr char16_t kDownloadDone = 0xF091;
constexpr char16_t kCloudDone = 0xE2BF;
constexpr char16_t kCellTower = 0xEBBA;
constexpr char16_t kVerifiedUser = 0xE8E8;
constexpr char16_t kCancel = 0xE5C9;

// The leading FF is the alpha byte, so these colours are opaque. The ground colours are the pale
// fills behind icons, pills and chips; the track colour also backs a pending step's icon.
constexpr QRgb kGreen = 0xFF19735A;
constexpr QRgb kGreenGround = 0xFFE6F7F3;
constexpr QRgb kBlueGround = 0xFFE6F0FF;
constexpr QRgb kRedGround = 0xFFFDECEC;
constexpr QRgb kTrack = 0xFFF1F5F9;
// Printed by refresh() in the summary's second line, as Build 61.
constexpr int kBuild = 61;

// Maps a step's key to its glyph. A key the table doesn't know still gets a check circle, so a new
// kind of step draws properly before it is added here.
char16_t stepIcon(const QString &key)
{
    // Built once, on the first call. The local name doesn't hide the icons namespace in the
    // entries below, because a name before :: is looked up only among namespaces, types and
    // templates.
    static const QHash<QString, char16_t> icons{
        {QStringLiteral("local"), kWifi},         {QStringLiteral("remote"), kTune},
        {QStringLiteral("dns"), kDns},            {QStringLiteral("nodes"), kHub},
        {QStringLiteral("clock"), icons::Schedule}, {QStringLiteral("config"), kDownloadDone},
        {QStringLiteral("server"), kCloudDone},   {QStringLiteral("tunnel"), kCellTower},
        {QStringLiteral("account"), kVerifiedUser}, {QStringLiteral("global"), icons::Public},
    };
    return icons.value(key, icons::CheckCircleOutline);
}

// Strokes three quarters of a circle, open for the last quarter. Qt counts angles in sixteenths of
// a degree, counterclockwise from three o'clock, so the start is at the top for phase 0, and a
// growing phase turns it clockwise: phase 0.25 gives -90 + 90 = 0, three o'clock.
void paintArc(QPainter &p, const QRectF &box, double phase, const QColor &color, double width)
{
    p.save();
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // The pen straddles its path, so the box shrinks by half the stroke on each side; otherwise
    // the outer half would be cut off at the widget's edge.
    const QRectF r = box.adjusted(width / 2, width / 2, -width / 2, -width / 2);
    p.drawArc(r, int(-phase * 360 * 16 + 90 * 16), int(-270 * 16));
    p.restore();
}

// A small turning arc.
class Spinner : public QWidget {
public:
    Spinner(double size, const QColor &color, QWidget *parent = nullptr)
        : QWidget(parent), _color(color), _clock(900, this)
    {
        setFixedSize(int(size), int(size));
        // Nothing here stops the clock. A spinner ends with its chip, which rebuildSteps()
        // replaces once the step's state changes.
        _clock.setMoving(true);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintArc(p, QRectF(rect()), _clock.value(), _color, 1.8);
    }

private:
    QColor _color;
    SpinClock _clock;
};
} // namespace

// Reduces the steps to the numbers the page shows. Failed steps count as done too. For ok, fail,
// running, pending: done is 2, failed is true, count is 4, position is 3 (the running step,
// counted from 1) and finished is false.
ReportProgress reportProgress(const QList<ReportStep> &steps, bool running)
{
    ReportProgress r;
    // With no steps yet the count is 10, not 0, so the pill reads 0/10 and the empty list can't
    // pass for a finished run through 0 == 0.
    r.count = steps.isEmpty() ? 10 : int(steps.size());
    int firstRunning = -1;
    for (int i = 0; i < steps.size(); ++i) {
        const ReportState s = steps[i].state;
        if (s == ReportState::ok || s == ReportState::fail)
            ++r.done;
        if (s == ReportState::fail)
            r.failed = true;
        if (s == ReportState::running && firstRunning < 0)
            firstRunning = i;
    }
    // Between two steps nothing may be running; the position then falls back to the number already
    // done.
    r.position = firstRunning >= 0 ? firstRunning + 1 : r.done;
    // Both halves matter: the result isn't announced while the run is still going, nor when it
    // stopped with steps left pending or running.
    r.finished = !running && r.done == r.count;
    return r;
}

QString reportRunLabel(const ReportProgress &progress, bool running)
{
    if (!running)
        return L(QStringLiteral("重新检测"));
    // Only the fixed words go through translation; the numbers fill the untranslated suffix. It
    // shows the position, not the done count, so work on the third step of ten reads (3/10).
    return L(QStringLiteral("检测中")) + QStringLiteral(" (%1/%2)…").arg(progress.position).arg(progress.count);
}

// ---- the summary card ----

class ReportSummaryCard : public QWidget {
public:
    explicit ReportSummaryCard(QWidget *parent = nullptr) : QWidget(parent), _bar(1400, this)
    {
        setObjectName(QStringLiteral("summary"));
        setFixedHeight(100);
    }

    // Takes everything the card shows in one call, so a repaint never mixes two states. The
    // progress and running flag must be stored before indeterminate() decides whether the sweep's
    // clock moves.
    void set(const ReportProgress &progress, bool running, const QString &heading, const QString &line)
    {
        _progress = progress;
        _running = running;
        _heading = heading;
        _line = line;
        _bar.setMoving(indeterminate());
        update();
    }
    // Until a first step is done there is no share to draw, so a sweeping segment takes the place
    // of the bar.
    bool indeterminate() const { return _running && _progress.done == 0; }
    QString heading() const { return _heading; }
    // A failure in the middle of a run doesn't turn the card red; it keeps the accent colour until
    // the run is finished.
    QColor colour() const
    {
        if (!_progress.finished)
            return QColor::fromRgba(kAccent);
        return QColor::fromRgba(_progress.failed ? kError : kGreen);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel offsets centre the 1 px border on whole pixels. In the fixed height of
        // 100 the card spans 12.5 to 99.5, the icon tile 28.5 to 64.5 and the progress track 78.5
        // to 83, so changing one height means checking the others.
        const QRectF card = QRectF(rect()).adjusted(15.5, 12.5, -15.5, -0.5);
        p.setPen(QPen(QColor::fromRgba(kLine), 1));
        p.setBrush(Qt::white);
        p.drawRoundedRect(card, 16, 16);

        const QColor colour = this->colour();
        const QColor ground = !_progress.finished ? QColor::fromRgba(kBlueGround)
                                                  : QColor::fromRgba(_progress.failed ? kRedGround : kGreenGround);
        const char16_t icon = !_progress.finished ? kRadar : (_progress.failed ? icons::ErrorOutline : kVerified);
        const QRectF tile(card.left() + 16, card.top() + 16, 36, 36);
        p.setPen(Qt::NoPen);
        p.setBrush(ground);
        p.drawRoundedRect(tile, 10, 10);
        icons::paint(p, tile, icon, 21, colour);

        // The pill at the right: done / count.
        const TextStyle pillStyle = textStyle(colour, 12.5, {.weight = 700});
        const QString pillText = QStringLiteral("%1/%2").arg(_progress.done).arg(_progress.count);
        const double pillW = textWidth(pillText, pillStyle) + 20;
        const QRectF pill(card.right() - 16 - pillW, tile.center().y() - 12, pillW, 24);
        p.setBrush(ground);
        p.drawRoundedRect(pill, 12, 12);
        drawStyledText(p, pill, pillText, pillStyle, Qt::AlignCenter);

        const double textLeft = tile.right() + 12;
        // The heading and line get what remains between tile and pill, so a wider pill text such
        // as 10/10 narrows them.
        const double textW = pill.left() - 8 - textLeft;
        drawStyledText(p, QRectF(textLeft, tile.top() - 1, textW, 21), _heading,
                       textStyle(QColor::fromRgba(kTextPrimary), 15, {.weight = 700}));
        drawStyledText(p, QRectF(textLeft, tile.top() + 20, textW, 17), _line,
                       textStyle(QColor::fromRgba(kTextSecondary), 11.5));

        // The progress bar.
        const QRectF track(card.left() + 16, tile.bottom() + 14, card.width() - 32, 4.5);
        p.setBrush(QColor::fromRgba(kTrack));
        p.drawRoundedRect(track, 2.25, 2.25);
        p.setBrush(colour);
        if (indeterminate()) {
            // A short segment sweeping across the track.
            const double w = track.width() * 0.3;
            // At clock value 0 the segment lies just left of the track, at 1 just past its right
            // end, so it enters and leaves fully. The clip hides the parts outside and keeps the
            // rounded ends.
            const double x = track.left() - w + (track.width() + w) * _bar.value();
            p.save();
            QPainterPath clip;
            clip.addRoundedRect(track, 2.25, 2.25);
            p.setClipPath(clip);
            p.drawRoundedRect(QRectF(x, track.top(), w, track.height()), 2.25, 2.25);
            p.restore();
        } else if (_progress.done > 0) {
            // The divisor is at least 1, as a default ReportProgress may come with no count. The
            // fill is never narrower than the track is high, which keeps its ends round. Three of
            // ten on a 300 px track fills 90 px.
            const double share = std::clamp(double(_progress.done) / std::max(1, _progress.count), 0.0, 1.0);
            p.drawRoundedRect(QRectF(track.left(), track.top(), std::max(track.height(), track.width() * share),
                                     track.height()),
                              2.25, 2.25);
        }
    }

private:
    ReportProgress _progress;
    bool _running = false;
    QString _heading;
    QString _line;
    SpinClock _bar;
};

// ---- one step ----

namespace {
// Shows one step's state, fixed at construction; a new state needs a new chip. The running chip is
// a layout with a spinner and a label, while the other states are painted by hand, so sizeHint()
// and paintEvent() both split on this.
class StepChip : public QWidget {
public:
    explicit StepChip(ReportState state, QWidget *parent = nullptr) : QWidget(parent), _state(state)
    {
        setObjectName(QStringLiteral("step-state"));
        if (state == ReportState::running) {
            auto *row = new QHBoxLayout(this);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(5);
            row->addWidget(new Spinner(12, QColor::fromRgba(kAccent)));
            auto *label = new PlainLabel(L(QStringLiteral("检测中")), QColor::fromRgba(kAccent), 12.5, {.weight = 600, .wrap = false});
            row->addWidget(label);
        }
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QString text() const
    {
        switch (_state) {
        case ReportState::pending:
            return L(QStringLiteral("等待中"));
        case ReportState::running:
            return L(QStringLiteral("检测中"));
        case ReportState::ok:
            return L(QStringLiteral("成功"));
        case ReportState::fail:
            return L(QStringLiteral("失败"));
        }
        return {};
    }
    QSize sizeHint() const override
    {
        // Only the running chip has a layout, so the state check must come before this call.
        if (_state == ReportState::running)
            return layout()->sizeHint();
        const TextStyle st = textStyle(Qt::black, 12, {.weight = 600});
        // Must agree with paintEvent(): the text starts at 26 (8 margin, 14 icon, 4 gap) and keeps
        // 9 free on the right, 35 in all, so 36 leaves one pixel to spare.
        const double w = textWidth(text(), st) + (_state == ReportState::pending ? 2 : 14 + 4 + 18);
        return {int(std::ceil(w)), 24};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The spinner and label are child widgets and paint themselves.
        if (_state == ReportState::running)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (_state == ReportState::pending) {
            drawStyledText(p, QRectF(rect()), text(), textStyle(QColor::fromRgba(kMuted), 12.5, {.weight = 500}),
                           Qt::AlignRight | Qt::AlignVCenter);
            return;
        }
        const bool ok = _state == ReportState::ok;
        const QColor colour = QColor::fromRgba(ok ? kGreen : kError);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(ok ? kGreenGround : kRedGround));
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        icons::paint(p, QRectF(8, (height() - 14) / 2.0, 14, 14), ok ? icons::CheckCircle : kCancel, 14, colour);
        drawStyledText(p, QRectF(26, 0, width() - 26 - 9, height()), text(), textStyle(colour, 12, {.weight = 600}));
    }

private:
    ReportState _state;
};

// One line of the list: icon tile, number and state chip. It holds its own copy of the step, so it
// doesn't depend on the model's list staying unchanged.
class StepRow : public QWidget {
public:
    StepRow(const ReportStep &step, int index, int count, bool last, QWidget *parent = nullptr)
        : QWidget(parent), _step(step), _index(index), _count(count), _last(last)
    {
        setObjectName(QStringLiteral("step-") + step.key);
        setFixedHeight(42);
        _chip = new StepChip(step.state, this);
    }

protected:
    // The chip is in no layout, so it is placed by hand on each resize: at its preferred size, 16
    // from the right edge and centred vertically.
    void resizeEvent(QResizeEvent *) override
    {
        const QSize s = _chip->sizeHint();
        _chip->setGeometry(width() - 16 - s.width(), (height() - s.height()) / 2, s.width(), s.height());
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QRgb ground = kTrack, colour = kMuted;
        switch (_step.state) {
        case ReportState::pending:
            break;
        case ReportState::running:
            ground = kBlueGround;
            colour = kAccent;
            break;
        case ReportState::ok:
            ground = kGreenGround;
            colour = kGreen;
            break;
        case ReportState::fail:
            ground = kRedGround;
            colour = kError;
            break;
        }
        const QRectF tile(16, (height() - 28) / 2.0, 28, 28);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(ground));
        p.drawRoundedRect(tile, 8, 8);
        icons::paint(p, tile, stepIcon(_step.key), 16, QColor::fromRgba(colour));
        drawStyledText(p, QRectF(tile.right() + 12, 0, 120, height()),
                       QStringLiteral("%1/%2").arg(_index + 1).arg(_count),
                       textStyle(QColor::fromRgba(kTextPrimary), 13.5, {.weight = 500}));
        // The line separates a row from the one below, so the last row has none.
        if (!_last) {
            p.setPen(QPen(withOpacity(QColor::fromRgba(kLine), 0.75), 0.75));
            p.drawLine(QPointF(16, height() - 0.5), QPointF(width() - 16, height() - 0.5));
        }
    }

private:
    ReportStep _step;
    int _index;
    int _count;
    bool _last;
    StepChip *_chip;
};
} // namespace

// ---- the copy button ----

class ReportCopyButton : public QWidget {
public:
    static constexpr int kLookMs = 180;

    ReportCopyButton(std::function<void()> onTap, QWidget *parent = nullptr)
        : QWidget(parent), _onTap(std::move(onTap)), _look(0, this)
    {
        setObjectName(QStringLiteral("copy-report"));
        setFixedHeight(42);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Called on every refresh, mostly with unchanged values. The fade starts only when the copied
    // flag flips, which is why the comparison must come before the assignment.
    void setState(bool copied, bool active)
    {
        if (copied != _copied)
            _look.animateTo(copied ? 1 : 0, kLookMs, Easing::EaseInOutCubic);
        _copied = copied;
        _active = active;
        setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
    bool copiedLook() const { return _copied; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The colours fade with this value, 0 for the plain look and 1 for the copied one, while
        // the text and icon switch at once.
        const double t = _look.value();
        const QColor blue = QColor::fromRgba(kAccent);
        const QColor green = QColor::fromRgba(kGreen);
        const QColor fill = mixColor(Qt::white, QColor::fromRgba(kGreenGround), t);
        const QColor border = mixColor(withOpacity(blue, 0.45), withOpacity(green, 0.35), t);
        const QColor ink = mixColor(blue, green, t);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // Inert (nothing to copy yet): dimmed.
        p.setOpacity(_active ? 1.0 : 0.5);
        p.setPen(QPen(border, 1));
        p.setBrush(fill);
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        const QString text = _copied ? L(QStringLiteral("已复制")) : L(QStringLiteral("复制报告"));
        const TextStyle st = textStyle(ink, 14.5, {.weight = 600});
        // Icon 18, gap 6, then the text, centred as one group; the text below therefore starts at
        // x + 24.
        const double w = 18 + 6 + textWidth(text, st);
        const double x = (width() - w) / 2;
        icons::paint(p, QRectF(x, (height() - 18) / 2.0, 18, 18), _copied ? icons::Check : icons::ContentCopy, 18, ink);
        drawStyledText(p, QRectF(x + 24, 0, width() - x - 24, height()), text, st);
    }
    // The empty body keeps the press accepted. QWidget's own handler would ignore it, and the
    // release would then go to the parent instead of here.
    void mousePressEvent(QMouseEvent *) override {}
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Letting go outside the button cancels the tap. The active flag isn't consulted; with no
        // report, copyReport() itself returns early.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap)
            _onTap();
    }

private:
    std::function<void()> _onTap;
    AnimatedValue _look;
    bool _copied = false;
    bool _active = false;
};

// ---- the page ----

ReportPage::ReportPage(AppModel &model, QWidget *parent) : Page(parent), _model(model)
{
    setObjectName(QStringLiteral("report-page"));
    resize(kPageW, kPageH);
    _copied = new CopyFeedback(kCopiedMs, this);
    // Brings the copied look on and off: refresh() passes copied() on to the button.
    connect(_copied, &CopyFeedback::changed, this, [this] { refresh(); });
    _frame = new PageFrame(L(QStringLiteral("网络检测")), [this] { _model.goTo(Screen::tools); }, this);

    _summary = new ReportSummaryCard;

    _steps = new Card(CardStyle{.margin = {15, 10, 15, 0}, .padding = {0, 1, 0, 1}, .clip = true});
    _steps->setObjectName(QStringLiteral("steps"));
    _stepRows = static_cast<Card *>(_steps)->body();

    auto *buttons = new QWidget;
    buttons->setObjectName(QStringLiteral("buttons"));
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(15, 12, 15, 16); // room for the buttons' shadows
    row->setSpacing(12);
    // The label stays empty here because the refresh() at the end of the constructor sets it. The
    // click starts the check without waiting for it.
    _run = new RyButton(QString(), [this] { detach(_model.runReport(), QStringLiteral("diagnosis")); }, 42);
    _run->setObjectName(QStringLiteral("run-again"));
    _copy = new ReportCopyButton([this] { copyReport(); });
    row->addWidget(_run, 1);
    row->addWidget(_copy, 1);

    _frame->setChildren({_summary, _steps, buttons});
    // Must stay last: it uses the summary, the rows, both buttons and the copy feedback, all
    // created above.
    refresh();
}

void ReportPage::copyReport()
{
    if (_model.reportText.isEmpty())
        return;
    copyToClipboard(_model.reportText);
    // Every copy restarts the 2 s of the copied look.
    _copied->trigger();
}

// Brings the whole page in line with the model and settings. It can be called at any time and as
// often as needed; the costly part, the rows, is skipped when nothing in them changed.
void ReportPage::refresh()
{
    const bool running = _model.reportRunning;
    const ReportProgress progress = reportProgress(_model.reportSteps, running);
    QString heading;
    if (running)
        heading = L(QStringLiteral("正在检测…"));
    else if (!progress.finished)
        heading = L(QStringLiteral("网络检测"));
    else
        heading = progress.failed ? L(QStringLiteral("存在异常项")) : L(QStringLiteral("全部通过"));
    // Anything stored other than smart, or nothing at all, is shown as global.
    const QString mode = setting(QStringLiteral("mode"), "global") == QLatin1String("smart") ? L(QStringLiteral("智能"))
                                                                                           : L(QStringLiteral("全局"));
    const QString tunnel = _model.reportTunnelUp ? L(QStringLiteral("已连接")) : L(QStringLiteral("未连接"));
    // The two texts go in through one arg() call, so a percent sequence inside the first can't be
    // taken for the second one's placeholder.
    const QString line = QStringLiteral("Build %1 · %2 · %3").arg(kBuild).arg(mode, tunnel);
    _summary->set(progress, running, heading, line);

    _run->setLabel(reportRunLabel(progress, running));
    _run->setBusy(running);
    _copy->setState(_copied->copied(), !_model.reportText.isEmpty());
    rebuildSteps();
}

// Compares a fingerprint of the list, the language followed by key:state for each step, with the
// one last shown. Without it a mere copy click, which also calls refresh(), would recreate the
// rows and restart a turning spinner. Whatever else a row comes to show must be added to the
// fingerprint.
void ReportPage::rebuildSteps()
{
    // The language is part of it because the chips hold translated text.
    QStringList parts{setting(QStringLiteral("lang"), "zh")};
    for (const ReportStep &s : _model.reportSteps)
        parts << s.key + QLatin1Char(':') + QString::number(int(s.state));
    const QString now = parts.join(QLatin1Char(','));
    if (now == _stepsShown)
        return;
    _stepsShown = now;
    clearLayout(_stepRows);
    const QList<ReportStep> &steps = _model.reportSteps;
    for (int i = 0; i < steps.size(); ++i)
        _stepRows->addWidget(new StepRow(steps[i], i, int(steps.size()), i == steps.size() - 1));
    // With no steps the card is hidden rather than left as an empty frame.
    _steps->setVisible(!steps.isEmpty());
}

} // namespace kestro
