#pragma once
// Name lookup through the system resolver, bounded in time.

#include "base/errors/app_exception.hpp"
#include "base/time/clock.hpp"

#include <QStringList>

#include <QCoro/QCoroTask>

namespace tarvo::platforms {

// A name that could not be resolved (no such name, resolver failure, or the time ran out).
class NameLookupException : public AppException {
public:
    NameLookupException(QString host, QString message);
    [[nodiscard]] const char *typeName() const noexcept override { return "NameLookupException"; }
    [[nodiscard]] const QString &host() const noexcept { return _host; }

private:
    QString _host;
};

class NameResolver {
public:
    virtual ~NameResolver() = default;
    // The IPv4 and IPv6 addresses in the resolver's order (never empty), or NameLookupException.
    [[nodiscard]] virtual QCoro::Task<QStringList> resolve(QString host, Duration limit) = 0;
};

// The system resolver (QHostInfo); the limit is kept with `clock`.
class SystemNameResolver final : public NameResolver {
public:
    explicit SystemNameResolver(Clock &clock) : _clock(clock) {}
    [[nodiscard]] QCoro::Task<QStringList> resolve(QString host, Duration limit) override;

private:
    Clock &_clock;
};

} // namespace tarvo::platforms
