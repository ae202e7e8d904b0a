// The scan screen: a signed-in user pastes the sign-in code another device shows, sees which
// device asks, frees a device when the account is full and approves the sign-in.
#pragma once

#include "model/records.h"
#include "pages/page.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestro {

class AppModel;
class PageFrame;
class RyField;

class ScanPage : public Page {
public:
    explicit ScanPage(AppModel &model, QWidget *parent = nullptr);
    void refresh() override;

    // State the tests read.
    QString acceptedCode() const { return _accepted; }
    QString deviceLabel() const { return _deviceLabel; }
    QString error() const { return _error; }
    bool busy() const { return _busy; }
    bool full() const;
    std::optional<Device> selected() const { return _selected; }
    QString fieldText() const;
    void setFieldText(const QString &text);
    // The devices the unbind list offers (every device but this computer).
    QList<Device> unbindChoices() const;
    PageFrame *frame() const { return _frame; }

    // The actions behind the buttons.
    QCoro::Task<> lookUp();
    void paste();
    QCoro::Task<> approve();
    void cancel();
    void select(const Device &device);

private:
    // Shows the refusal, or clears the error and goes busy when there is none; true when going on.
    bool startRequest(const QString &refusal);
    void rebuild();
    QWidget *entryView();
    QWidget *approveView();

    AppModel &_model;
    PageFrame *_frame = nullptr;
    QString _fieldText;
    QString _accepted;
    QString _deviceLabel;
    QString _error;
    bool _busy = false;
    std::optional<Device> _selected;
    QPointer<RyField> _field;
    QPointer<QWidget> _holder;
};

} // namespace kestro
