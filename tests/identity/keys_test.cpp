/*
 * Checks the device key pair: deriving the public key from a 32-byte seed, generating pairs, and
 * keeping the private key as Base64 text in devkey. Reading the stored key also moves an older
 * wgkey file over to devkey, so a read can change the disk. Loading falls back to a fresh key that
 * lasts only if the caller saves it.
 */
#include "core/storage/datafiles.h"
#include "core/account/keys.h"
#include "core/storage/vault.h"
#include "support/fixtures.h"

using namespace kestro;
using namespace kestro::test;

namespace {

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

class DeviceKeyTest : public DataDirTest {
protected:
    StubEnv stubs; // the vault's data protection runs the stand-in
};

TEST(DeviceKeyVectors, Rfc7748)
{
    struct Case {
        const char *priv, *pub;
    } cases[] = {
        {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
         "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
        {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
         "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
    };
    // X25519 clamps the scalar while computing, which turns the first byte 77 of the first vector
    // into 70. The stored private key must keep the 77.
    for (const Case &c : cases) {
        const auto key = DeviceKey::fromSeed(hex(c.priv));
        ASSERT_TRUE(key);
        EXPECT_EQ(key->privateKey, QString::fromLatin1(hex(c.priv).toBase64())) << "stored bytes stay unclamped";
        EXPECT_EQ(QByteArray::fromBase64(key->publicKey.toLatin1()).toHex(), QByteArray(c.pub));
    }
    EXPECT_FALSE(DeviceKey::fromSeed(QByteArray(31, 'a')));
    EXPECT_FALSE(DeviceKey::fromSeed(QByteArray(33, 'a')));
}

TEST(DeviceKeyVectors, GenerateGivesDistinctUsablePairs)
{
    const DeviceKey a = DeviceKey::generate();
    const DeviceKey b = DeviceKey::generate();
    EXPECT_NE(a.privateKey, b.privateKey);
    EXPECT_EQ(DeviceKey::fromText(a.privateKey), a);
    EXPECT_EQ(QByteArray::fromBase64(a.publicKey.toLatin1()).size(), 32);
}

TEST_F(DeviceKeyTest, OldKeyFileMovesOverWholeAndKeyIsItsFirstPiece)
{
    const DeviceKey key = DeviceKey::generate();
    // The old file can hold several keys, one to a line. The first is used, but the whole text is
    // moved so that the others are not lost.
    const QString old = key.privateKey + "\n" + DeviceKey::generate().privateKey;
    writeData("wgkey", old);
    ASSERT_TRUE(exists("wgkey"));

    EXPECT_EQ(DeviceKey::stored(), key);
    EXPECT_EQ(readData("devkey"), old);
    EXPECT_FALSE(exists("wgkey"));
    EXPECT_TRUE(Vault::isSealed(QString::fromUtf8(get("devkey")))) << "devkey is protected";
    EXPECT_EQ(DeviceKey::stored(), key) << "read again from devkey";
}

TEST_F(DeviceKeyTest, UnusableStoredTextsGiveNone)
{
    EXPECT_FALSE(DeviceKey::stored());
    // The texts are a key one byte short, one that is not Base64, and a 32-byte key whose 44
    // characters lost their final "=", so the padding is required.
    for (const QString &text : {QString::fromLatin1(QByteArray(31, 'k').toBase64()), QStringLiteral("@@not base64@@"),
                                QString::fromLatin1(QByteArray(32, 'k').toBase64()).chopped(1)}) {
        SCOPED_TRACE(text.toStdString());
        writeData("devkey", text);
        EXPECT_FALSE(DeviceKey::stored());
    }
    // load() then makes a fresh key but does not save it.
    const DeviceKey fresh = DeviceKey::load();
    EXPECT_FALSE(DeviceKey::stored());
    fresh.save();
    EXPECT_EQ(DeviceKey::stored(), fresh);
    EXPECT_EQ(DeviceKey::load(), fresh);
    // Passing true makes a new key even though a usable one is stored.
    EXPECT_NE(DeviceKey::load(true), fresh);
}

} // namespace
