// What the payment flow decides about the service's payment addresses.
#pragma once

#include "core/storage/settings.h"

#include <QString>

namespace kestro {

// The order's payment address to keep: the text when it parses as an https address with a host,
// else "" (an address of any other scheme is never kept).
QString payAddress(const Json &url);
// Whether a payment page may be opened: an https address whose host is a DNS name, not an IP
// address literal.
bool canOpenPayPage(const QString &url);

} // namespace kestro
