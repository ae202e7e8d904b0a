// Raising the account's device limit: a count chosen from the membership's options, then one of two
// ways, paying the difference (on to the payment screen) or trading remaining time (at once), each
// through a confirm card. After a trade the done note shows for 3 s before the page goes back.
#pragma once

#include "pages/page.h"

#include "core/platform/scheduler.h"
#include "model/records.h"

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestro {

class AppModel;
class PageFrame;

class AddDevicesPage : public Page {
public:
    static constexpr qint64 kLeaveMs = 3000;

    explicit AddDevicesPage(AppModel &model, QWidget *parent = nullptr);
    void refresh() override;

    std::optional<qint64> chosen() const { return _chosen; }
    const QString &way() const { return _way; }
    const QString &doneNote() const { return _doneNote; }
    bool going() const { return _going; }

    // The action of "继续": reload the membership, check the way still holds, confirm, then trade or
    // pay. One run at a time.
    QCoro::Task<> go();

private:
    QCoro::Task<bool> confirm(MUpgrade option, QString way);
    void choose(qint64 devices);
    void chooseWay(const QString &way);
    void finish(const QString &note);
    void leave();

    AppModel &_model;
    PageFrame *_frame = nullptr;
    MessageSight _message;
    std::optional<qint64> _chosen;
    QString _way;
    QString _doneNote;
    Timer _leaveTimer;
    bool _going = false;
};

} // namespace kestro
