// Screens through the root view on a model over fakes, in virtual time, saved as pictures to
// build/artifacts/screens/<name>[-en].png. Base is the page fixture whose `fake` and `clock` the
// model runs on. Every English picture is also read for Chinese: what the screen draws of its own
// must be English; texts marked as service data (names, messages and records the service sends)
// are shown as they come. And no shadow on it may be cut by the boxes its control stands in.
#pragma once

#include "page_fixture.h"
#include "shadow_room.h"
#include "shown_text.h"
#include "shell/root_view.h"

#include "core/storage/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <optional>

namespace kestro::test {

template <typename Base = PageTest>
class GalleryTest : public Base {
protected:
    void SetUp() override
    {
        Base::SetUp();
        QDir().mkpath(out());
    }
    void TearDown() override
    {
        closeRoot();
        Base::TearDown();
    }
    static QString out() { return QStringLiteral(KS_ARTIFACTS "/screens"); }
    static QString suffixOf(const char *lang)
    {
        return QLatin1String(lang) == QLatin1String("en") ? QStringLiteral("-en") : QString();
    }
    // Saves the language setting for the next root and names the pictures after it.
    void language(const char *lang)
    {
        saveSetting("lang", QString::fromLatin1(lang));
        suffix = suffixOf(lang);
    }

    // A new root on a new model; `before` prepares the model before the root first sees it. The
    // caller settles once it has set what the screen should show.
    AppModel &openRoot(const std::function<void(AppModel &)> &before = {})
    {
        closeRoot();
        auto owned = std::make_unique<AppModel>(this->fake);
        AppModel *m = owned.get();
        if (before)
            before(*m);
        app = std::make_unique<RyApp>([](const QString &) {}, std::move(owned));
        app->resize(400, 688);
        app->show();
        return *m;
    }

    void closeRoot()
    {
        _token.reset();
        app.reset();
    }

    // Lets the root rebuild and publish what the model and the clock say now.
    void settle() { settle(settleMs); }
    void settle(qint64 ms)
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        this->clock.advance(ms);
        for (int i = 0; i < settleRounds; ++i) {
            this->clock.runDue();
            if (dropDeleted)
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }
    // Takes or gives back the model's busy flag, as a running operation would, without telling anyone.
    void holdBusy(bool on)
    {
        AppModel &m = app->model();
        if (on && !m.busy)
            _token = m.busy.tryAcquire();
        if (!on)
            _token.reset();
    }
    void busy(bool on)
    {
        holdBusy(on);
        emit app->model().changed();
        settle();
    }

    // The frame, or the whole window (so that a card over it shows too).
    void shoot(const QString &name) { shoot(name, wholeWindow); }
    void shoot(const QString &name, bool window)
    {
        SCOPED_TRACE(name.toStdString());
        if (settleBeforeShot)
            settle();
        QWidget *target = window ? static_cast<QWidget *>(app.get()) : app->frame();
        const QImage img = render(target, 2.0);
        ASSERT_EQ(img.size(), QSize(800, 1376));
        EXPECT_TRUE(img.save(out() + QLatin1Char('/') + name + suffix + QStringLiteral(".png")));
        shots << name + suffix;
        if (suffix == suffixOf("en"))
            expectNoOwnChinese(target);
        // No control's shadow is cut by the boxes it stands in.
        const QStringList cuts = cutShadows(target);
        EXPECT_TRUE(cuts.isEmpty()) << "Cut shadows: " << cuts.join(QStringLiteral("; ")).toStdString();
    }

    // Marks texts as the service's data: an English screen may show them as they are.
    void serviceData(const QStringList &texts) { _serviceData << texts; }
    // The texts the widget draws in Chinese that are not service data.
    QStringList ownChinese(QWidget *target) const
    {
        QStringList own;
        for (const QString &text : shownTexts(target)) {
            if (hasChinese(text) && !isServiceData(text))
                own << text;
        }
        own.removeDuplicates();
        return own;
    }
    void expectNoOwnChinese(QWidget *target) const
    {
        const QStringList own = ownChinese(target);
        EXPECT_TRUE(own.isEmpty()) << "Chinese on an English screen: " << own.join(QStringLiteral(" | ")).toStdString();
    }

    std::unique_ptr<RyApp> app;
    QStringList shots;
    QString suffix;

    // How a gallery settles and shoots.
    qint64 settleMs = 0;
    int settleRounds = 3;
    bool dropDeleted = false;
    bool settleBeforeShot = false;
    bool wholeWindow = false;

private:
    // A drawn run is service data when every part of it that holds Chinese is part of a marked text
    // (runs are cut at line ends and ellipses, so a part is enough).
    bool isServiceData(QString text) const
    {
        for (const QString &data : _serviceData)
            text.replace(data, QStringLiteral(" "));
        text.replace(QChar(0x2026), QLatin1Char(' '));
        for (const QString &part : text.split(QRegularExpression(QStringLiteral("[\\s·]+")), Qt::SkipEmptyParts)) {
            if (!hasChinese(part))
                continue;
            const bool marked = std::any_of(_serviceData.begin(), _serviceData.end(),
                                            [&](const QString &data) { return data.contains(part); });
            if (!marked)
                return false;
        }
        return true;
    }
    QStringList _serviceData;
    std::optional<BusyFlag::Token> _token;
};

} // namespace kestro::test
