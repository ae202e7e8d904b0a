#include "core/storage/errors.h"
#include "core/account/signup.h"
#include "requests.h"
#include "support/fixtures.h"

#include <QCryptographicHash>

using namespace kestro;
using namespace kestro::test;

namespace {

// The plain definition, hash by hash, for comparison.
QString slowNonce(const QString &challenge, int bits)
{
    for (quint64 i = 0;; ++i) {
        const QByteArray d = QCryptographicHash::hash((challenge + ":" + QString::number(i)).toUtf8(),
                                                      QCryptographicHash::Sha256);
        if (leadingZeroBits(reinterpret_cast<const unsigned char *>(d.constData()), d.size()) >= bits)
            return QString::number(i);
    }
}

TEST(ProofOfWork, KnownAnswers)
{
    struct Case {
        const char *challenge;
        int bits;
        const char *nonce;
    } cases[] = {
        {"", 8, "149"}, {"abc", 8, "181"}, {"abc", 12, "4959"}, {"kestro", 16, "25698"},
        {"abc", 0, "0"}, {"abc", -3, "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.challenge) + "/" + std::to_string(c.bits));
        EXPECT_EQ(Signup::findNonce(c.challenge, c.bits), c.nonce);
    }
}

TEST(ProofOfWork, MatchesThePlainDefinitionAcrossDigitRollovers)
{
    // Small bit counts cross 9->10, 99->100 and 999->1000 in the counter text; a long challenge
    // spans more than one hash block; 52 and 55 characters make the padded message grow from one
    // final block to two as digits are added; a non-ASCII one is hashed as UTF-8.
    for (const QString &challenge : {QStringLiteral("r"), QStringLiteral("注册"), QString(100, QLatin1Char('x')),
                                     QString(52, QLatin1Char('y')), QString(55, QLatin1Char('z'))}) {
        for (int bits : {1, 3, 5, 7, 10, 11}) {
            SCOPED_TRACE(challenge.toStdString() + "/" + std::to_string(bits));
            EXPECT_EQ(Signup::findNonce(challenge, bits), slowNonce(challenge, bits));
        }
    }
    // Every place of the counter in its block: each 16-byte group, the group borders, the spill
    // into a second block, and a prefix of whole blocks.
    for (int length = 0; length <= 130; ++length) {
        const QString challenge(length, QLatin1Char('a' + length % 26));
        for (int bits : {4, 9}) {
            SCOPED_TRACE(std::to_string(length) + "/" + std::to_string(bits));
            EXPECT_EQ(Signup::findNonce(challenge, bits), slowNonce(challenge, bits));
        }
    }
    const unsigned char d[4] = {0, 0, 0x1f, 0xff};
    EXPECT_EQ(leadingZeroBits(d, 4), 19);
    const unsigned char z[2] = {0, 0};
    EXPECT_EQ(leadingZeroBits(z, 2), 16);
}

TEST(ProofOfWork, CancelStopsAnEndlessSearch)
{
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(Signup::findNonce("abc", 200, &cancel).has_value());
}

TEST(ProofOfWork, SolveRunsOnAWorkerAndCapsTheBits)
{
    EXPECT_EQ(run(Signup::solve("kestro", 16)), "25698");
    EXPECT_EQ(run(Signup::solve("abc", 0)), "0");
    try {
        run(Signup::solve("abc", Signup::kMaxBits + 1));
        ADD_FAILURE() << "bits above the cap must fail";
    } catch (const RYError &e) {
        EXPECT_EQ(e.message(), "暂时无法注册，请稍后再试，或到官网注册。");
    }
}

QCoro::Task<> solveAndDrop(QString challenge, int bits, SignupCancel::Flag cancel)
{
    auto task = Signup::solve(std::move(challenge), bits, std::move(cancel));
    co_await std::move(task);
}

TEST(ProofOfWork, TheCallersHandleStopsTheWorkerAndEndsTheWait)
{
    // 32 bits take minutes of a core: only the handle can end these searches in time.
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "the handle destroyed" : "cancel()");
        auto handle = std::make_unique<SignupCancel>();
        auto state = start(solveAndDrop("abc", Signup::kMaxBits, handle->flag()));
        ASSERT_TRUE(pumpUntil([] { return Signup::runningWorkers() == 1; }));
        EXPECT_FALSE(state->done);
        if (destroy)
            handle.reset();
        else
            handle->cancel();
        ASSERT_TRUE(pumpUntil([&] { return state->done && Signup::runningWorkers() == 0; }))
            << "the worker goes on hashing after its caller went away";
        EXPECT_EQ(state->error, "暂时无法注册，请稍后再试，或到官网注册。");
    }
    // A handle left alone does not disturb a search.
    SignupCancel handle;
    EXPECT_EQ(run(Signup::solve("kestro", 16, handle.flag())), "25698");
}

} // namespace
