// Shared pieces of the shop page tests: finding a page's controls by name once the rebuilt ones
// have replaced the old, tapping them, and a membership answer to script.
#pragma once

#include "page_fixture.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTest>

namespace kestro::test {

// Gives page tests a way to act on controls by object name while the page keeps rebuilding them.
// Every lookup and tap flushes pending deletions first or afterwards, so a test sees the current
// controls and not the ones being replaced. Membership answers are built here as JSON and loaded
// straight into the model, without a request.
class ShopPageTest : public PageTest {
protected:
    // Lets rebuilt widgets replace the old ones.
    static void flush()
    {
        // Outside a running event loop, processEvents alone leaves deleteLater calls pending, so
        // they are sent explicitly. The second round handles deletions queued by the events of the
        // first.
        for (int i = 0; i < 2; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }
    template <typename W = QWidget>
    W *find(const QString &name) const
    {
        flush();
        for (W *w : page->findChildren<W *>(name)) {
            // isHidden is true only for a widget hidden itself, so this also works when the page's
            // window is not on screen.
            if (!w->isHidden())
                return w;
        }
        return nullptr;
    }
    int count(const QString &name) const
    {
        flush();
        int n = 0;
        for (QWidget *w : page->findChildren<QWidget *>(name))
            n += w->isHidden() ? 0 : 1;
        return n;
    }
    // The tap may rebuild the page, so w must not be used afterwards. A failed assertion leaves
    // only this helper; the calling test runs on.
    void tap(QWidget *w)
    {
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        flush();
    }
    void tap(const QString &name)
    {
        QWidget *w = find(name);
        ASSERT_NE(w, nullptr) << name.toStdString();
        tap(w);
    }
    // Every plain label text under a widget, in order, joined by "|".
    static QString texts(QWidget *root)
    {
        QStringList out;
        for (QLabel *l : root->findChildren<QLabel *>()) {
            if (!l->isHidden() && !l->text().isEmpty())
                out << l->text();
        }
        return out.join(QLatin1Char('|'));
    }
    int calls(const char *key) const { return int(fake.callsTo(QString::fromLatin1(key)).size()); }

    // The original price is derived: 7990 with a saving of 3890 gives 11880. Without a saving both
    // prices are equal.
    static Json plan(const char *id, const char *name, qint64 days, qint64 price, bool recommended, qint64 save = 0)
    {
        return {{"id", id}, {"name", name}, {"currency", "USD"}, {"duration_days", days}, {"price_minor", price},
                {"original_minor", price + save}, {"save_minor", save}, {"discount", 6.7}, {"recommended", recommended}};
    }
    static Json membership(Json plans, bool crypto = true, bool usdc = true, Json upgrades = Json::array())
    {
        return {{"ok", true},
                {"subscription", {{"active", true}, {"seconds_left", 30 * 86400}, {"max_devices", 2},
                                  {"expires_at", "2030-01-01T00:00:00Z"}}},
                {"plans", plans},
                {"providers", {{"usdc", usdc}, {"crypto", crypto}}},
                {"upgrade", upgrades}};
    }
    // The signal is needed because assigning the field alone does not tell the page.
    void loadMembership(const Json &answer)
    {
        model->member = Member::fromAnswer(answer);
        emit model->changed();
        flush();
    }
};

} // namespace kestro::test
