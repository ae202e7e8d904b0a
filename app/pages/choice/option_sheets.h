// The three option sheets the root view builds over the option list: connection method, exit
// location and split mode. What each lists, which entry is selected and its texts.
#pragma once

#include <QList>
#include <QString>

namespace kestro {

enum class Screen;

struct SheetItem {
    QString value;
    QString label;        // the list translates labels and descriptions itself
    QString description;
    bool operator==(const SheetItem &) const = default;
};

struct OptionSheet {
    QString title;    // translated
    QString heading;  // translated; empty: none
    QString note;     // translated; empty: none
    QList<SheetItem> items;
    QString selected;
};

// The sheet of Screen protocols, exits or mode.
OptionSheet optionSheet(Screen screen);

} // namespace kestro
