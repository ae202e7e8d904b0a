// Rule-set files of the smart routing mode, kept in the data folder's "rules" by Remote::syncRules
// (declared in remote.h).
#pragma once

#include <QString>

namespace kestro {

// A rule-set name that may be stored: lower-case letters, digits, ".", "_", "-", ending ".srs".
bool validRuleSetName(const QString &name);
// The data folder's "rules".
QString ruleSetDir();

} // namespace kestro
