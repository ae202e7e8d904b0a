/*
 * Connects the service client to local test services for the length of a test. Set-up prepares the
 * data folder, starts the service, hooks its unexpected requests and only then gives the client
 * its address and pin. Tear-down detaches the client before stopping the services, and restores
 * the environment last.
 */
#include "service.h"

#include "core/service/remote.h"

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
    // Held by pointer, so references returned earlier stay valid when the vector grows.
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

bool pointTemplateLines(testsvc::TestService &service, quint16 p1, quint16 p2)
{
    // Edits a copy, so a missing port returns false with the served template unchanged.
    std::string served = service.state()["template"].get<std::string>();
    for (const auto &[from, to] : {std::pair{"20001", p1}, std::pair{"20002", p2}}) {
        const auto at = served.find(from);
        if (at == std::string::npos)
            return false;
        // 5 is the length of "20001" and "20002"; the new number may be shorter, such as 8080.
        served.replace(at, 5, std::to_string(to));
    }
    service.state()["template"] = served;
    return true;
}

QString refusingBase()
{
    return QStringLiteral("https://127.0.0.1:%1").arg(unusedLoopbackPort());
}

} // namespace kestro::test
