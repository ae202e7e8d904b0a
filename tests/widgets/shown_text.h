// The texts a widget tree draws: the tree is painted onto a device that keeps every drawn text run
// and nothing else. Effects that paint their widget through a picture (shadows, clipping, fades) are
// switched off for that pass, so the texts under them are seen too.
#pragma once

#include <QGraphicsEffect>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPointer>
#include <QStringList>
#include <QTextItem>
#include <QWidget>

namespace kestro::test {

class TextRecordingDevice : public QPaintDevice {
public:
    explicit TextRecordingDevice(QSize size) : _size(size), _engine(&texts) {}
    ~TextRecordingDevice() override = default;
    QPaintEngine *paintEngine() const override { return &_engine; }

    QStringList texts;

protected:
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth:
            return _size.width();
        case PdmHeight:
            return _size.height();
        case PdmWidthMM:
            return _size.width() * 254 / 960;
        case PdmHeightMM:
            return _size.height() * 254 / 960;
        case PdmNumColors:
            return 0x7fffffff;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    class Engine : public QPaintEngine {
    public:
        explicit Engine(QStringList *out) : QPaintEngine(QPaintEngine::AllFeatures), _out(out) {}
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &) override {}
        void drawTextItem(const QPointF &, const QTextItem &item) override { _out->append(item.text()); }
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        void drawImage(const QRectF &, const QImage &, const QRectF &, Qt::ImageConversionFlags) override {}
        void drawTiledPixmap(const QRectF &, const QPixmap &, const QPointF &) override {}
        void drawPath(const QPainterPath &) override {}
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
        void drawPolygon(const QPoint *, int, PolygonDrawMode) override {}
        void drawRects(const QRectF *, int) override {}
        void drawRects(const QRect *, int) override {}
        void drawLines(const QLineF *, int) override {}
        void drawLines(const QLine *, int) override {}
        void drawEllipse(const QRectF &) override {}
        void drawEllipse(const QRect &) override {}
        void drawPoints(const QPointF *, int) override {}
        void drawPoints(const QPoint *, int) override {}
        Type type() const override { return QPaintEngine::User; }

    private:
        QStringList *_out;
    };
    QSize _size;
    mutable Engine _engine;
};

// Every text run the widget and its visible children draw, in painting order.
inline QStringList shownTexts(QWidget *widget)
{
    QList<QPointer<QGraphicsEffect>> paused;
    QList<QWidget *> all = widget->findChildren<QWidget *>();
    all.prepend(widget);
    for (QWidget *w : all) {
        QGraphicsEffect *effect = w->graphicsEffect();
        if (effect && effect->isEnabled()) {
            effect->setEnabled(false);
            paused << effect;
        }
    }
    TextRecordingDevice device(widget->size());
    widget->render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
    for (const QPointer<QGraphicsEffect> &effect : paused) {
        if (effect)
            effect->setEnabled(true);
    }
    return device.texts;
}

// Han characters, CJK punctuation and full-width forms: what an English screen must not show of
// its own.
inline bool hasChinese(const QString &text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (c.script() == QChar::Script_Han || (u >= 0x3000 && u <= 0x303F) || (u >= 0xFF00 && u <= 0xFFEF))
            return true;
    }
    return false;
}

} // namespace kestro::test
