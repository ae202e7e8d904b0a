#include "paint_util.h"

#include <QFontMetricsF>
#include <QTextLayout>

namespace kestro {

namespace {

struct Laid {
    QStringList lines;
    double lineHeight = 0;
};

Laid layOut(const QString &whole, const TextStyle &style, double width, int maxLines)
{
    const QString text = capText(whole);
    Laid laid;
    const QFont font = style.font();
    const QFontMetricsF fm(font);
    laid.lineHeight = style.height ? style.size * *style.height : fm.height();
    if (text.isEmpty())
        return laid;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(maxLines > 1 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    int consumed = 0;
    while (laid.lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        QString piece = text.mid(line.textStart(), line.textLength());
        consumed = line.textStart() + line.textLength();
        if (piece.endsWith(QLatin1Char('\n')))
            piece.chop(1);
        laid.lines << piece;
    }
    layout.endLayout();
    if (consumed < text.size() || (maxLines == 1 && fm.horizontalAdvance(text) > width + 0.5)) {
        // The rest does not fit: the last line ends with an ellipsis.
        const QString last = maxLines == 1 ? text : laid.lines.last() + text.mid(consumed);
        laid.lines.last() = fm.elidedText(last.simplified(), Qt::ElideRight, width);
    }
    return laid;
}

} // namespace

double drawStyledText(QPainter &painter, const QRectF &rect, const QString &text, const TextStyle &style,
                      Qt::Alignment align, int maxLines)
{
    const Laid laid = layOut(text, style, rect.width(), qMax(1, maxLines));
    const double total = laid.lineHeight * laid.lines.size();
    double y = rect.top();
    if (align & Qt::AlignVCenter)
        y = rect.top() + (rect.height() - total) / 2;
    else if (align & Qt::AlignBottom)
        y = rect.bottom() - total;
    painter.save();
    painter.setFont(style.font());
    painter.setPen(style.color);
    const Qt::Alignment h = align & Qt::AlignHorizontal_Mask;
    for (const QString &line : laid.lines) {
        painter.drawText(QRectF(rect.left(), y, rect.width(), laid.lineHeight), int(h | Qt::AlignVCenter), line);
        y += laid.lineHeight;
    }
    painter.restore();
    return total;
}

double styledTextHeight(const QString &text, const TextStyle &style, double width, int maxLines)
{
    const Laid laid = layOut(text, style, width, qMax(1, maxLines));
    return laid.lineHeight * qMax<qsizetype>(1, laid.lines.size());
}

int codePoints(const QString &text)
{
    return static_cast<int>(text.toUcs4().size());
}

QColor rgbColor(qint64 rgb)
{
    return QColor::fromRgba(0xFF000000u | (quint32(rgb) & 0x00FFFFFFu));
}

} // namespace kestro
