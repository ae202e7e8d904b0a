// The QR sign-in panel: a sign-in code for this computer's key shown as a QR symbol, asked about
// every 2 seconds until a signed-in device approves it, renewed before it lapses.
#pragma once

#include "core/account/keys.h"
#include "core/platform/scheduler.h"

#include <QString>
#include <QWidget>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

class QLabel;

namespace kestro {

class AppModel;
class PlainLabel;

// Paints a QR symbol's dark modules over the whole widget, without a quiet zone.
class QrPicture : public QWidget {
public:
    explicit QrPicture(QWidget *parent = nullptr);
    void setModules(std::vector<std::vector<bool>> modules);
    const std::vector<std::vector<bool>> &modules() const { return _modules; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    std::vector<std::vector<bool>> _modules;
};

class QrSignIn : public QWidget {
public:
    // A code is requested at once.
    explicit QrSignIn(AppModel &model, QWidget *parent = nullptr);
    ~QrSignIn() override;

    static constexpr qint64 kPollMs = 2000;
    static constexpr qint64 kRenewSeconds = 115;

    QString code() const { return _code; }
    QString error() const { return _error; }
    bool done() const { return _done; }
    bool polling() const { return _polling; }
    bool timerRunning() const { return _poll.active(); }
    QrPicture *picture() const { return _picture; }
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    void rebuild();
    void place();
    QCoro::Task<> renew();
    QCoro::Task<> tick();

    AppModel &_model;
    std::optional<DeviceKey> _key;
    QString _code;
    QString _error;
    Timer _poll;
    qint64 _codeTime = 0;
    bool _polling = false;
    bool _done = false;

    QWidget *_card = nullptr;
    QrPicture *_picture = nullptr;
    QWidget *_spinner = nullptr;
    PlainLabel *_hint = nullptr;
    PlainLabel *_errorLine = nullptr;
};

} // namespace kestro
