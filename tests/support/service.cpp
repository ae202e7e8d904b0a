#include "service.h"

#include "core/remote.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTimer>

namespace kestro::test {

void failOnUnexpected(testsvc::TestService &service)
{
    service.onUnexpected([](const QString &key) { ADD_FAILURE() << "unexpected request: " << key.toStdString(); });
}

void ServiceTest::SetUp()
{
    DataDirTest::SetUp();
    ASSERT_TRUE(svc.start()) << "the test service could not start";
    failOnUnexpected(svc);
    Api::configure(configFor({svc.base()}));
}

void ServiceTest::TearDown()
{
    Api::configure(ApiConfig{});
    Remote::reset();
    svc.stop();
    _extra.clear();
    DataDirTest::TearDown();
}

testsvc::TestService &ServiceTest::extraService(testsvc::Identity identity)
{
    auto service = std::make_unique<testsvc::TestService>();
    testsvc::TestService::Options options;
    options.identity = identity;
    EXPECT_TRUE(service->start(options));
    failOnUnexpected(*service);
    _extra.push_back(std::move(service));
    return *_extra.back();
}

ApiConfig ServiceTest::configFor(const QStringList &bases) const
{
    ApiConfig config;
    config.bases = bases;
    config.pin = QString::fromLatin1(testsvc::kServicePin);
    return config;
}

QString refusingBase()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("https://127.0.0.1:%1").arg(port);
}

bool pumpUntil(const std::function<bool()> &done, int deadlineMs)
{
    QDeadlineTimer deadline(deadlineMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

} // namespace kestro::test
