// The boot screen: the wordmark over the world map, one animated picture per boot step with its
// caption, three step pills and the "n/3" line. It calls nothing; the boot run moves the step.
#pragma once

#include "pages/anim_controller.h"
#include "pages/page.h"

#include <QString>
#include <array>
#include <memory>

namespace kestro {

// The model's boot step as shown: 0 (not set yet) shows 1, anything above 3 shows 3.
int shownBootStep(int bootStep);
// The line under the pills: "正在准备 2/3" in the interface language.
QString bootStepLine(int step);
// The caption of a step, translated.
QString bootStepCaption(int step);

// The picture of steps 1 and 2 at a loop phase (0..1), on a 190 x 190 canvas.
void paintBootPicture(QPainter &painter, const QRectF &canvas, int step, double phase);
// The check emblem of step 3 at a scale about its centre.
void paintBootCheck(QPainter &painter, const QRectF &canvas, double scale);

// One boot step: its picture's loop (steps 1 and 2) or the check's spring (step 3).
class BootStep {
public:
    static constexpr int kLoopMs = 2400;
    static constexpr int kSpringMs = 650;
    BootStep(int step, QWidget *owner);
    int step() const { return _step; }
    bool looping() const { return _loop.moving(); }
    double phase() const { return _loop.value(); }
    double checkScale() const;
    void paint(QPainter &painter, const QRectF &area) const;

private:
    int _step;
    SpinClock _loop;
    AnimController _spring;
};

class BootPage : public Page {
public:
    static constexpr int kSwitchMs = 260;
    static constexpr int kPillsMs = 320;

    explicit BootPage(AppModel &model, QWidget *parent = nullptr);
    void refresh() override;

    int step() const;
    const BootStep *current() const { return _current.get(); }
    const BootStep *leaving() const { return _leaving.get(); }
    // Width and opacity of pill i (0..2) now.
    double pillWidth(int i) const;
    double pillOpacity(int i) const;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QRectF stepArea() const;

    AppModel &_model;
    std::unique_ptr<BootStep> _current;
    std::unique_ptr<BootStep> _leaving;
    AnimController _switch;
    AnimController _pills;
    std::array<double, 3> _pillFromW{}, _pillToW{}, _pillFromA{}, _pillToA{};
};

} // namespace kestro
