// The translucent pill near the top of the main screen that shows the service's short announcement
// from time to time: it fades in, holds the text for 6 s or runs it across once as a marquee, fades
// out, and waits for the next round. All timing goes through the Scheduler.
#pragma once

#include "core/scheduler.h"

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
    qint64 runDurationMs() const { return _run.duration; }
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
    // A value moving linearly from `from` to `to` over `duration` ms from `start`.
    struct Tween {
        double from = 0;
        double to = 0;
        qint64 start = 0;
        qint64 duration = 0;
        bool running = false;
        double settled = 0;
        double at(qint64 now) const;
    };

    void restart();
    void playRound();
    void endRound();
    void startFade(double to);
    void stopAnimations();
    void setShown(bool shown);
    void keepTicking();

    QString _text;
    bool _scroll = false;
    int _every = 60;
    bool _shown = false;
    Tween _fade;
    Tween _run;
    Timer _firstRound;
    Timer _rounds;
    Timer _hold;
    Timer _fadeDone;
    Timer _runDone;
    Timer _frame;
};

} // namespace kestro
