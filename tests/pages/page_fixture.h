// A page over a model on the fake core services, in virtual time: animations move only when the
// test advances the clock, as they would frame by frame on screen.
#pragma once

#include "fake_services.h"
#include "model/app_model.h"
#include "ui_fixture.h"

#include "core/platform/scheduler.h"
#include "ui/ground.h"

#include <QObject>
#include <memory>

namespace kestro::test {

// Fakes is FakeServices or a test's own subclass of it.
template <typename Fakes>
class PageTestOver : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        AnimationTicker::setInstant(false);
        _scoped = std::make_unique<ScopedScheduler>(clock);
        fake.nodes = {makeNode(QStringLiteral("jp1"))};
        MainGroundBlue::instance().set(std::nullopt);
    }
    void TearDown() override
    {
        page.reset();
        if (model)
            model->dispose();
        model.reset();
        _scoped.reset();
        MainGroundBlue::instance().set(std::nullopt);
        UiTest::TearDown();
    }

    AppModel &makeModel()
    {
        model = std::make_unique<AppModel>(fake);
        return *model;
    }
    // Creates the page of type P on the model; every model notification refreshes it, as the root does.
    template <typename P>
    P &makePage()
    {
        if (!model)
            makeModel();
        auto *p = new P(*model);
        page.reset(p);
        QObject::connect(model.get(), &AppModel::changed, p, [p] { p->refresh(); });
        p->show();
        return *p;
    }
    // Sets the flags the way the model's flows do and tells the page.
    void setFlags(bool busy, bool connected, bool disconnecting, bool justConnected)
    {
        if (busy && !model->busy)
            _busy = model->busy.tryAcquire();
        if (!busy && _busy)
            _busy.reset();
        model->connected = connected;
        fake.tunnel.running = connected; // so the model's own state poll agrees
        model->disconnecting = disconnecting;
        model->justConnected = justConnected;
        emit model->changed();
    }

    VirtualScheduler clock;
    Fakes fake{clock};
    std::unique_ptr<AppModel> model;
    std::unique_ptr<QWidget> page;

private:
    std::unique_ptr<ScopedScheduler> _scoped;
    std::optional<BusyFlag::Token> _busy;
};

using PageTest = PageTestOver<FakeServices>;

} // namespace kestro::test
