// Sign-up: the trial offer, the e-mailed code guarded by a proof of work, and the registration.
#pragma once

#include "core/storage/settings.h"

#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestro {

struct SignupOffer {
    bool inviteOn = false;
    int invited = 0; // trial minutes with an invitation code
    int trial = 0;   // trial minutes without one

    bool operator==(const SignupOffer &) const = default;
};

// The caller's stop switch for a proof of work and the code request waiting for it. cancel(), or
// destroying the handle, stops the search within 64k hashes; the waiting task then fails with the
// sign-up fallback and sends nothing. The flag is shared, so the worker may outlive the handle.
class SignupCancel {
public:
    using Flag = std::shared_ptr<std::atomic<bool>>;

    SignupCancel() : _flag(std::make_shared<std::atomic<bool>>(false)) {}
    ~SignupCancel() { cancel(); }
    SignupCancel(const SignupCancel &) = delete;
    SignupCancel &operator=(const SignupCancel &) = delete;

    void cancel() { _flag->store(true); }
    bool cancelled() const { return _flag->load(); }
    const Flag &flag() const { return _flag; }

private:
    Flag _flag;
};

class Signup {
public:
    // Highest "bits" a challenge may ask for; above it the code request fails.
    static constexpr int kMaxBits = 32;

    // The nonce as decimal text: the first i whose SHA-256 of "challenge:i" starts with at least
    // bits zero bits. Runs in place. none only when cancel was set (checked every 64k hashes).
    static std::optional<QString> findNonce(const QString &challenge, int bits,
                                            const std::atomic<bool> *cancel = nullptr);
    // The same on one background worker, without holding the event loop. Fails with RYError when
    // bits exceeds kMaxBits or when cancel is set (the worker stops and this task ends).
    static QCoro::Task<QString> solve(QString challenge, int bits, SignupCancel::Flag cancel = {});

    // Asks for a challenge, proves the work and has the service mail a code; gives its message.
    // Once cancel is set nothing more is sent and the task fails.
    static QCoro::Task<QString> requestCode(QString email, SignupCancel::Flag cancel = {});

    // Proof-of-work searches still running (for tests: a cancelled search ends).
    static int runningWorkers();
    // Registers with the mailed code ("register" is a keyword); gives the trial minutes granted
    // (0 when none). An empty invitation code is not sent.
    static QCoro::Task<int> registerAccount(QString email, QString code, QString password, QString invite);
    // The trial offer of the sign-up screen, or none. Never fails.
    static QCoro::Task<std::optional<SignupOffer>> offer();
};

// Leading zero bits of a digest (exposed for the benchmark and tests).
int leadingZeroBits(const unsigned char *digest, int size);

} // namespace kestro
