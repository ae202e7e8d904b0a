// The test service itself: its committed pins, and its start as a child process from the command line.
#include "core/service/remote.h"
#include "endpoints/endpoints.h"
#include "outcome.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTemporaryDir>
#include <regex>

using namespace kestro;
using namespace kestro::test;

namespace {

// Tests the service from the inside out: its constants and query decoding, then its HTTP handling
// with raw bytes over TLS, then the built program as a child process, and last its rules for
// enrolment and sign-up. The raw tests go around the client because the client would not send such
// broken requests. The process tests read the port and pin from the child's output, point the
// client at them with Api::configure, and set the configuration back before they kill the child.
// The identity tests send forms through the client and compare the answers with the service's own
// state.
TEST(TestServiceTest, CommittedPinsMatchTheCertificates)
{
    // The pins are constants beside the certificate files, so exchanging a certificate without its
    // pin shows here by name and not as failed connections elsewhere.
    for (auto [stem, pin] : {std::pair{"service", testsvc::kServicePin}, std::pair{"stranger", testsvc::kStrangerPin}}) {
        QFile f(testsvc::certDir() + QStringLiteral("/%1-test-only.pem").arg(QLatin1String(stem)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << stem;
        const QSslCertificate cert(&f, QSsl::Pem);
        ASSERT_FALSE(cert.isNull()) << stem;
        // The fingerprint is taken over the DER bytes, not over the text of the PEM file.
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
    // The order of decoding matters: "+" has to become a blank before "%2B" becomes a plus. The
    // other way round "a%2Bb" would end as "a b". An item that is not in the query reads as empty
    // text.
    for (const Case c : {Case{"node=a+b", "a b"}, Case{"node=a%2Bb", "a+b"}, Case{"x=1&node=%E6%B4%9B+2%2B", "洛 2+"},
                         Case{"node=a%20b", "a b"}, Case{"other=1", ""}}) {
        testsvc::Request r;
        r.query = QString::fromUtf8(c.query);
        EXPECT_EQ(r.queryItem(QStringLiteral("node")), QString::fromUtf8(c.node)) << c.query;
    }
}

// Raw bytes to the service over TLS; what came back until it closed the connection, the answer
// ended with until, or the wait ran out (the service must answer at once).
QByteArray exchange(quint16 port, const QByteArray &bytes, const QByteArray &until = {})
{
    QSslSocket socket;
    // The certificate is not checked, as these tests are about the bytes; the pins have their own
    // test.
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    // A text no HTTP answer starts with, so that the caller's failure message shows where it went
    // wrong.
    if (!pumpUntil([&] { return socket.isEncrypted(); }, 10'000))
        return "<no TLS>";
    // in pieces, as a slow client sends them
    for (qsizetype at = 0; at < bytes.size(); at += 256 * 1024) {
        socket.write(bytes.mid(at, 256 * 1024));
        // Each piece has to leave before the next is written. A service that has already refused
        // and closed the connection ends the wait as well.
        pumpUntil([&] { return socket.bytesToWrite() == 0 || socket.state() != QAbstractSocket::ConnectedState; }, 10'000);
    }
    QByteArray got;
    pumpUntil([&] {
        got += socket.readAll();
        // Without until, only the closing of the connection or the ten seconds end the wait, so a
        // caller that expects an open connection should pass the answer's end.
        return socket.state() != QAbstractSocket::ConnectedState || (!until.isEmpty() && got.endsWith(until));
    }, 10'000);
    // Adds what arrived after the last look at the socket.
    return got + socket.readAll();
}

TEST(TestServiceTest, BadRequestsGetA400AndTheServiceStaysUp)
{
    testsvc::TestService svc;
    ASSERT_TRUE(svc.start());
    // Sends the body back, so the good request after each bad one shows that its body was read
    // correctly.
    svc.answer(QStringLiteral("POST /echo"), [](const testsvc::Request &r, testsvc::TestService &) {
        return testsvc::Answer::text(r.body);
    });
    // The twenty digits do not fit into 64 bits. The length over the limit comes with three bytes
    // of body, so it has to be refused from the head alone. The head without end never gets its
    // blank line, so its size must be enough to refuse it.
    struct Case {
        const char *what;
        QByteArray request;
    } cases[] = {
        {"a negative length", "POST /echo HTTP/1.1\r\nContent-Length: -5\r\n\r\nabc"},
        {"a huge length", "POST /echo HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\nabc"},
        {"a length over the limit", "POST /echo HTTP/1.1\r\nContent-Length: " +
                                        QByteArray::number(testsvc::TestService::kMaxBodyBytes + 1) + "\r\n\r\nabc"},
        {"a length that is not a number", "POST /echo HTTP/1.1\r\nContent-Length: 3x\r\n\r\nabc"},
        {"two different lengths", "POST /echo HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd"},
        {"a head without end", "GET /echo HTTP/1.1\r\nX-Pad: " + QByteArray(testsvc::TestService::kMaxHeadBytes + 10, 'x')},
        {"a head over the limit", "GET /echo HTTP/1.1\r\nX-Pad: " + QByteArray(testsvc::TestService::kMaxHeadBytes + 10, 'x') +
                                      "\r\n\r\n"},
        {"no request line", "\r\n\r\n"},
        {"a chunked body", "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // No until here: a refusal is expected to close the connection, which ends the wait.
        const QByteArray answer = exchange(svc.port(), c.request);
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 400 ")) << answer.left(200).toStdString();
        // still serving
        EXPECT_TRUE(exchange(svc.port(), "POST /echo HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi", "\r\n\r\nhi").endsWith("\r\n\r\nhi"));
    }
    // One good request per case went to this path. A bad one that reached the log would raise the
    // number.
    EXPECT_EQ(svc.count(QStringLiteral("POST /echo")), static_cast<int>(std::size(cases))) << "bad requests are not logged";
}

// Nested far deeper than any stack takes when the value is copied.
const QByteArray kDeep = QByteArray(1'000'000, '[') + QByteArray(1'000'000, ']');

// A file with one wrong entry is refused as a whole and with a reason. The misspelt "jsn" must be
// reported too, or a typing slip would quietly give an answer without its body.
TEST(TestServiceTest, AnswersFileEntriesOfTheWrongShapeAreRefused)
{
    struct Case {
        const char *what;
        QByteArray file;
        bool loads;
    } cases[] = {
        {"a flag that is not true or false", R"({"GET /a": {"hang": "yes"}})", false},
        {"a status that is text", R"({"GET /a": {"status": "500"}})", false},
        {"a status out of range", R"({"GET /a": {"status": 99999}})", false},
        {"a negative delay", R"({"GET /a": {"delay_ms": -1}})", false},
        {"a body that is not text", R"({"GET /a": {"body": 5}})", false},
        {"an unknown member", R"({"GET /a": {"jsn": {}}})", false},
        {"an entry that is not an object", R"({"GET /a": 5})", false},
        {"not an object", R"([1])", false},
        {"an answer nested a million levels", R"({"GET /a": {"json": )" + kDeep + "}}", false},
        {"good entries", R"({"GET /a": {"status": 503, "body": "x", "delay_ms": 5}, "GET /b": {"hang": true}})", true},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile f(dir.path() + "/answers.json");
        // The cases share one file name; truncating keeps the rest of a longer file from following
        // a shorter one.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.file);
        f.close();
        testsvc::TestService svc;
        QString why;
        EXPECT_EQ(svc.loadAnswers(f.fileName(), &why), c.loads);
        // The reason is there exactly when the file is refused, so a good file must leave it
        // empty.
        EXPECT_EQ(why.isEmpty(), c.loads) << why.toStdString();
    }
}

// The head promises the whole body, half of it follows and the connection stays open, which is how
// a transfer that gets stuck looks to a client.
TEST(TestServiceTest, AStalledAnswerSendsItsHeadAndHalfItsBody)
{
    testsvc::TestService svc;
    ASSERT_TRUE(svc.start());
    const auto stalled = testsvc::Answer::fromJson(Json{{"stall", true}, {"json", {{"ok", true}, {"text", "0123456789"}}}});
    ASSERT_TRUE(stalled);
    svc.answer(QStringLiteral("GET /slow"), *stalled);
    QSslSocket socket;
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), svc.port());
    ASSERT_TRUE(pumpUntil([&] { return socket.isEncrypted(); }));
    socket.write("GET /slow HTTP/1.1\r\n\r\n");
    QByteArray got;
    // hanging() tells that the service is holding the answer back, the blank line that its head
    // has arrived.
    ASSERT_TRUE(pumpUntil([&] {
        got += socket.readAll();
        return svc.hanging() == 1 && got.contains("\r\n\r\n");
    }));
    // The text is 31 bytes long, so the head says 31 and the body stops after 15, at
    // {"ok":true,"tex
    const QByteArray full = QByteArray::fromStdString(Json{{"ok", true}, {"text", "0123456789"}}.dump());
    EXPECT_TRUE(got.contains("Content-Length: " + QByteArray::number(full.size()) + "\r\n"));
    // Starting the comparison at the blank line shows that just this half came, with nothing
    // before it.
    EXPECT_TRUE(got.endsWith("\r\n\r\n" + full.left(full.size() / 2))) << got.toStdString();
}

// There is no svc object to look into here: the tests see the child's output, its answers and the
// files it reads and writes.
class TestServiceProcessTest : public DataDirTest {
protected:
    // Starts the service program with these arguments; its port, or 0 when it did not come up.
    int startChild(QProcess &child, const QStringList &args)
    {
        // Port 0 lets the system pick a free port, so runs side by side do not collide; the real
        // one is read from the output.
        child.start(QStringLiteral(KS_ARTIFACTS "/kestro-testsvc"), QStringList{QStringLiteral("--port"), QStringLiteral("0")} + args);
        if (!child.waitForStarted(10'000))
            return 0;
        QByteArray out;
        if (!pumpUntil([&] {
                out += child.readAllStandardOutput();
                return out.contains("pin ") && out.endsWith('\n');
            }))
            return 0;
        const QList<QByteArray> lines = out.trimmed().split('\n');
        // Output of any other form counts as not started: two lines, the second "pin " followed by
        // the committed pin.
        if (lines.size() != 2 || lines[1].mid(4) != QByteArray(testsvc::kServicePin))
            return 0;
        // Drops "port " in front of the number, so "port 50123" gives 50123.
        return lines[0].mid(5).toInt();
    }
};

TEST_F(TestServiceProcessTest, ServesAFullConfigurationWithTheRuleSetsItNames)
{
    QProcess child;
    const int port = startChild(child, {});
    ASSERT_GT(port, 0);
    ApiConfig cfg;
    cfg.bases = {QStringLiteral("https://127.0.0.1:%1").arg(port)};
    cfg.pin = QString::fromLatin1(testsvc::kServicePin);
    Api::configure(cfg);

    // Asked without a token, as no device has signed in.
    auto fetched = settle(Api::call(QStringLiteral("/api/v1/config"), false));
    ASSERT_TRUE(fetched->value) << fetched->error.value_or("").toStdString();
    const Json config = *fetched->value;
    EXPECT_TRUE(std::regex_match(config.value("rev", ""), std::regex("^[0-9a-f]{12}$")));
    // Only the type is checked, so a flag's default can change without breaking this test.
    for (const char *flag : {"show_remaining", "prefer_fast_line", "fake_ip", "fake_ip_smart", "client_probe", "config_rev",
                             "connect_after_login"})
        EXPECT_TRUE(config["flags"][flag].is_boolean()) << flag;
    // The configuration has to name the service's own address, and the port in it is not known
    // before the start.
    EXPECT_EQ(config["entrances"], Json::array({cfg.bases[0].toStdString()}));
    ASSERT_EQ(config["pins"].size(), 1u);
    // Compared in upper case, as the configuration may write the digits in lower case.
    EXPECT_EQ(QString::fromStdString(config["pins"][0].get<std::string>()).toUpper(), QString::fromLatin1(testsvc::kServicePin));

    // The two rule sets the core ships with, served under their names with their digests; the
    // client's own download puts them into the data folder.
    QStringList names;
    for (const Json &entry : config["rules"]) {
        const QString name = QString::fromStdString(entry["name"].get<std::string>());
        names << name;
        auto bytes = settle(Api::download(QStringLiteral("/api/v1/rules/") + name));
        ASSERT_TRUE(bytes->value) << name.toStdString();
        // The digest proves that name and bytes belong together, but it would also match a wrong
        // file listed with its own digest; the leading "SRS" checked below rules out other kinds
        // of file.
        EXPECT_EQ(QCryptographicHash::hash(*bytes->value, QCryptographicHash::Sha256).toHex().toStdString(),
                  entry["sha256"].get<std::string>());
        EXPECT_TRUE(bytes->value->startsWith("SRS")) << name.toStdString();
    }
    EXPECT_EQ(names, (QStringList{"geosite-cn.srs", "geoip-cn.srs"}));
    run(fetchRemoteConfig());
    // The rule sets may arrive after the configuration, so the test waits for both files instead
    // of looking once.
    ASSERT_TRUE(pumpUntil([&] { return exists("rules/geosite-cn.srs") && exists("rules/geoip-cn.srs"); }));

    Api::configure(ApiConfig{});
    child.kill();
    ASSERT_TRUE(child.waitForFinished(10'000));
}

// A state or answers file nested too deeply stops the start with a message.
TEST_F(TestServiceProcessTest, RefusesADeeplyNestedFile)
{
    struct Case {
        const char *file;
        QStringList args;
        const char *message;
    } cases[] = {
        {"config.json", {}, "config.json: nested deeper than"},
        {"answers.json", {QStringLiteral("--answers")}, "cannot use the answers file: nested deeper than"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        QTemporaryDir state;
        QFile f(state.path() + "/" + c.file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The nesting is properly closed, so the file is valid JSON and its depth is the one thing
        // to refuse it for.
        f.write(R"({"a": )" + kDeep + "}");
        f.close();
        QStringList args = {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--state"), state.path()};
        if (!c.args.isEmpty())
            args << c.args << f.fileName();
        QProcess child;
        child.start(QStringLiteral(KS_ARTIFACTS "/kestro-testsvc"), args);
        // The program has to end by itself; one that started to serve would still be running after
        // ten seconds.
        ASSERT_TRUE(child.waitForFinished(10'000));
        // Running out of stack would end the program as a crash. A normal exit with code 1 shows
        // that the depth was noticed in time.
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 1);
        const QByteArray err = child.readAllStandardError();
        EXPECT_TRUE(err.contains(c.message)) << err.toStdString();
    }
}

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
    // A configuration in the state folder does not count as a declared answer: the strict check
    // further down still refuses the request for it.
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
    // Read while the child is still running, so a line has to be in the file soon after its
    // request and not at the end of the program.
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> logged = log.readAll().trimmed().split('\n');
    // One line for each of the three requests, the refused one included.
    ASSERT_EQ(logged.size(), 3);
    EXPECT_EQ(Json::parse(logged[0].toStdString())["path"], "/api/v1/notice");

    Api::configure(ApiConfig{});
    child.kill();
    ASSERT_TRUE(child.waitForFinished(10'000));
    // The refusal is also written to the error output, which is complete once the child has
    // finished.
    EXPECT_TRUE(QString::fromUtf8(child.readAllStandardError()).contains(QStringLiteral("unexpected request: GET /api/v1/config")));
}

// What the service refuses at enrolment and sign-up, as the real one does, and what it lists of
// the devices of a full account.
class TestServiceIdentityTest : public ServiceTest {
protected:
    // Another fill character makes another device's key; another number of bytes makes a key of
    // the wrong length.
    static QString keyOf(char fill, int bytes = 32) { return QString::fromLatin1(QByteArray(bytes, fill).toBase64()); }
    // A complete form that the service accepts, so a refusal in a test comes from the one field
    // changed in it.
    static Form enrolment(const QString &key)
    {
        return {{"username", testsvc::kTestUser}, {"password", testsvc::kTestPassword}, {"device_name", "WIN-A"},
                {"device_type", "windows"}, {"public_key", key}, {"machine", "ab12"}, {"device_model", "PC · Windows 11"},
                {"app_version", "61"}, {"channel", "direct"}, {"proto", "2"}, {"neutral", "1"}};
    }
    static Form without(Form form, const QString &field)
    {
        std::erase_if(form, [&](const auto &kv) { return kv.first == field; });
        return form;
    }
    // Replaces the value of a field the form already has; a field that is missing is not added.
    static Form with(Form form, const QString &field, const QString &value)
    {
        for (auto &[k, v] : form) {
            if (k == field)
                v = value;
        }
        return form;
    }
    Json post(const QString &path, const Form &form)
    {
        // Sent without a token, as enrolment, QR codes and sign-up come before a device has one.
        auto answer = settle(Api::raw(path, {.auth = false, .post = form}));
        EXPECT_TRUE(answer->value) << path.toStdString();
        return answer->value.value_or(Json());
    }
};

TEST_F(TestServiceIdentityTest, EnrolmentsWithoutTheirFieldsOrWithABadKeyAreRefused)
{
    const QString good = keyOf('k');
    const QString qrKey = keyOf('q');
    const Json qr = post("/api/v1/qr/new", {{"public_key", qrKey}, {"device_name", "WIN-Q"}, {"device_type", "windows"}});
    ASSERT_EQ(qr.value("ok", false), true);
    const QString code = QString::fromStdString(qr.value("code", ""));
    // Uses the key the code was requested with, so the changed field is the one reason to refuse
    // it.
    const Form qrEnrolment{{"qr_code", code}, {"device_name", "WIN-Q"}, {"device_type", "windows"}, {"public_key", qrKey},
                           {"app_version", "61"}, {"proto", "2"}, {"neutral", "1"}};
    struct Case {
        const char *what;
        const char *path;
        Form form;
    };
    // Keys of 31, 32 and 33 bytes are all 44 characters in base64, so the length of the text
    // cannot tell them apart and the service has to decode them. Bytes of 0xff give "_" in the URL
    // alphabet where the standard one has "/".
    const Case refused[] = {
        {"no user name", "/api/v1/enroll", without(enrolment(good), "username")},
        {"an empty password", "/api/v1/enroll", with(enrolment(good), "password", "")},
        {"no device name", "/api/v1/enroll", without(enrolment(good), "device_name")},
        {"no device type", "/api/v1/enroll", without(enrolment(good), "device_type")},
        {"no public key", "/api/v1/enroll", without(enrolment(good), "public_key")},
        {"no app version", "/api/v1/enroll", without(enrolment(good), "app_version")},
        {"no channel", "/api/v1/enroll", without(enrolment(good), "channel")},
        {"no proto", "/api/v1/enroll", without(enrolment(good), "proto")},
        {"no neutral", "/api/v1/enroll", without(enrolment(good), "neutral")},
        {"a key of 31 bytes", "/api/v1/enroll", with(enrolment(good), "public_key", keyOf('k', 31))},
        {"a key of 33 bytes", "/api/v1/enroll", with(enrolment(good), "public_key", keyOf('k', 33))},
        {"a key without its padding", "/api/v1/enroll", with(enrolment(good), "public_key", good.chopped(1))},
        {"a key in hexadecimal", "/api/v1/enroll",
         with(enrolment(good), "public_key", QString::fromLatin1(QByteArray(32, 'k').toHex()))},
        {"a key in the URL alphabet", "/api/v1/enroll",
         with(enrolment(good), "public_key", QString::fromLatin1(QByteArray(32, '\xff').toBase64(QByteArray::Base64UrlEncoding)))},
        {"a key with a blank after it", "/api/v1/enroll", with(enrolment(good), "public_key", good + " ")},
        {"a QR code for a key that is not one", "/api/v1/qr/new",
         {{"public_key", "AAAA"}, {"device_name", "WIN-Q"}, {"device_type", "windows"}}},
        {"a QR code without a device name", "/api/v1/qr/new", {{"public_key", qrKey}, {"device_type", "windows"}}},
        {"a QR enrolment without a device type", "/api/v1/enroll", without(qrEnrolment, "device_type")},
        {"a QR enrolment without proto", "/api/v1/enroll", without(qrEnrolment, "proto")},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.what);
        const Json answer = post(QString::fromLatin1(c.path), c.form);
        // An answer without "ok" counts as taken and fails; a refusal also has to carry a text.
        EXPECT_EQ(answer.value("ok", true), false) << answer.dump();
        EXPECT_FALSE(answer.value("error", "").empty()) << answer.dump();
    }
    // Looked at before the good enrolments below, which do add devices.
    EXPECT_TRUE(svc.state()["accounts"][testsvc::kTestUser]["devices"].empty()) << "nothing was enrolled";

    // The same forms with every field in place are taken.
    EXPECT_EQ(post("/api/v1/enroll", enrolment(good)).value("ok", false), true);
    // A key of its own makes this a second device beside the one just enrolled.
    EXPECT_EQ(post("/api/v1/enroll", without(without(enrolment(keyOf('m')), "machine"), "device_model")).value("ok", false), true)
        << "the machine id and the model are optional";
    testsvc::approveQr(svc, code, QString::fromLatin1(testsvc::kTestUser));
    // Two devices are enrolled by now, and a third would be refused as device_full without a
    // higher limit.
    svc.state()["accounts"][testsvc::kTestUser]["limit"] = 3;
    EXPECT_EQ(post("/api/v1/enroll", qrEnrolment).value("ok", false), true);
}

TEST_F(TestServiceIdentityTest, SignUpWithAnEmptyPasswordIsRefusedAndTheCodeStaysGood)
{
    svc.state()["signup"]["codes"]["new@example.com"] = testsvc::kSignupCode;
    const Form form{{"email", "new@example.com"}, {"code", testsvc::kSignupCode}, {"password", ""}};
    const Json empty = post("/api/v1/signup/register", form);
    EXPECT_EQ(empty.value("ok", true), false) << empty.dump();
    // The refusal must not leave an account behind, or the second try would meet its own address
    // as taken.
    EXPECT_FALSE(svc.state()["accounts"].contains("new@example.com"));
    // The same code again: the refused try must not have used it up. The blank in front of the
    // password has to be kept, since trimming would change what the user typed.
    const Json taken = post("/api/v1/signup/register", with(form, "password", " x"));
    EXPECT_EQ(taken.value("ok", false), true) << taken.dump();
    EXPECT_EQ(svc.state()["accounts"]["new@example.com"]["password"], " x");
}

TEST_F(TestServiceIdentityTest, AFullAccountListsItsDevicesWithEveryField)
{
    ASSERT_EQ(post("/api/v1/enroll", enrolment(keyOf('a'))).value("ok", false), true);
    ASSERT_EQ(post("/api/v1/enroll", with(enrolment(keyOf('b')), "device_name", "WIN-B")).value("ok", false), true);
    // A third key on an account that takes two devices. The refusal brings the list along, so the
    // user can see which devices fill the account.
    const Json full = post("/api/v1/enroll", enrolment(keyOf('c')));
    EXPECT_EQ(full.value("code", ""), "device_full");
    ASSERT_EQ(full["devices"].size(), 2u) << full.dump();
    // The second device enrolled stands second in the list, and its own name shows that the
    // entries are not mixed up.
    const Json &second = full["devices"][1];
    EXPECT_EQ(second["address"], "10.66.0.3");
    EXPECT_EQ(second["name"], "WIN-B");
    EXPECT_EQ(second["type"], "windows");
    EXPECT_EQ(second["model"], "PC · Windows 11");
    EXPECT_EQ(second["app_version"], "61");
    // A missing time becomes empty text, which is no valid date, so it fails here by name.
    for (const char *time : {"added_at", "last_login_at", "last_seen"})
        EXPECT_TRUE(QDateTime::fromString(QString::fromStdString(second.value(time, "")), Qt::ISODate).isValid()) << time;
    EXPECT_TRUE(second["online"].is_boolean());
    EXPECT_FALSE(second.contains("public_key")) << "keys are not shown to other devices";
}

} // namespace
