// The modal confirm card: gives true only when the user presses the confirm button.
#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

namespace kestro {

struct ConfirmRow {
    QString label;
    QList<QWidget *> values; // shown right-aligned, one under the other; the card takes them
};

struct ConfirmCardSpec {
    QColor accent;
    QString confirmText;   // translated by the caller
    char16_t icon = 0;
    QString note;          // translated by the caller; empty: no note box
    QColor noteBackground;
    QColor noteColour;
    QList<ConfirmRow> rows;
    QString title;         // translated by the caller
};

// The card's scale while it is shown to the given part (0..1, after easing): 0.94 -> 1.0.
double cardScale(double shown);

// Shows the card over the window of page. False for cancel, Escape, or the page going away. The
// card fades in while it grows (ease-out) and fades out while it shrinks back (ease-in).
QCoro::Task<bool> showConfirmCard(QWidget *page, ConfirmCardSpec spec);

} // namespace kestro
