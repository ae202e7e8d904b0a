// The translucent pill near the top of the main screen that shows the service's short announcement
// from time to time: it fades in, holds the text for 6 s or runs it across once as a marquee, fades
// out, and waits for the next round. All timing goes through the Scheduler.
#pragma once

#include "core/platform/scheduler.h"
#include "ui/animation.h"

#include <QString>
#include <QWidget>

namespace kestro {

class AnnouncementBar : public QWidget {
public:
    static constexpr qint64 kFirstRoundMs = 1500;
    static constexpr qint64 kHoldMs = 6000;
    static constexpr qint64 kFadeMs = 250;
    static constexpr double kMarqueeSpeed = 45;  // pixels per second
    static constexpr int kHeight = 28;
    static constexpr double kChrome = 44;        // 10 + 10 padding, 16 icon, 8 space

    // text: the announcement as sent; every: seconds between rounds.
    AnnouncementBar(const QString &text, bool scroll, int every, QWidget *parent = nullptr);
    ~AnnouncementBar() override;

    // New values; any change restarts the rounds (a bar on screen hides at once).
    void setAnnouncement(const QString &text, bool scroll, int every);

    QString text() const { return _text; }
    bool scroll() const { return _scroll; }
    int every() const { return _every; }

    // The text drawn (the announcement as a notice in the interface language).
    QString shownText() const;
    bool isShown() const { return _shown; }
    double fadeValue() const;
    double runValue() const;
    qint64 runDurationMs() const { return _runMs; }
    // Width of the text slot: the bar's width less padding and icon, at least 0.
    double available() const;
    double textWidth() const;

    // Marquee length for a text and slot width, at kMarqueeSpeed.
    static qint64 marqueeMs(double textWidth, double available);
    // Left edge of the marquee text in the slot at run value r (0: just right of the slot, 1: gone left).
    static double marqueeOffset(double r, double textWidth, double available);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void restart();
    void playRound();
    void endRound();
    void setShown(bool shown);

    QString _text;
    bool _scroll = false;
    int _every = 60;
    bool _shown = false;
    qint64 _runMs = 0;
    // Both move on the shared animation ticker, linearly.
    AnimatedValue _fade;  // 0 hidden .. 1 shown
    AnimatedValue _run;   // marquee 0 .. 1
    Timer _firstRound;
    Timer _rounds;
    Timer _hold;
};

} // namespace kestro
