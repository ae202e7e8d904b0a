// The main screen's words: the caption under the button, the node row's title and the speed pill's
// two values. Pure functions of what the model holds.
#pragma once

#include "pages/node_title.h"

#include <QPair>
#include <QString>
#include <optional>

namespace kestro {

struct Caption {
    QString text;          // translated
    bool error = false;    // drawn in the error colour of the dark ground
    bool emblem = false;   // the connected shield stands before it
};

// First match wins: the model's message, then connecting, connected, disconnected.
Caption captionFor(const QString &message, bool messageError, bool busy, bool connected);

// The download and upload values of a speed text ("↓ 1.2 MB/s   ↑ 30 KB/s"), or none when the text
// does not have that shape (the pill then shows it whole).
std::optional<QPair<QString, QString>> speedParts(const QString &text);

} // namespace kestro
