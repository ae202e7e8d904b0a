// A model on fake core services in virtual time, with a fresh data folder.
#pragma once

#include "core/platform/scheduler.h"
#include "core/storage/log.h"
#include "fake_services.h"
#include "model/app_model.h"
#include "support/fixtures.h"

#include <QFile>
#include <memory>
#include <optional>

namespace kestro::test {

// A flow started at once; done fills in when it ends. An escaping exception is a test failure.
// (A flow with a value: launch in support/fixtures.h, whose error the test checks.)
inline std::shared_ptr<bool> launch(QCoro::Task<> task)
{
    auto done = std::make_shared<bool>(false);
    [](QCoro::Task<> inner, std::shared_ptr<bool> d) -> QCoro::Task<> {
        try {
            co_await std::move(inner);
        } catch (const std::exception &e) {
            ADD_FAILURE() << "the flow threw: " << e.what();
        }
        *d = true;
    }(std::move(task), done);
    return done;
}

class ModelTest : public DataDirTest {
protected:
    void SetUp() override
    {
        DataDirTest::SetUp();
        _scoped = std::make_unique<ScopedScheduler>(clock);
        // a catalogue is cached, so a signed-in start opens the main screen
        fake.nodes = {makeNode(QStringLiteral("jp1"))};
    }
    void TearDown() override
    {
        if (model)
            model->dispose();
        model.reset();
        _scoped.reset();
        DataDirTest::TearDown();
    }

    // Creates the model (after the test has set up the fakes and the data folder).
    AppModel &make()
    {
        model = std::make_unique<AppModel>(fake);
        QObject::connect(model.get(), &AppModel::changed, [this] { ++notified; });
        return *model;
    }
    // The event log's lines with the tag, message only.
    QStringList logged(const QString &tag) const
    {
        QFile f(logPath());
        QStringList out;
        if (!f.open(QIODevice::ReadOnly))
            return out;
        const QString marker = QStringLiteral(" b61 ") + tag + QStringLiteral(": ");
        for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
            const int at = line.indexOf(marker);
            if (at >= 0)
                out << line.mid(at + marker.size());
        }
        return out;
    }

    VirtualScheduler clock;
    FakeServices fake{clock};
    std::unique_ptr<AppModel> model;
    int notified = 0;

private:
    std::unique_ptr<ScopedScheduler> _scoped;
};

} // namespace kestro::test
