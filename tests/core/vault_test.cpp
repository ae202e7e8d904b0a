#include "core/storage/datafiles.h"
#include "core/platform/paths.h"
#include "core/storage/vault.h"
#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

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
    // Protected, then opened once more to prove the protected form gives the key back.
    const auto calls = stubs.calls("powershell");
    ASSERT_EQ(calls.size(), 2u);
    const std::string keyB64 = Vault::key().toBase64().toStdString();
    EXPECT_EQ(calls[0]["env"]["KS_IN"], keyB64);
    EXPECT_EQ(calls[1]["env"]["KS_IN"], keyFile.mid(6).trimmed().toStdString());
    for (const auto &call : calls) {
        for (const auto &arg : call["argv"])
            EXPECT_EQ(arg.get<std::string>().find(keyB64), std::string::npos) << "key on the command line";
        EXPECT_EQ(call["argv"][0], "-NoProfile");
    }

    // A new run reads the same key back through the unprotect script.
    const QString sealed = Vault::encrypt("token", "persisted");
    Vault::forget();
    EXPECT_EQ(Vault::decrypt("token", sealed).value_or("?"), "persisted");
    EXPECT_EQ(stubs.calls("powershell").size(), 3u);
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

// Every way the protection program can fail to give a usable answer.
const ProtectionFailure kFailures[] = {
    {"exit", "exit:1"},
    {"missing", ""},
    {"garbage", "garbage"},
    {"crash", "crash"},
    {"hang", "hang"},
    {"empty", "exit:0"},
    {"shortKey", "echo:QUJD"},                                              // Base64 of three bytes
    // Last: 32 bytes that are not the key. Protecting a new key must see that it does not come
    // back; unprotecting a saved one cannot tell it from a real answer.
    {"otherKey", "echo:QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUE="},
};

class VaultProtectionFailure : public VaultTest, public ::testing::WithParamInterface<ProtectionFailure> {
protected:
    void SetUp() override
    {
        VaultTest::SetUp();
        _savedLimit = Vault::childLimitMs;
    }
    void TearDown() override
    {
        Vault::childLimitMs = _savedLimit;
        VaultTest::TearDown();
    }
    // Only a hang waits for the limit, so only a hang gets a short one (a busy machine must not
    // make a working program look hung).
    void breakProtection()
    {
        const auto p = GetParam();
        if (*p.mode)
            stubs.setMode("powershell", p.mode);
        else
            stubs.remove("powershell");
        if (std::string(p.mode) == "hang")
            Vault::childLimitMs = 300;
    }
    void repairProtection()
    {
        stubs.restore("powershell");
        stubs.setMode("powershell", "");
        Vault::childLimitMs = _savedLimit;
    }

private:
    int _savedLimit = 0;
};

// Without data protection the key must never reach the disk in the clear, and what is sealed under
// it dies with the run: the vault works for this run from memory and writes nothing.
TEST_P(VaultProtectionFailure, KeyStaysInMemoryOnly)
{
    breakProtection();
    const QString sealed = Vault::encrypt("token", "secret");
    EXPECT_FALSE(exists("vault.key"));
    EXPECT_EQ(Vault::decrypt("token", sealed).value_or("?"), "secret");
    EXPECT_FALSE(writeData("token", "secret-2")) << "not on disk";
    EXPECT_FALSE(exists("token"));
    EXPECT_EQ(readData("token"), "secret-2") << "held for this run";
    deleteData("token");
    EXPECT_EQ(readData("token"), "");
}

// A later run whose protection fails: the key file, the sealed files and a plain file of an older
// build all stay as they were, however this run signs in or changes things, so a run with working
// protection reads them all again.
class VaultLaterRun : public VaultProtectionFailure {};

TEST_P(VaultLaterRun, LosesNothing)
{
    writeData("token", "tok-1");
    writeData("kestro-template.json", "{\"tpl\":1}");
    const QByteArray keyFile = get("vault.key");
    const QByteArray token = get("token");
    const QByteArray tpl = get("kestro-template.json");
    ASSERT_TRUE(keyFile.startsWith("dpapi:"));
    put("devkey", "plain-device-key\n");

    Vault::forget();
    breakProtection();
    EXPECT_EQ(readData("devkey"), "plain-device-key");
    EXPECT_FALSE(writeData("token", "tok-2"));
    EXPECT_FALSE(writeData("kestro-template.json", "{\"tpl\":2}"));
    EXPECT_EQ(readData("token"), "tok-2");
    EXPECT_EQ(readData("kestro-template.json"), "{\"tpl\":2}");
    EXPECT_EQ(get("vault.key"), keyFile);
    EXPECT_EQ(get("token"), token);
    EXPECT_EQ(get("kestro-template.json"), tpl);
    EXPECT_EQ(get("devkey"), "plain-device-key\n") << "not sealed under a key that dies with the run";

    Vault::forget();
    repairProtection();
    EXPECT_EQ(readData("token"), "tok-1");
    EXPECT_EQ(readData("kestro-template.json"), "{\"tpl\":1}");
    EXPECT_EQ(readData("devkey"), "plain-device-key");
    EXPECT_TRUE(get("devkey").startsWith("KSE1:")) << "sealed once the key is saved";
}

const auto kFailureName = [](const auto &info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Modes, VaultProtectionFailure, ::testing::ValuesIn(kFailures), kFailureName);
INSTANTIATE_TEST_SUITE_P(Modes, VaultLaterRun, ::testing::ValuesIn(std::begin(kFailures), std::end(kFailures) - 1),
                         kFailureName);

// The program could not say anything about the key (missing, crashed): the protected key may
// still open later and is kept. A plain refusal replaces it (the next test).
TEST_F(VaultTest, ProtectedKeyFileIsKeptWhenTheProgramCannotRun)
{
    for (const QString mode : {QString(), QStringLiteral("crash")}) {
        SCOPED_TRACE(mode.toStdString());
        Vault::forget();
        QFile::remove(file("vault.key"));
        stubs.setMode("powershell", "");
        const QString sealed = Vault::encrypt("token", "t");
        const QByteArray keyFile = get("vault.key");
        Vault::forget();
        if (mode.isEmpty())
            stubs.remove("powershell");
        else
            stubs.setMode("powershell", mode);
        Vault::encrypt("token", "t2");
        EXPECT_EQ(get("vault.key"), keyFile) << "a key that may still open later must not be replaced";
        EXPECT_FALSE(Vault::keySaved());
        Vault::forget();
        stubs.restore("powershell");
        stubs.setMode("powershell", "");
        EXPECT_EQ(Vault::decrypt("token", sealed).value_or("?"), "t");
    }
}

// The realistic crash: the program dies once while it opens the saved key, and works again when the
// vault turns to protecting a new one. The saved key may still open, so its file stays, and the
// sealed texts open in the next run.
TEST_F(VaultTest, OneCrashWhileOpeningTheKeyKeepsItsFile)
{
    writeData("token", "t");
    const QByteArray keyFile = get("vault.key");
    const QByteArray token = get("token");
    ASSERT_TRUE(keyFile.startsWith("dpapi:"));
    Vault::forget();

    // A program of the same name first on the search path: it dies by a signal on its first run
    // and hands every later run to the stand-in.
    const QString real = QStandardPaths::findExecutable(QStringLiteral("powershell"));
    ASSERT_FALSE(real.isEmpty());
    QTemporaryDir bin;
    const QString script = bin.path() + QStringLiteral("/powershell");
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\nif [ ! -e \"$0.crashed\" ]; then : > \"$0.crashed\"; kill -SEGV $$; fi\nexec \"" + real.toUtf8()
            + "\" \"$@\"\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.path().toUtf8() + ":" + path);
    writeData("token", "signed in meanwhile");
    qputenv("PATH", path);
    ASSERT_TRUE(QFile::exists(script + QStringLiteral(".crashed"))) << "the crash happened";

    EXPECT_FALSE(Vault::keySaved());
    EXPECT_EQ(get("vault.key"), keyFile) << "a key that may still open is not replaced";
    EXPECT_EQ(get("token"), token);
    Vault::forget();
    EXPECT_EQ(readData("token"), "t");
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
    writeData("token", "t");
    const QByteArray keyFile = get("vault.key");
    const QByteArray token = get("token");
    Vault::forget();
    stubs.setMode("powershell", "hang");
    const int saved = Vault::childLimitMs;
    Vault::childLimitMs = 300;
    const QString sealed = Vault::encrypt("token", "run-only");
    writeData("token", "signed in meanwhile");
    Vault::childLimitMs = saved;
    EXPECT_EQ(Vault::decrypt("token", sealed).value_or("?"), "run-only");
    EXPECT_EQ(get("vault.key"), keyFile) << "kept for a later run";
    EXPECT_EQ(get("token"), token) << "the sealed file is not replaced by one the next run cannot open";

    Vault::forget();
    stubs.setMode("powershell", "");
    EXPECT_EQ(readData("token"), "t");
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
