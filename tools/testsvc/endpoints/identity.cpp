// Accounts and devices: e-mail and QR enrolment, QR codes, password reset, sign-up with a real
// proof-of-work check, device information.
//
// State (svc.state()):
//   "accounts": {email: {"password", "limit", "devices": [{"address", "name", "type", "model",
//                "public_key", "machine", "app_version", "added_at", "last_login_at", "last_seen",
//                "online", "info": {...}}]}}
//   "tokens": {token: {"email", "address"}}
//   "qr": {code: {"public_key", "device_name", "expires" (ms since the epoch), "approved_by"}}
//   "signup": {"bits", "trial_minutes", "invited_trial_minutes", "invite_on", "challenges": [...],
//              "codes": {email: code}}
//   "resets": {email: code}
#include "endpoints.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>
#include <optional>

namespace kestro::testsvc {

namespace {

// Keeps accounts, devices, tokens and codes in the JSON state and decides who may sign in.
// Enrolment by password and by QR code meet in enrolDevice, which finds or adds the device and
// calls issueToken. A token names an e-mail and a device address; accountOf and deviceOf turn it
// back into entries on later requests, and fail once the device is gone. A QR code goes from
// qr/new through approval to qrEnroll, while sign-up goes from challenge to code to register. The
// helpers create absent containers as they read, so handlers need no set-up.
constexpr qint64 kQrLifeMs = 120'000;

std::string s8(const QString &text)
{
    return text.toStdString();
}

QByteArray randomBytes(int bytes)
{
    QByteArray raw(bytes, '\0');
    for (char &c : raw)
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return raw;
}

// The text is twice as long as the byte count: 16 bytes give 32 characters.
std::string randomHex(int bytes)
{
    return randomBytes(bytes).toHex().toStdString();
}

// Forgiving where value() would throw: a non-object, an absent key and a value that is no string
// all read as "". Callers therefore cannot tell an absent text from an empty one.
std::string textAt(const Json &object, const char *key)
{
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The service's clock as its device entries carry it (ISO 8601, UTC).
std::string nowText()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
}

// A device's public key is an X25519 key: 32 bytes in standard Base64 with its padding.
bool isPublicKey(const QString &text)
{
    const QByteArray ascii = text.toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    // Encoding again and comparing refuses other spellings of the same bytes, such as one without
    // padding. 32 bytes make 44 characters, the last of them "=". Characters outside Latin-1 have
    // become "?" by now, which is no Base64 and fails the decoding.
    return decoded && decoded.decoded.size() == 32 && decoded.decoded.toBase64() == ascii;
}

// The refusal of a request without one of its required form fields, or none.
std::optional<Answer> missingField(const Request &r, std::initializer_list<const char *> required)
{
    // The first absent field in list order is the one named in the refusal.
    for (const char *name : required) {
        if (r.field(QString::fromLatin1(name)).isEmpty())
            return Answer::refuse(QStringLiteral("缺少参数：%1。").arg(QString::fromLatin1(name)));
    }
    // Runs whatever the list holds, so a caller's list should include "public_key"; without it, an
    // absent key would be reported as an invalid one.
    if (!isPublicKey(r.field(QStringLiteral("public_key"))))
        return Answer::refuse(QStringLiteral("设备公钥无效。"));
    return std::nullopt;
}

// A device entry as the service lists it: what a device-full refusal shows of each device.
Json listedDevice(const Json &d)
{
    Json out = Json::object();
    // Absent fields appear as "". The public key and the machine are left out of what the refusal
    // shows.
    for (const char *key : {"address", "name", "type", "model", "app_version", "added_at", "last_login_at", "last_seen"})
        out[key] = textAt(d, key);
    out["online"] = d.value("online", false) == true;
    return out;
}

// Like devicesOf for arrays, this replaces an absent or wrongly typed value in the state and
// returns a reference into it, so writing through the result changes the state.
Json &objectAt(Json &parent, const char *key)
{
    Json &v = parent[key];
    if (!v.is_object())
        v = Json::object();
    return v;
}

Json &accounts(TestService &s)
{
    return objectAt(s.state(), "accounts");
}

Json &devicesOf(Json &account)
{
    Json &d = account["devices"];
    if (!d.is_array())
        d = Json::array();
    return d;
}

// Who holds this public key, "" when nobody.
std::string keyOwner(TestService &s, const std::string &publicKey)
{
    // Walks all accounts and stops at the first device with the key. The password route uses this
    // to keep a device from moving to a second account.
    for (auto &[email, account] : accounts(s).items()) {
        for (const Json &d : devicesOf(account)) {
            if (textAt(d, "public_key") == publicKey)
                return email;
        }
    }
    return {};
}

// Expects that the caller has already checked the password or the approved code. The order is:
// free a place, look for the key, apply the limit, pick an address, refresh the details, issue the
// token.
Answer enrolDevice(const Request &r, TestService &s, const std::string &email, bool qr)
{
    Json &account = accounts(s)[email];
    Json &devices = devicesOf(account);
    const std::string unbind = s8(r.field(QStringLiteral("unbind")));
    // Comes before the limit check, so a full account can swap a device in one request: with 2 of
    // 2 used, the removal leaves 1 and the new one fits. It also comes before any device pointer
    // is taken, as erase shifts the entries. An address that is not listed is ignored.
    if (!unbind.empty()) {
        for (auto it = devices.begin(); it != devices.end(); ++it) {
            if (textAt(*it, "address") == unbind) {
                devices.erase(it);
                break;
            }
        }
    }
    const std::string key = s8(r.field(QStringLiteral("public_key")));
    Json *device = nullptr;
    // A known key means the same device again: it keeps its address and "added_at" and is not held
    // against the limit.
    for (Json &d : devices) {
        if (textAt(d, "public_key") == key)
            device = &d;
    }
    if (!device) {
        const int limit = account.value("limit", 3);
        // With a limit of 2, a second device is added at size 1 and a third refused at size 2. An
        // account without "limit" gets 3.
        if (static_cast<int>(devices.size()) >= limit) {
            Json list = Json::array();
            for (const Json &d : devices)
                list.push_back(listedDevice(d));
            // Built by hand because this refusal carries a code and the device list, from which
            // the client can choose the address to send as "unbind".
            return Answer::json({{"ok", false}, {"code", "device_full"}, {"error", "已达设备数量上限"}, {"devices", list}});
        }
        int n = 2;
        const auto taken = [&](const std::string &a) {
            for (const Json &d : devices) {
                if (textAt(d, "address") == a)
                    return true;
            }
            return false;
        };
        // Takes the lowest free last number from 2 up: with 2 and 4 in use the new device gets 3,
        // so the number of a removed device is used again.
        while (taken("10.66.0." + std::to_string(n)))
            ++n;
        devices.push_back({{"address", "10.66.0." + std::to_string(n)}, {"added_at", nowText()}});
        // Taken after push_back, which may move the whole array and would leave an earlier pointer
        // dangling.
        device = &devices.back();
    }
    Json &d = *device;
    // From here on new and known devices are treated alike, so signing in again refreshes the
    // name, model and app version.
    d["public_key"] = key;
    d["name"] = s8(r.field(QStringLiteral("device_name")));
    d["type"] = s8(r.field(QStringLiteral("device_type")));
    d["model"] = s8(r.field(QStringLiteral("device_model")));
    d["machine"] = s8(r.field(QStringLiteral("machine")));
    d["app_version"] = s8(r.field(QStringLiteral("app_version")));
    d["last_login_at"] = nowText();
    d["last_seen"] = d["last_login_at"];
    const std::string address = d["address"];
    Json answer = {{"ok", true}, {"core_config", s.state().value("template", defaultTemplate())},
                   {"token", issueToken(s, email, address)}, {"address", address}};
    // A device that enrolled by QR code never sent an account name, so the answer tells it which
    // account approved it.
    if (qr)
        answer["username"] = email;
    return Answer::json(answer);
}

// Counts zero bits from the top of the digest: bytes 0x00 0x1F give 8 for the first and 3 for the
// second, 11 in all. The first byte that is not zero ends the count.
int leadingZeros(const QByteArray &digest)
{
    int have = 0;
    for (const char c : digest) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0) {
            have += 8;
            continue;
        }
        for (int bit = 7; bit >= 0 && !((b >> bit) & 1); --bit)
            ++have;
        break;
    }
    return have;
}

// The new device calls this repeatedly: while nobody has approved, it gets "pending" and the code
// stays; after approval the same request enrols it.
Answer qrEnroll(const Request &r, TestService &s, const std::string &code)
{
    Json &codes = objectAt(s.state(), "qr");
    if (!codes.contains(code))
        return Answer::refuse(QStringLiteral("二维码无效，请刷新。"));
    // A copy, so the entry can still be read after the code is erased below.
    const Json entry = codes[code];
    // An entry without "expires" counts as 0 and so as run out, which is also how expireQr takes
    // effect.
    if (entry.value("expires", qint64(0)) <= QDateTime::currentMSecsSinceEpoch()) {
        codes.erase(code);
        return Answer::refuse(QStringLiteral("二维码已失效，请刷新。"));
    }
    // The code works for the key it was made with, so another device that read it cannot enrol
    // with its own key.
    if (textAt(entry, "public_key") != s8(r.field(QStringLiteral("public_key"))))
        return Answer::refuse(QStringLiteral("二维码与设备不符。"));
    const std::string by = textAt(entry, "approved_by");
    if (by.empty())
        return Answer::json({{"ok", true}, {"pending", true}});
    // Used up before enrolment, whatever enrolDevice answers; after a device-full refusal the
    // client needs a new code.
    codes.erase(code);
    return enrolDevice(r, s, by, true);
}

} // namespace

std::string issueToken(TestService &svc, const std::string &email, const std::string &address)
{
    const std::string token = randomHex(16);
    // Both parts are needed later: accountOf finds the account by the e-mail and then looks for a
    // device with the address.
    objectAt(svc.state(), "tokens")[token] = {{"email", email}, {"address", address}};
    return token;
}

QString signInDevice(TestService &svc, const QString &email)
{
    Json &account = accounts(svc)[s8(email)];
    Json &devices = devicesOf(account);
    // A different range from the one enrolDevice hands out, so the two ways of adding a device do
    // not clash.
    const std::string address = "10.66.1." + std::to_string(devices.size() + 1);
    const std::string now = nowText();
    // Adds the entry directly, without the device limit or the key checks. The random key has the
    // form isPublicKey accepts.
    devices.push_back({{"address", address}, {"name", "WIN-TEST"}, {"type", "windows"}, {"model", "Test PC"},
                       {"app_version", "61"}, {"public_key", randomBytes(32).toBase64().toStdString()},
                       {"added_at", now}, {"last_login_at", now}, {"last_seen", now}, {"online", true}});
    return QString::fromStdString(issueToken(svc, s8(email), address));
}

Json *accountOf(const Request &r, TestService &s)
{
    if (!r.hasBearer())
        return nullptr;
    const Json &tokens = objectAt(s.state(), "tokens");
    const auto it = tokens.find(s8(r.bearer()));
    if (it == tokens.end())
        return nullptr;
    Json &all = accounts(s);
    const std::string email = textAt(*it, "email");
    // Tested before operator[], which would otherwise bring a deleted account back as an empty
    // entry.
    if (!all.contains(email))
        return nullptr;
    // A token dies with its device (unbound to make room for another).
    Json &account = all[email];
    for (const Json &d : devicesOf(account)) {
        if (textAt(d, "address") == textAt(*it, "address"))
            return &account;
    }
    return nullptr;
}

Json *deviceOf(const Request &r, TestService &s)
{
    Json *account = accountOf(r, s);
    if (!account)
        return nullptr;
    // accountOf has just found this token, so operator[] reads an existing entry and adds none.
    const std::string address = textAt(s.state()["tokens"][s8(r.bearer())], "address");
    for (Json &d : devicesOf(*account)) {
        if (textAt(d, "address") == address)
            return &d;
    }
    return nullptr;
}

void approveQr(TestService &svc, const QString &code, const QString &email)
{
    // Creates an entry when the code is unknown; the approve route therefore checks the code
    // before it calls this.
    objectAt(svc.state(), "qr")[s8(code)]["approved_by"] = s8(email);
}

void expireQr(TestService &svc, const QString &code)
{
    objectAt(svc.state(), "qr")[s8(code)]["expires"] = 0;
}

void addIdentityEndpoints(TestService &svc)
{
    Json &st = svc.state();
    // Seeds only what is absent, so state prepared by a test before this call is kept.
    if (!st.contains("accounts"))
        st["accounts"] = {{s8(QString::fromLatin1(kTestUser)),
                           {{"password", kTestPassword}, {"limit", 2}, {"devices", Json::array()}}}};
    // 8 bits mean that about one nonce in 256 passes, quick enough for tests. The trials are in
    // minutes: 4320 are 3 days, 10080 are 7.
    if (!st.contains("signup"))
        st["signup"] = {{"bits", 8}, {"trial_minutes", 4320}, {"invited_trial_minutes", 10080}, {"invite_on", true}};

    svc.route(QStringLiteral("POST /api/v1/enroll"), [](const Request &r, TestService &s) {
        const QString qr = r.field(QStringLiteral("qr_code"));
        // Decided first, because a QR request carries no username or password and would fail the
        // longer list below.
        if (!qr.isEmpty()) {
            if (auto refused = missingField(r, {"device_name", "device_type", "public_key", "app_version", "proto", "neutral"}))
                return *refused;
            return qrEnroll(r, s, s8(qr));
        }
        if (auto refused = missingField(r, {"username", "password", "device_name", "device_type", "public_key",
                                            "app_version", "channel", "proto", "neutral"}))
            return *refused;
        const std::string email = s8(r.field(QStringLiteral("username")).trimmed());
        Json &all = accounts(s);
        // An unknown account and a wrong password get the same answer. Testing contains first
        // keeps operator[] from adding the unknown name.
        if (!all.contains(email) || textAt(all[email], "password") != s8(r.field(QStringLiteral("password"))))
            return Answer::refuse(QStringLiteral("账号或密码错误。"));
        const std::string owner = keyOwner(s, s8(r.field(QStringLiteral("public_key"))));
        // A key already held by this same account passes, and enrolDevice then reuses its entry.
        if (!owner.empty() && owner != email)
            return Answer::refuse(QStringLiteral("此设备已绑定到其他用户。"));
        return enrolDevice(r, s, email, false);
    });

    svc.route(QStringLiteral("POST /api/v1/qr/new"), [](const Request &r, TestService &s) {
        if (auto refused = missingField(r, {"public_key", "device_name", "device_type"}))
            return *refused;
        const std::string key = s8(r.field(QStringLiteral("public_key")));
        const std::string code = "KQR" + randomHex(8);
        // No "approved_by" yet, which qrEnroll reads as pending. The lifetime of 120,000 ms gives
        // two minutes for scanning and approval.
        objectAt(s.state(), "qr")[code] = {{"public_key", key},
                                           {"device_name", s8(r.field(QStringLiteral("device_name")))},
                                           {"device_type", s8(r.field(QStringLiteral("device_type")))},
                                           {"expires", QDateTime::currentMSecsSinceEpoch() + kQrLifeMs}};
        return Answer::ok({{"code", code}});
    });

    // What a signed-in device asks about a code it scanned, and its approval.
    svc.route(QStringLiteral("POST /api/v1/qr/info"), [](const Request &r, TestService &s) {
        if (!accountOf(r, s))
            return Answer::refuse(QStringLiteral("请重新登录。"));
        const Json &codes = objectAt(s.state(), "qr");
        const auto it = codes.find(s8(r.field(QStringLiteral("code"))));
        // Unknown and expired codes get one answer. An expired one is merely refused here;
        // qrEnroll is what erases it.
        if (it == codes.end() || it->value("expires", qint64(0)) <= QDateTime::currentMSecsSinceEpoch())
            return Answer::refuse(QStringLiteral("二维码已失效，请刷新。"));
        return Answer::ok({{"device_name", textAt(*it, "device_name")}, {"device_type", textAt(*it, "device_type")}});
    });

    svc.route(QStringLiteral("POST /api/v1/qr/approve"), [](const Request &r, TestService &s) {
        if (!accountOf(r, s))
            return Answer::refuse(QStringLiteral("请重新登录。"));
        const QString code = r.field(QStringLiteral("code"));
        const Json &codes = objectAt(s.state(), "qr");
        const auto it = codes.find(s8(code));
        if (it == codes.end() || it->value("expires", qint64(0)) <= QDateTime::currentMSecsSinceEpoch())
            return Answer::refuse(QStringLiteral("二维码已失效，请刷新。"));
        // The approver's e-mail comes from its token, not from the form, so a device can approve
        // for its own account only.
        const std::string email = textAt(s.state()["tokens"][s8(r.bearer())], "email");
        approveQr(s, code, QString::fromStdString(email));
        return Answer::ok();
    });

    svc.route(QStringLiteral("POST /api/v1/reset/code"), [](const Request &r, TestService &s) {
        const std::string email = s8(r.field(QStringLiteral("email")));
        if (!accounts(s).contains(email))
            return Answer::refuse(QStringLiteral("该邮箱尚未注册。"));
        // Asking again simply overwrites the entry, so an address has at most one reset waiting.
        objectAt(s.state(), "resets")[email] = kResetCode;
        return Answer::ok({{"message", "验证码已发送，请查收邮件。"}});
    });

    svc.route(QStringLiteral("POST /api/v1/reset/confirm"), [](const Request &r, TestService &s) {
        const std::string email = s8(r.field(QStringLiteral("email")));
        Json &resets = objectAt(s.state(), "resets");
        if (!accounts(s).contains(email) || textAt(resets, email.c_str()) != s8(r.field(QStringLiteral("code"))))
            return Answer::refuse(QStringLiteral("验证码错误。"));
        accounts(s)[email]["password"] = s8(r.field(QStringLiteral("password")));
        // The mailed code is dropped once used; using it again takes another reset/code request.
        resets.erase(email);
        return Answer::ok();
    });

    svc.route(QStringLiteral("POST /api/v1/signup/challenge"), [](const Request &, TestService &s) {
        Json &su = objectAt(s.state(), "signup");
        const std::string challenge = randomHex(16);
        if (!su["challenges"].is_array())
            su["challenges"] = Json::array();
        // Several challenges may be open at once, so one sign-up does not cancel another that is
        // still computing.
        su["challenges"].push_back(challenge);
        return Answer::ok({{"challenge", challenge}, {"bits", su.value("bits", 8)},
                           {"trial_minutes", su.value("trial_minutes", 4320)},
                           {"invited_trial_minutes", su.value("invited_trial_minutes", 10080)},
                           {"invite_on", su.value("invite_on", true)}});
    });

    svc.route(QStringLiteral("POST /api/v1/signup/code"), [](const Request &r, TestService &s) {
        Json &su = objectAt(s.state(), "signup");
        const QString challenge = r.field(QStringLiteral("challenge"));
        Json &open = su["challenges"];
        if (!open.is_array())
            open = Json::array();
        // The iterator is kept for the erase further down, so nothing in between may change the
        // list.
        const auto it = std::find(open.begin(), open.end(), Json(s8(challenge)));
        if (it == open.end())
            return Answer::refuse(QStringLiteral("验证已过期，请重试。"));
        const QString nonce = r.field(QStringLiteral("nonce"));
        bool decimal = !nonce.isEmpty();
        // isDigit alone also accepts digits of other scripts; the bound of 128 leaves just 0 to 9.
        for (const QChar c : nonce)
            decimal = decimal && c.isDigit() && c.unicode() < 128;
        // Hashes the text "challenge:nonce", with the challenge as its hex characters and not as
        // the bytes they stand for. A client has to build the same string.
        const QByteArray digest = QCryptographicHash::hash((challenge + QLatin1Char(':') + nonce).toUtf8(),
                                                           QCryptographicHash::Sha256);
        // A failed attempt leaves the challenge open, so the client may try again with another
        // nonce. At 8 bits the digest must begin with a zero byte.
        if (!decimal || leadingZeros(digest) < su.value("bits", 8))
            return Answer::refuse(QStringLiteral("人机验证未通过。"));
        open.erase(it); // a challenge serves once
        const std::string email = s8(r.field(QStringLiteral("email")));
        // Tested after the challenge is spent, so this refusal costs the client its proof of work.
        if (accounts(s).contains(email))
            return Answer::refuse(QStringLiteral("该邮箱已注册。"));
        objectAt(su, "codes")[email] = kSignupCode;
        return Answer::ok({{"message", "验证码已发送到邮箱。"}});
    });

    svc.route(QStringLiteral("POST /api/v1/signup/register"), [](const Request &r, TestService &s) {
        Json &su = objectAt(s.state(), "signup");
        Json &codes = objectAt(su, "codes");
        const std::string email = s8(r.field(QStringLiteral("email")));
        if (textAt(codes, email.c_str()) != s8(r.field(QStringLiteral("code"))) || email.empty())
            return Answer::refuse(QStringLiteral("验证码错误。"));
        if (r.field(QStringLiteral("password")).isEmpty())
            return Answer::refuse(QStringLiteral("请设置密码。"));
        // Erased after the checks, so a request refused for its empty password can be repeated
        // with the same code.
        codes.erase(email);
        const bool invited = !r.field(QStringLiteral("invite_code")).isEmpty();
        // Any invite code, whatever its text, selects the longer trial. 4320 minutes times 60,000
        // is 259,200,000 ms, added to the current time below. A setting that is absent counts as
        // 0, and the account then gets no "expires_ms".
        const qint64 trial = su.value(invited ? "invited_trial_minutes" : "trial_minutes", qint64(0));
        Json account = {{"password", s8(r.field(QStringLiteral("password")))}, {"limit", 2}, {"devices", Json::array()}};
        // The free trial is membership time like any bought.
        if (trial > 0)
            account["expires_ms"] = QDateTime::currentMSecsSinceEpoch() + trial * 60'000;
        accounts(s)[email] = account;
        return Answer::ok({{"trial_minutes", trial}});
    });

    svc.route(QStringLiteral("POST /api/v1/device/info"), [](const Request &r, TestService &s) {
        Json *device = deviceOf(r, s);
        if (!device)
            return Answer::refuse(QStringLiteral("请重新登录。"));
        // Merges field by field: keys sent before but not now keep their values. The account
        // listing takes "device_model" from here.
        for (const auto &[k, v] : r.form())
            (*device)["info"][s8(k)] = s8(v);
        return Answer::ok();
    });
}

} // namespace kestro::testsvc
