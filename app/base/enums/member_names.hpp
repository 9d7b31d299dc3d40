#pragma once

#include <QLatin1String>
#include <QString>

#include <array>
#include <cstddef>
#include <optional>
#include <utility>

namespace tarvo {

// The fixed member names of an enumeration that crosses a boundary by name (stored preferences,
// the tray channel, logs). Declaration order is never relied on.
template <typename Enum, std::size_t Count>
class MemberNames {
public:
    constexpr MemberNames(const char *typeName, std::array<std::pair<Enum, const char *>, Count> names)
        : _typeName(typeName), _names(names) {}

    [[nodiscard]] QString name(Enum member) const {
        for (const auto &[value, text] : _names) {
            if (value == member) {
                return QString::fromLatin1(text);
            }
        }
        return QStringLiteral("unknown");
    }

    // The text form: the type name, a point and the member name ("ConnectionRouteMode.smart").
    [[nodiscard]] QString text(Enum member) const {
        return QString::fromLatin1(_typeName) + QLatin1Char('.') + name(member);
    }

    // The member with exactly this name, or none.
    [[nodiscard]] std::optional<Enum> find(const QString &name) const {
        for (const auto &[value, text] : _names) {
            if (name == QLatin1String(text)) {
                return value;
            }
        }
        return std::nullopt;
    }

private:
    const char *_typeName;
    std::array<std::pair<Enum, const char *>, Count> _names;
};

} // namespace tarvo
