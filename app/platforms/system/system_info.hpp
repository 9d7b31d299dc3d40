#pragma once

#include <QString>

#include <optional>

namespace tarvo::platforms {

// What the operating system tells about this computer.
class SystemInfo {
public:
    virtual ~SystemInfo() = default;
    // The computer's host name; none when it cannot be read.
    [[nodiscard]] virtual std::optional<QString> hostName() const = 0;
    // The operating system's version text as the system reports it.
    [[nodiscard]] virtual QString operatingSystemVersion() const = 0;
};

// The answers of Qt's system information.
class QtSystemInfo final : public SystemInfo {
public:
    [[nodiscard]] std::optional<QString> hostName() const override;
    [[nodiscard]] QString operatingSystemVersion() const override;
};

} // namespace tarvo::platforms
