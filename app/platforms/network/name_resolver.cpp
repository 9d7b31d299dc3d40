/*
 * Resolves a host name by letting the system lookup and a timer settle one shared promise, which
 * the coroutine awaits. Both callbacks hold the promise by value.
 */
#include "platforms/network/name_resolver.hpp"

#include "base/async/future.hpp"

#include <QHostAddress>
#include <QHostInfo>

namespace tarvo::platforms {

NameLookupException::NameLookupException(QString host, QString message)
    : AppException(QStringLiteral("name lookup of %1: %2").arg(host, message)), _host(std::move(host)) {}

QCoro::Task<QStringList> SystemNameResolver::resolve(QString host, Duration limit) {
    async::Promise<QStringList> answer;
    const int lookup = QHostInfo::lookupHost(host, [answer, host](const QHostInfo &info) {
        QStringList addresses;
        for (const QHostAddress &address : info.addresses()) {
            addresses.append(address.toString());
        }
        // A lookup without an error but also without addresses fails too, so a returned list is
        // never empty.
        if (info.error() != QHostInfo::NoError || addresses.isEmpty()) {
            answer.fail(std::make_exception_ptr(NameLookupException(
                host, info.errorString().isEmpty() ? QStringLiteral("no address") : info.errorString())));
        } else {
            answer.complete(std::move(addresses));
        }
    });
    const auto timer = _clock.singleShot(limit, [answer, host, lookup] {
        // Aborting comes first so that the lookup's own callback does not follow the time-out. The
        // timer stays in a local so that it lives across the await.
        QHostInfo::abortHostLookup(lookup);
        answer.fail(std::make_exception_ptr(NameLookupException(host, QStringLiteral("timed out"))));
    });
    const async::Future<QStringList> result = answer.future();
    QStringList awaited = co_await result;
    co_return awaited;
}

} // namespace tarvo::platforms
