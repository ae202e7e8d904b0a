// What the root view knows of a page: a 400 x 659 widget created when its screen becomes current and
// refreshed in place on every coalesced model notification while that screen stays.
#pragma once

#include <QColor>
#include <QString>
#include <algorithm>
#include <QWidget>

class QScrollArea;

namespace kestro {

// A colour at an opacity (0..1).
inline QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return color;
}
inline QColor whiteAt(double opacity) { return withOpacity(Qt::white, opacity); }

class AppModel;
enum class Screen;

class Page : public QWidget {
public:
    explicit Page(QWidget *parent = nullptr) : QWidget(parent) {}
    // Reads the model and sets what is shown.
    virtual void refresh() {}
};

// Keeps the model's message in sight: after a rebuild that shows a new message, its line is brought
// into view (a rebuild with the same message leaves the scroll position alone).
class MessageSight {
public:
    void shown(QScrollArea *scroll, QWidget *line, const QString &message);

private:
    QString _last;
};

// The page of a screen whose own page is not built yet: its name and a way back.
class PlaceholderPage : public Page {
public:
    PlaceholderPage(AppModel &model, Screen screen, QWidget *parent = nullptr);
    void refresh() override {}

protected:
    void paintEvent(QPaintEvent *) override;

private:
    AppModel &_model;
    Screen _screen;
};

} // namespace kestro
