#pragma once

#include "base/json/json_readers.hpp"
#include "base/time/instant.hpp"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <concepts>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace tarvo::diagnostics {

// A value handed to diagnostics as metadata: absent, a boolean, an integer, a real number, a text,
// a date-time, or any JSON value (JSON scalars count as their kind; lists and maps are dropped).
class DiagnosticValue {
public:
    using Variant = std::variant<std::monostate, bool, std::int64_t, double, QString, Instant, json::Json>;

    DiagnosticValue() = default;
    DiagnosticValue(std::nullptr_t) {}
    DiagnosticValue(std::nullopt_t) {}
    DiagnosticValue(bool value) : _value(value) {}
    template <std::integral Integer>
        requires(!std::same_as<Integer, bool>)
    DiagnosticValue(Integer value) : _value(static_cast<std::int64_t>(value)) {}
    DiagnosticValue(double value) : _value(value) {}
    DiagnosticValue(QString value) : _value(std::move(value)) {}
    DiagnosticValue(const char *value) : _value(QString::fromUtf8(value)) {}
    DiagnosticValue(Instant value) : _value(value) {}
    DiagnosticValue(json::Json value) : _value(std::move(value)) {}
    template <typename T>
    DiagnosticValue(const std::optional<T> &value) {
        if (value) {
            *this = DiagnosticValue(*value);
        }
    }

    [[nodiscard]] const Variant &variant() const noexcept { return _value; }
    [[nodiscard]] bool isAbsent() const noexcept;

private:
    Variant _value;
};

// Metadata as callers give it: entries in their order; a later entry may repeat a key.
using DiagnosticMetadata = std::vector<std::pair<QString, DiagnosticValue>>;

// The one gate every text passes before it enters the application log or a diagnostic upload:
// flattens lines, strips terminal escapes and control characters, redacts credentials and
// identifiers that could name a user, and bounds lengths. Lengths count UTF-16 code units; a cut
// never separates the two halves of a surrogate pair. Nothing here throws.
class DiagnosticSanitizer {
public:
    static constexpr qsizetype kDefaultTextLimit = 4096;
    static constexpr qsizetype kMetadataTextLimit = 1024;
    static constexpr qsizetype kKeyLimit = 64;
    static constexpr int kMetadataEntryLimit = 64;
    static constexpr int kTailLineLimit = 300;

    // Cleaned, redacted and cut to `maxLength` (the last kept character becomes "…" when cut).
    [[nodiscard]] static QString text(const QString &value, qsizetype maxLength = kDefaultTextLimit);
    // Cleaned and cut like `text`, without redaction: for identifiers.
    [[nodiscard]] static QString identifier(const QString &value, qsizetype maxLength);
    // The `text` result of a text value when it is not empty; none for anything else.
    [[nodiscard]] static std::optional<QString> optionalText(const DiagnosticValue &value, qsizetype maxLength);
    // A map key or event name: runs of characters outside [A-Za-z0-9_.:/-] become "_"; 64 at most.
    [[nodiscard]] static QString key(const QString &value);
    // A value fit for metadata, or none when the value has no place there.
    [[nodiscard]] static std::optional<json::Json> scalar(const DiagnosticValue &value);
    // A new JSON object of at most 64 cleaned entries; entries that may hold secrets are left out.
    [[nodiscard]] static json::Json metadata(const DiagnosticMetadata &entries);
    // The same, for a JSON object (a record's sanitised metadata merged with more entries).
    [[nodiscard]] static DiagnosticMetadata entriesOf(const json::Json &object);
    // The sanitised non-blank lines among the last `byteCount` bytes of a text file, at most the
    // last 300, oldest first. Never fails: anything unreadable gives an empty list.
    [[nodiscard]] static QCoro::Task<QStringList> readFileTail(QString path, qint64 byteCount);

    // `value` cut to at most `maxLength` code units, without an ellipsis and without splitting a
    // surrogate pair.
    [[nodiscard]] static QString prefix(const QString &value, qsizetype maxLength);
};

} // namespace tarvo::diagnostics
