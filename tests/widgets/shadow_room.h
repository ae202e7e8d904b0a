// Shadows that a parent cuts on a real screen: a control's shadow is painted into its parents (or, for
// a card, inside its own margin), and every widget clips what its children paint to its own box. A
// shadow whose visible area leaves one of those boxes shows a hard edge there. A scroll area's
// viewport is where the search stops: scrolling cuts anything, on purpose; so is the screen's edge.
#pragma once

#include "ui/kit.h"
#include "ui/shadow.h"

#include <QAbstractScrollArea>
#include <QStringList>
#include <QWidget>

#include <cmath>

namespace kestro::test {

inline QString widgetName(const QWidget *w)
{
    const QString name = w->objectName();
    return QString::fromLatin1(w->metaObject()->className()) + (name.isEmpty() ? QString() : QLatin1Char('#') + name);
}

// One line per cut shadow: who casts it, which box cuts it and by how many pixels on each side.
inline QStringList cutShadows(QWidget *root)
{
    QStringList cuts;
    QList<QWidget *> all = root->findChildren<QWidget *>();
    for (QWidget *w : all) {
        if (!w->isVisibleTo(root))
            continue;
        QList<QRectF> areas;
        QWidget *firstBox = w->parentWidget(); // the first box that clips the shadow
        auto *outer = dynamic_cast<OuterShadows *>(w->graphicsEffect());
        if (outer && outer->isEnabled()) {
            for (const ShadowShape &s : outer->shapes())
                areas << visibleShadowArea(s.rect, s.shadow);
        }
        if (auto *card = qobject_cast<Card *>(w); card && card->style().shadow && !outer) {
            areas << visibleShadowArea(card->cardRect(), *card->style().shadow);
            firstBox = w;
        }
        // What falls outside the screen itself is not seen anyway.
        const QRectF screen = QRectF(root->rect()).translated(-QPointF(w->mapTo(root, QPoint(0, 0))));
        for (QRectF area : areas) {
            area = area.intersected(screen);
            if (area.isEmpty())
                continue;
            for (QWidget *box = firstBox; box; box = box->parentWidget()) {
                if (auto *scroll = qobject_cast<QAbstractScrollArea *>(box->parentWidget()); scroll && scroll->viewport() == box)
                    break;
                const QRectF mapped = area.translated(QPointF(w->mapTo(box, QPoint(0, 0))));
                const QRectF inside = QRectF(box->rect()).adjusted(-0.5, -0.5, 0.5, 0.5);
                if (!inside.contains(mapped)) {
                    const auto over = [](double v) { return std::max(0, int(std::ceil(v))); };
                    cuts << QStringLiteral("%1 cut by %2 (left %3, top %4, right %5, bottom %6)")
                                .arg(widgetName(w), widgetName(box))
                                .arg(over(inside.left() - mapped.left()))
                                .arg(over(inside.top() - mapped.top()))
                                .arg(over(mapped.right() - inside.right()))
                                .arg(over(mapped.bottom() - inside.bottom()));
                    break;
                }
                if (box == root)
                    break;
            }
        }
    }
    cuts.removeDuplicates();
    return cuts;
}

} // namespace kestro::test
