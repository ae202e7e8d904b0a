#include "core/storage/datafiles.h"
#include "core/platform/paths.h"
#include "core/storage/vault.h"
#include "support/fixtures.h"

#include <QDir>
#include <QFile>

using namespace kestro;
using namespace kestro::test;

namespace {

class VaultTest : public DataDirTest {
protected:
    StubEnv stubs;
};

TEST_F(VaultTest, RoundTripWithFreshNonceAndNameBinding)
{
    const QString a = Vault::encrypt("token", "tök-123");
    const QString b = Vault::encrypt("token", "tök-123");
    EXPECT_TRUE(Vault::isSealed(a));
    EXPECT_NE(a, b);
    EXPECT_EQ(Vault::decrypt("token", a).value_or("?"), "tök-123");
    EXPECT_EQ(Vault::decrypt("token", b).value_or("?"), "tök-123");
    EXPECT_FALSE(Vault::decrypt("devkey", a).has_value()) << "moved to another name must not open";
    EXPECT_EQ(Vault::decrypt("token", Vault::encrypt("token", "")).value_or("?"), "");
}

TEST_F(VaultTest, MalformedTextsDecryptToNothing)
{
    const QString good = Vault::encrypt("token", "x");
    QByteArray raw = QByteArray::fromBase64(good.mid(5).toLatin1());
    raw[raw.size() - 1] = char(raw[raw.size() - 1] ^ 1);
    const QString cases[] = {
        "KSE1:" + QString::fromLatin1(QByteArray(27, 'a').toBase64()), // 27 bytes: too short
        "KSE1:not*base64",
        "KSE1:" + good.mid(5, good.size() - 9), // truncated Base64
        "KSE1:" + QString::fromLatin1(raw.toBase64()), // tag does not verify
        "plain",
    };
    for (const QString &text : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(Vault::decrypt("token", text).has_value());
    }
}

TEST_F(VaultTest, KeyIsProtectedAndTheChildGetsItOnlyThroughKsIn)
{
    Vault::encrypt("token", "t");
    const QByteArray keyFile = get("vault.key");
    EXPECT_TRUE(keyFile.startsWith("dpapi:")) << keyFile.toStdString();
    const auto calls = stubs.calls("powershell");
    ASSERT_EQ(calls.size(), 1u);
    const std::string keyB64 = Vault::key().toBase64().toStdString();
    EXPECT_EQ(calls[0]["env"]["KS_IN"], keyB64);
    for (const auto &arg : calls[0]["argv"])
        EXPECT_EQ(arg.get<std::string>().find(keyB64), std::string::npos) << "key on the command line";
    EXPECT_EQ(calls[0]["argv"][0], "-NoProfile");

    // A new run reads the same key back through the unprotect script.
    const QString sealed = Vault::encrypt("token", "persisted");
    Vault::forget();
    EXPECT_EQ(Vault::decrypt("token", sealed).value_or("?"), "persisted");
    EXPECT_EQ(stubs.calls("powershell").size(), 2u);
}

TEST_F(VaultTest, ShortPlainKeyFileIsReplaced)
{
    put("vault.key", QByteArray(31, 'k').toBase64());
    Vault::encrypt("token", "t");
    EXPECT_TRUE(get("vault.key").startsWith("dpapi:"));
}

TEST_F(VaultTest, PlainKeyOfOlderBuildStillWorks)
{
    const QByteArray key(32, '\x11');
    put("vault.key", key.toBase64());
    EXPECT_EQ(Vault::key(), key);
    EXPECT_EQ(get("vault.key"), key.toBase64()) << "left as it is";
}

struct ProtectionFailure {
    const char *name;
    const char *mode; // "" = program missing
};

class VaultProtectionFailure : public VaultTest, public ::testing::WithParamInterface<ProtectionFailure> {};

// Without data protection the key must never reach the disk in the clear; the vault still works for
// this run.
TEST_P(VaultProtectionFailure, KeyStaysInMemoryOnly)
{
    const auto p = GetParam();
    if (*p.mode)
        stubs.setMode("powershell", p.mode);
    else
        stubs.remove("powershell");
    const QString sealed = Vault::encrypt("token", "secret");
    EXPECT_FALSE(exists("vault.key"));
    EXPECT_EQ(Vault::decrypt("token", sealed).value_or("?"), "secret");
    writeData("token", "secret-2");
    EXPECT_TRUE(get("token").startsWith("KSE1:"));
    EXPECT_EQ(readData("token"), "secret-2");
}

INSTANTIATE_TEST_SUITE_P(Modes, VaultProtectionFailure,
                         ::testing::Values(ProtectionFailure{"exit", "exit:1"}, ProtectionFailure{"missing", ""},
                                           ProtectionFailure{"garbage", "exit:0"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(VaultTest, ProtectedKeyFileIsKeptWhenTheProgramCannotRun)
{
    Vault::encrypt("token", "t");
    const QByteArray keyFile = get("vault.key");
    Vault::forget();
    stubs.remove("powershell");
    Vault::encrypt("token", "t2");
    EXPECT_EQ(get("vault.key"), keyFile) << "a key that may still open later must not be replaced";
}

TEST_F(VaultTest, ProtectedKeyFromAnotherMachineIsReplaced)
{
    const QString sealed = Vault::encrypt("token", "t");
    const QByteArray keyFile = get("vault.key");
    Vault::forget();
    QFile secret(stubs.stateDir() + "/machine-secret");
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("another machine");
    secret.close();
    EXPECT_FALSE(Vault::decrypt("token", sealed).has_value());
    EXPECT_NE(get("vault.key"), keyFile);
    EXPECT_TRUE(get("vault.key").startsWith("dpapi:"));
}

TEST_F(VaultTest, HangingProtectionIsCutOffAndLosesNothing)
{
    Vault::encrypt("token", "t");
    const QByteArray keyFile = get("vault.key");
    Vault::forget();
    stubs.setMode("powershell", "hang");
    const int saved = Vault::childLimitMs;
    Vault::childLimitMs = 300;
    const QString sealed = Vault::encrypt("token", "run-only");
    Vault::childLimitMs = saved;
    EXPECT_EQ(get("vault.key"), keyFile) << "kept for a later run";
    EXPECT_EQ(Vault::decrypt("token", sealed).value_or("?"), "run-only");
}

TEST_F(VaultTest, ReadDataSealsPlainTextOfOlderBuilds)
{
    put("token", "abc\n");
    EXPECT_EQ(readData("token"), "abc");
    EXPECT_TRUE(get("token").startsWith("KSE1:"));
    EXPECT_EQ(readData("token"), "abc");
}

TEST_F(VaultTest, TextUnderAnotherKeyReadsEmptyAndIsKept)
{
    writeData("kestro-template.json", "{\"a\":1}");
    const QByteArray sealed = get("kestro-template.json");
    Vault::forget();
    QFile::remove(file("vault.key"));
    EXPECT_EQ(readData("kestro-template.json"), "");
    EXPECT_EQ(get("kestro-template.json"), sealed);
}

TEST_F(VaultTest, UnwritableFolderStoresNothing)
{
    blockDataDir();
    EXPECT_THROW(Vault::encrypt("token", "x"), std::exception);
    EXPECT_NO_THROW(writeData("token", "x"));
    EXPECT_EQ(readData("token"), "");
}

} // namespace
