#include "core/platform/async.h"

#include "core/storage/errors.h"

namespace kestro {

void logDetachedError(const QString &tag, std::exception_ptr error)
{
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const RYError &e) {
        text = e.message();
    } catch (const StateError &e) {
        text = e.message();
    } catch (const std::exception &e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("unknown error");
    }
    logEvent(tag, text);
}

QCoro::Task<bool> withTimeout(QCoro::Task<> task, qint64 ms)
{
    auto wrapped = [](QCoro::Task<> inner) -> QCoro::Task<bool> {
        co_await std::move(inner);
        co_return true;
    }(std::move(task));
    const auto r = co_await withTimeout<bool>(std::move(wrapped), ms);
    co_return r.has_value();
}

} // namespace kestro
