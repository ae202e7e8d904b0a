/*
 * Registers the bundled fonts, builds text styles from a colour and size, and gives pages small
 * helpers for taps, placement and status text. Font loading leaves its result in process-wide
 * state: a flag that textStyle reads when it builds a style, and substitutions that
 * TextStyle::font looks up on each call. Loading therefore has to come before the first style is
 * built, because a style made earlier keeps a fall-back list without the bundled Chinese font.
 * statusLine ties the parts together: it caps the text, builds a style and applies it to a label.
 */
#include "ui/text_style.h"

#include "i18n/i18n.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace kestro {

namespace {

bool g_cjkFontLoaded = false;

const QStringList &simplifiedFallbacks()
{
    static const QStringList list{QStringLiteral("PingFang SC"), QStringLiteral("Microsoft YaHei UI"),
                                  QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC")};
    return list;
}

const QStringList &traditionalFallbacks()
{
    // The simplified families close the list, so a system without a traditional font still draws
    // the characters, in simplified shapes.
    static const QStringList list{QStringLiteral("PingFang TC"), QStringLiteral("Microsoft JhengHei UI"),
                                  QStringLiteral("Noto Sans CJK TC"), QStringLiteral("Noto Sans TC"),
                                  QStringLiteral("PingFang SC"), QStringLiteral("Microsoft YaHei UI"),
                                  QStringLiteral("Noto Sans CJK SC")};
    return list;
}

// Sizes are logical pixels; QFont takes fractional sizes only in points.
double logicalDpi()
{
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const double dpi = screen->logicalDotsPerInchY();
        if (dpi > 0)
            return dpi;
    }
    // Reached when there is no screen or it reports no usable density; at 96, one logical pixel is
    // 0.75 point.
    return 96.0;
}

// Registers one font file once per run; gives its families.
QStringList addFontOnce(const QString &path)
{
    static QHash<QString, QStringList> registered;
    const auto it = registered.constFind(path);
    if (it != registered.constEnd())
        return *it;
    QStringList families;
    const int id = QFontDatabase::addApplicationFont(path);
    if (id >= 0)
        families = QFontDatabase::applicationFontFamilies(id);
    // A failed file is stored too, with an empty list, so it is not tried again during this run.
    registered.insert(path, families);
    return families;
}

bool sameFamily(const QString &registered, const char *wanted)
{
    // The font files name their family with blanks ("Barlow Semi Condensed"); styles name it without.
    QString a = registered;
    a.remove(QLatin1Char(' '));
    return a.compare(QLatin1String(wanted), Qt::CaseInsensitive) == 0;
}

// Turns a left press and release on one widget into a call of the action. The target is its
// parent, so the filter lives exactly as long as the widget it watches.
class TapFilter : public QObject {
public:
    TapFilter(std::function<void()> onTap, QWidget *target) : QObject(target), _onTap(std::move(onTap)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget)
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        // The second press of a quick pair arrives as a double click; without this case its
        // release would find no press and the second tap would be lost.
        case QEvent::MouseButtonDblClick: {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() != Qt::LeftButton)
                return false;
            _pressed = true;
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() != Qt::LeftButton || !_pressed)
                return false;
            // Cleared before the action runs, since the filter may no longer exist afterwards. A
            // release outside the box also ends the press, without a tap.
            _pressed = false;
            if (widget->rect().contains(mouse->position().toPoint())) {
                // The action may rebuild the page and delete this filter with its widget.
                const auto action = _onTap;
                action();
            }
            return true;
        }
        case QEvent::Hide:
            // A press cut short by hiding must not count when the widget is shown again and
            // receives a release.
            _pressed = false;
            return false;
        default:
            return false;
        }
    }

private:
    std::function<void()> _onTap;
    bool _pressed = false;
};

} // namespace

bool cjkFontLoaded()
{
    return g_cjkFontLoaded;
}

void setCjkFontLoaded(bool loaded)
{
    g_cjkFontLoaded = loaded;
}

BundledFonts loadBundledFonts(const QString &assetsDir)
{
    BundledFonts result;
    const QDir fonts(QDir(assetsDir).filePath(QStringLiteral("fonts")));
    const QStringList files = fonts.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files, QDir::Name);
    QString semiCondensedFamily;
    for (const QString &name : files) {
        // A repeated call takes the families from the record of registered files, so it counts the
        // same faces again without registering them twice.
        for (const QString &family : addFontOnce(fonts.filePath(name))) {
            if (sameFamily(family, kFamilyBarlow)) {
                ++result.barlow;
            } else if (sameFamily(family, kFamilySemiCondensed)) {
                ++result.semiCondensed;
                semiCondensedFamily = family;
            }
        }
    }
    // Lets styles keep the name without blanks: "BarlowSemiCondensed" then leads to the registered
    // "Barlow Semi Condensed". Nothing is added when the two spellings already match exactly.
    if (!semiCondensedFamily.isEmpty() && semiCondensedFamily != QLatin1String(kFamilySemiCondensed))
        QFont::insertSubstitution(QLatin1String(kFamilySemiCondensed), semiCondensedFamily);

    const QString cjkPath = QDir(assetsDir).filePath(QStringLiteral("cjk/MiSans-Regular.ttf"));
    if (QFileInfo::exists(cjkPath)) {
        const QStringList families = addFontOnce(cjkPath);
        if (!families.isEmpty()) {
            // If the file registers under another family name, the first one it gives stands in
            // for the name the styles use.
            if (!families.contains(QLatin1String(kFamilyCjk)))
                QFont::insertSubstitution(QLatin1String(kFamilyCjk), families.first());
            result.cjk = true;
            setCjkFontLoaded(true);
        }
    }
    return result;
}

QStringList TextStyle::families() const
{
    QStringList list{family};
    list += fallbacks;
    return list;
}

QFont TextStyle::font() const
{
    QFont f;
    // A family known under another name (the font files' own spelling) is tried in its place, before
    // the next fall-back; the toolkit itself would consult substitutes only after the whole list.
    QStringList resolved;
    // For a large style this gives "BarlowSemiCondensed", then "Barlow Semi Condensed", and only
    // then the Chinese families.
    for (const QString &name : families()) {
        resolved << name;
        resolved += QFont::substitutes(name);
    }
    f.setFamilies(resolved);
    // Zero, negative, infinite and not-a-number sizes all become 14, so the point size set below
    // is always positive.
    const double px = std::isfinite(size) && size > 0 ? size : 14.0;
    // At 96 dots per inch, 14 pixels become 14 x 72 / 96 = 10.5 points.
    f.setPointSizeF(px * 72.0 / logicalDpi());
    if (weight)
        f.setWeight(static_cast<QFont::Weight>(std::clamp(*weight, 1, 1000)));
    f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    f.setUnderline(false);
    f.setStrikeOut(false);
    f.setOverline(false);
    // Tabular figures would be switched on here; this toolkit version has no font-feature switch,
    // so digits keep the font's default figures.
    return f;
}

double TextStyle::lineHeight() const
{
    if (height && std::isfinite(size))
        return size * *height;
    return QFontMetricsF(font()).lineSpacing();
}

void TextStyle::applyTo(QWidget *widget) const
{
    if (!widget)
        return;
    widget->setFont(font());
    QPalette palette = widget->palette();
    // Labels, input fields and buttons take their text colour from different roles, so setting all
    // three makes one style fit any of them.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, color);
    widget->setPalette(palette);
}

TextStyle textStyle(const QColor &color, double size, const TextStyleOptions &options)
{
    const bool large = size >= 18; // false for a size that is not a number
    TextStyle style;
    style.color = color;
    style.size = size;
    style.family = !options.family.isEmpty()
        ? options.family
        : QLatin1String(large ? kFamilySemiCondensed : kFamilyBarlow);
    // An explicit spacing of 0 is kept, because only an absent value takes the default.
    style.letterSpacing = options.letterSpacing.value_or(large ? -0.2 : 0.1);
    style.weight = options.weight;
    style.height = options.height;
    // The bundled font goes ahead of the system families, so it wins wherever it has the
    // character.
    if (cjkFontLoaded())
        style.fallbacks.append(QLatin1String(kFamilyCjk));
    style.fallbacks += isTraditional() ? traditionalFallbacks() : simplifiedFallbacks();
    return style;
}

double textWidth(const QString &text, const TextStyle &style)
{
    return QFontMetricsF(style.font()).horizontalAdvance(text);
}

QWidget *tappable(std::function<void()> onTap, QWidget *child)
{
    if (!child || !onTap)
        return child;
    child->setCursor(Qt::PointingHandCursor);
    // Filters installed later run first and consume the left press, so on a second call for the
    // same child only the newer action fires.
    child->installEventFilter(new TapFilter(std::move(onTap), child));
    return child;
}

QWidget *place(QWidget *child, double left, double top, PlaceSize size)
{
    if (!child)
        return child;
    // A plain widget without a layout has an invalid hint; its current size is used instead.
    const QSize hint = child->sizeHint().isValid() ? child->sizeHint() : child->size();
    // Negative widths become 0, and fractions round to whole pixels: 12.5 gives 13.
    const int w = size.w ? qRound(std::max(0.0, *size.w)) : hint.width();
    const int h = size.h ? qRound(std::max(0.0, *size.h)) : hint.height();
    child->setGeometry(qRound(left), qRound(top), w, h);
    // A child added to a stack already on screen shows like one added before, unless hidden on purpose.
    if (!child->testAttribute(Qt::WA_WState_ExplicitShowHide))
        child->show();
    return child;
}

QString capText(const QString &text)
{
    if (text.size() <= kShownTextCap)
        return text;
    qsizetype cut = kShownTextCap;
    // If unit 9999 is the first half of a pair, the cut moves from 10000 to 9999 and the whole
    // pair is dropped.
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QChar(0x2026);
}

QString keepLastPairTogether(const QString &text)
{
    constexpr QChar kWordJoiner(0x2060);
    constexpr QChar kNoBreakSpace(0x00A0);
    // The last character that is neither punctuation nor blank.
    qsizetype last = text.size() - 1;
    while (last >= 0 && (text.at(last).isPunct() || text.at(last).isSpace()))
        --last;
    // Covers empty text, text of only blanks and punctuation, and a single leading character; past
    // here, last - 1 is a valid index.
    if (last < 1)
        return text;
    // Only text ending in a Chinese character is changed; an ending in Latin letters or digits
    // comes back as it was.
    if (text.at(last).script() != QChar::Script_Han)
        return text;
    QString out = text;
    qsizetype start = last; // where the kept end begins
    if (text.at(last - 1).script() == QChar::Script_Han) {
        // The insertion shifts only what lies at last and beyond, so the lower indices used below
        // still fit. In "168 小时。" last is 5, the joiner goes between 小 and 时, start becomes 4, and
        // the blank at 3 turns unbreakable.
        out.insert(last, kWordJoiner);
        start = last - 1;
    }
    // A number or word right before it, after a blank, stays with it too ("168 小时。").
    if (start >= 2 && out.at(start - 1) == QLatin1Char(' ') && !out.at(start - 2).isSpace())
        out[start - 1] = kNoBreakSpace;
    return out;
}

QWidget *statusLine(const QString &text, bool error, const StatusLineOptions &options, QWidget *parent)
{
    if (text.isEmpty()) {
        auto *empty = new QWidget(parent);
        // The empty box carries the same object name as the label, so a lookup by name finds the
        // status line in both cases.
        empty->setObjectName(QStringLiteral("statusLine"));
        empty->setFixedSize(0, 0);
        return empty;
    }
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("statusLine"));
    // Markup in the text is shown literally instead of being interpreted.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(capText(text));
    // The default size of 12.5 lies below 18, so the line uses "Barlow" with spacing 0.1.
    textStyle(QColor::fromRgba(error ? kError : kTextSecondary), options.size).applyTo(label);
    const QMarginsF &p = options.padding;
    label->setContentsMargins(qRound(p.left()), qRound(p.top()), qRound(p.right()), qRound(p.bottom()));
    return label;
}

} // namespace kestro
