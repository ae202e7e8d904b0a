// The test service itself: its committed pins, and its start as a child process from the command line.
#include "outcome.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace kestro;
using namespace kestro::test;

namespace {

TEST(TestServiceTest, CommittedPinsMatchTheCertificates)
{
    for (auto [stem, pin] : {std::pair{"service", testsvc::kServicePin}, std::pair{"stranger", testsvc::kStrangerPin}}) {
        QFile f(testsvc::certDir() + QStringLiteral("/%1-test-only.pem").arg(QLatin1String(stem)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << stem;
        const QSslCertificate cert(&f, QSsl::Pem);
        ASSERT_FALSE(cert.isNull()) << stem;
        EXPECT_EQ(Api::fingerprint(cert.toDer()), QString::fromLatin1(pin)) << stem;
    }
}

// Query values decode as a form does: "+" is a blank, "%2B" a plus sign, "%20" a blank.
TEST(TestServiceTest, QueryItemsDecodeBlanksAndPlusSigns)
{
    struct Case {
        const char *query;
        const char *node;
    };
    for (const Case c : {Case{"node=a+b", "a b"}, Case{"node=a%2Bb", "a+b"}, Case{"x=1&node=%E6%B4%9B+2%2B", "洛 2+"},
                         Case{"node=a%20b", "a b"}, Case{"other=1", ""}}) {
        testsvc::Request r;
        r.query = QString::fromUtf8(c.query);
        EXPECT_EQ(r.queryItem(QStringLiteral("node")), QString::fromUtf8(c.node)) << c.query;
    }
}

class TestServiceProcessTest : public DataDirTest {};

TEST_F(TestServiceProcessTest, StartsFromTheCommandLineWithAnswersAndLog)
{
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    QFile answers(state.path() + QStringLiteral("/answers.json"));
    ASSERT_TRUE(answers.open(QIODevice::WriteOnly));
    answers.write(R"({"GET /api/v1/notice": {"json": {"ok": true, "text": "hi"}},
                      "GET /api/v1/version": {"status": 500, "body": "down"}})");
    answers.close();
    QFile config(state.path() + QStringLiteral("/config.json"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(R"({"ok": true, "flags": {"x": true}})");
    config.close();

    QProcess child;
    child.start(QStringLiteral(KS_ARTIFACTS "/kestro-testsvc"),
                {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--state"), state.path(),
                 QStringLiteral("--answers"), answers.fileName(), QStringLiteral("--strict")});
    ASSERT_TRUE(child.waitForStarted(10'000));
    QByteArray out;
    ASSERT_TRUE(pumpUntil([&] {
        out += child.readAllStandardOutput();
        return out.contains("pin ") && out.endsWith('\n');
    }));
    const QList<QByteArray> lines = out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    const int port = lines[0].mid(5).toInt();
    ASSERT_GT(port, 0);
    EXPECT_EQ(lines[1].mid(4), QByteArray(testsvc::kServicePin));

    ApiConfig cfg;
    cfg.bases = {QStringLiteral("https://127.0.0.1:%1").arg(port)};
    cfg.pin = QString::fromLatin1(testsvc::kServicePin);
    Api::configure(cfg);
    auto notice = settle(Api::call(QStringLiteral("/api/v1/notice"), false));
    ASSERT_TRUE(notice->value);
    EXPECT_EQ((*notice->value)["text"], "hi");
    auto version = settle(Api::call(QStringLiteral("/api/v1/version"), false));
    EXPECT_EQ(version->error.value_or("<none>"), QString::fromUtf8(kUnrecognisedAnswer));
    // Strict: the configuration endpoint exists but was not declared in the answers file.
    auto strictConfig = settle(Api::call(QStringLiteral("/api/v1/config"), false));
    EXPECT_EQ(strictConfig->error.value_or("<none>"), QStringLiteral("unexpected request GET /api/v1/config"));

    QFile log(state.path() + QStringLiteral("/requests.jsonl"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> logged = log.readAll().trimmed().split('\n');
    ASSERT_EQ(logged.size(), 3);
    EXPECT_EQ(Json::parse(logged[0].toStdString())["path"], "/api/v1/notice");

    Api::configure(ApiConfig{});
    child.kill();
    ASSERT_TRUE(child.waitForFinished(10'000));
    EXPECT_TRUE(QString::fromUtf8(child.readAllStandardError()).contains(QStringLiteral("unexpected request: GET /api/v1/config")));
}

} // namespace
