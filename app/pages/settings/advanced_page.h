// The advanced settings page: the ways to the domain and per-application rules, the way of working,
// the BitTorrent policy, the public DNS resolver (each narrowed and ordered by the remote
// configuration) and the live speed switch.
#pragma once

#include "pages/page.h"
#include "ui/widgets.h"

#include "core/storage/settings.h"

#include <QList>
#include <QString>

namespace kestro {

class AppModel;
class PageFrame;

// The options offered for one choice: the built-in options that the remote configuration's
// "options" map lists under the key, in its order (an option named twice shows twice). Anything but
// a map, a list under the key, or a list naming no built-in option gives the built-in list.
QList<SegmentOption> remoteOptions(const Json &config, const QString &key, const QList<SegmentOption> &builtIn);
// The same over the stored remote configuration.
QList<SegmentOption> remoteOptions(const QString &key, const QList<SegmentOption> &builtIn);

class AdvancedPage : public Page {
public:
    explicit AdvancedPage(AppModel &model, QWidget *parent = nullptr);
    void refresh() override;

    static QList<SegmentOption> netModeOptions();
    static QList<SegmentOption> btOptions();
    static QList<SegmentOption> dnsOptions();

private:
    QString signature() const;
    void rebuild();

    AppModel &_model;
    PageFrame *_frame;
    MessageSight _message;
    QString _shown;
};

} // namespace kestro
