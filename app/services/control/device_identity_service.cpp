/*
 * Builds the device registration around a stored random identifier. The first call finds none,
 * generates one and saves it; later calls read the same one back. The other fields are fixed texts
 * or come from the system information at each call.
 */
#include "services/control/device_identity_service.hpp"

#include "base/random/secure_random.hpp"

#include <QByteArray>

#include <array>

namespace tarvo::control {
namespace {

// 32 bytes from the secure source in URL-safe Base64 without padding: 43 characters.
QString newClientIdentifier() {
    std::array<std::byte, 32> bytes{};
    fillSecureRandom(bytes);
    const QByteArray raw(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

QCoro::Task<ControlDeviceRegistration> DeviceIdentityService::current() const {
    // A stored empty text is treated like an absent one and replaced.
    QString identifier = (co_await _credentials.readDeviceIdentifier()).value_or(QString());
    if (identifier.isEmpty()) {
        identifier = newClientIdentifier();
        // Saved before the registration is returned, so a store failure ends the call instead of
        // handing out an identifier that was not kept.
        co_await _credentials.saveDeviceIdentifier(identifier);
    }
    const QString hostName = _system.hostName().value_or(QString());
    co_return ControlDeviceRegistration{
        .clientIdentifier = identifier,
        .name = hostName,
        .platform = QStringLiteral("windows"),
        .systemVersion = _system.operatingSystemVersion(),
        .appVersion = QStringLiteral("1.0.1"),
        .model = hostName,
        .publicKey = QString(),
    };
}

} // namespace tarvo::control
