// The settings page: account entries with the invitation rows, the connection method and check,
// start at logon, the close behaviour and the language, and the way on to the advanced settings and
// the tools. Every value is read afresh from the model and the settings store at each refresh.
#pragma once

#include "pages/page.h"

#include <QString>
#include <QStringList>

namespace kestro {

class AppModel;
class CopyFeedback;
class PageFrame;

class SettingsPage : public Page {
public:
    static constexpr int kCopiedMs = 2000;

    explicit SettingsPage(AppModel &model, QWidget *parent = nullptr);
    void refresh() override;

    // Object names of the invitation rows shown for a membership ("invite-code", "inviter",
    // "invite-records"), in order.
    static QStringList inviteRows(bool enabled, bool hiddenRemotely, const QString &code, const QString &inviter);
    // The connection row's value: the routing mode and the connection method.
    static QString connectionValue(const AppModel &model);
    // The copy pill's copied look (it ends 2 s after the first of several taps).
    CopyFeedback &copied() const { return *_copied; }

private:
    void rebuild();
    QString signature() const;
    void copyInvite();

    AppModel &_model;
    PageFrame *_frame;
    MessageSight _message;
    CopyFeedback *_copied;
    QString _shown;
};

} // namespace kestro
