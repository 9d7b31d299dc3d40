/*
 * Reads the answer of an update check from JSON, writes it back, and derives the notes and
 * download fraction to show. Parsing goes through small readers that either give none for an
 * unusable optional value or throw through fail, so a result that comes back from fromJson has
 * passed its checks. ClientUpdateCheckResult::fromJson hands the nested package to
 * ClientUpdateArtifact::fromJson, and toJson mirrors this.
 */
#include "domain/update/client_update_models.hpp"

#include "base/errors/app_exception.hpp"
#include "base/time/iso8601.hpp"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace tarvo::update {
namespace {

// Being noreturn lets requiredString end in a call to it without a return value.
[[noreturn]] void fail(const QString &message) { throw FormatException(message); }

// A text that is not empty after trimming, trimmed; none for anything else.
std::optional<QString> optionalString(const Json &object, std::string_view key) {
    const auto text = json::textIf(object, key);
    if (!text || text->trimmed().isEmpty()) {
        return std::nullopt;
    }
    return text->trimmed();
}

QString requiredString(const Json &object, std::string_view key) {
    if (auto text = optionalString(object, key)) {
        return *text;
    }
    fail(QStringLiteral("更新响应缺少 ") + QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())) +
         QStringLiteral("。"));
}

// An integer, or a JSON number with an integral value (7.0); none for anything else.
std::optional<std::int64_t> integralNumber(const Json &value) {
    if (const auto integer = json::strictInteger(value)) {
        return integer;
    }
    // The finite, integral and range tests must come before the cast, because converting a double
    // outside the integer's range is undefined behaviour. 7.5 is refused since it truncates to 7.
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // 2^63 is the first double beyond the range of a 64-bit integer.
        if (std::isfinite(number) && std::trunc(number) == number && number >= -9223372036854775808.0 &&
            number < 9223372036854775808.0) {
            return static_cast<std::int64_t>(number);
        }
    }
    return std::nullopt;
}

// A missing or null number is none, but one that is present and not a whole number, or negative,
// fails the whole answer.
std::optional<std::int64_t> optionalBuildNumber(const Json &object) {
    const auto found = object.find("buildNumber");
    if (found == object.end() || found->is_null()) {
        return std::nullopt;
    }
    const auto number = integralNumber(*found);
    if (!number) {
        fail(QStringLiteral("更新响应中的 buildNumber 无效。"));
    }
    if (*number < 0) {
        fail(QStringLiteral("更新构建号无效。"));
    }
    return number;
}

std::optional<Instant> publishedAt(const Json &object) {
    const auto text = json::textIf(object, "publishedAt");
    if (!text || text->isEmpty()) {
        return std::nullopt;
    }
    return parseIso8601(text->toStdString());
}

void putOptional(Json &object, const char *key, const std::optional<QString> &value) {
    if (value) {
        object[key] = value->toStdString();
    }
}

} // namespace

ClientUpdateArtifact ClientUpdateArtifact::fromJson(const Json &object) {
    ClientUpdateArtifact artifact;
    artifact.fileName = requiredString(object, "fileName");
    // Lower-casing comes before the pattern check below, so a digest sent in upper case is
    // accepted and stored in lower case.
    artifact.sha256 = requiredString(object, "sha256").toLower();
    const QString url = requiredString(object, "downloadUrl");
    const auto found = object.find("size");
    // A missing size and one that is not a whole number fail alike; 0 is accepted.
    const auto size = found == object.end() ? std::nullopt : integralNumber(*found);
    if (!size) {
        fail(QStringLiteral("更新响应缺少有效的 size。"));
    }
    if (*size < 0) {
        fail(QStringLiteral("更新包大小无效。"));
    }
    artifact.size = *size;
    // `$` would also match before a final line break, but requiredString has already trimmed the
    // text.
    static const QRegularExpression digest(QStringLiteral("^[a-f0-9]{64}$"));
    if (!digest.match(artifact.sha256).hasMatch()) {
        fail(QStringLiteral("更新包 SHA-256 无效。"));
    }
    artifact.downloadUrl = QUrl(url, QUrl::StrictMode);
    // A relative address can be valid as a URL, so the host is checked separately.
    if (!artifact.downloadUrl.isValid() || artifact.downloadUrl.host().isEmpty()) {
        fail(QStringLiteral("更新包下载地址无效。"));
    }
    return artifact;
}

Json ClientUpdateArtifact::toJson() const {
    return Json{{"fileName", fileName.toStdString()},
                {"size", size},
                {"sha256", sha256.toStdString()},
                {"downloadUrl", downloadUrl.toString(QUrl::FullyEncoded).toStdString()}};
}

ClientUpdateCheckResult ClientUpdateCheckResult::fromJson(const Json &object) {
    ClientUpdateCheckResult result;
    const auto available = json::boolIf(object, "updateAvailable");
    if (!available) {
        fail(QStringLiteral("更新检查结果缺少 updateAvailable。"));
    }
    result.updateAvailable = *available;
    // A missing or non-object artifact is left out here; an object is parsed in full, and its
    // failure rejects the answer even when no update is offered.
    if (const auto artifact = object.find("artifact"); artifact != object.end() && artifact->is_object()) {
        result.artifact = ClientUpdateArtifact::fromJson(*artifact);
    }
    result.buildNumber = optionalBuildNumber(object);
    // The namespace is needed because the plain name would find the member publishedAt instead of
    // the function.
    result.publishedAt = update::publishedAt(object);
    result.version = optionalString(object, "version");
    // Must follow the reading of version and artifact. Without an offered update both may be
    // absent.
    if (result.updateAvailable && (!result.version || !result.artifact)) {
        fail(QStringLiteral("可用更新缺少版本或安装包信息。"));
    }
    result.releaseId = optionalString(object, "releaseId");
    result.platform = optionalString(object, "platform");
    result.architecture = optionalString(object, "architecture");
    result.channel = optionalString(object, "channel");
    result.mandatory = json::boolOr(object, "mandatory", false);
    result.notesZh = json::textOr(object, "notesZh", {});
    result.notesEn = json::textOr(object, "notesEn", {});
    result.notesRu = json::textOr(object, "notesRu", {});
    return result;
}

// Absent optional values leave their key out instead of writing null, while `mandatory` and the
// three notes are written even when false or empty.
Json ClientUpdateCheckResult::toJson() const {
    Json object{{"updateAvailable", updateAvailable}};
    putOptional(object, "releaseId", releaseId);
    putOptional(object, "platform", platform);
    putOptional(object, "architecture", architecture);
    putOptional(object, "channel", channel);
    putOptional(object, "version", version);
    if (buildNumber) {
        object["buildNumber"] = *buildNumber;
    }
    object["mandatory"] = mandatory;
    object["notesZh"] = notesZh.toStdString();
    object["notesEn"] = notesEn.toStdString();
    object["notesRu"] = notesRu.toStdString();
    if (publishedAt) {
        object["publishedAt"] = formatIso8601Utc(*publishedAt);
    }
    if (artifact) {
        object["artifact"] = artifact->toJson();
    }
    return object;
}

QString ClientUpdateCheckResult::notesFor(const QString &languageName) const {
    QString chosen;
    if (languageName == QLatin1String("chinese")) {
        chosen = notesZh;
    } else if (languageName == QLatin1String("english")) {
        chosen = notesEn;
    } else if (languageName == QLatin1String("russian")) {
        chosen = notesRu;
    }
    // Each round tests the current choice before replacing it. For "russian" with blank Russian
    // and Chinese notes, the choice goes from Russian to Chinese to English and stops there. An
    // unknown language starts empty and so gets the Chinese notes first; if all are blank, the
    // result is empty.
    for (const QString *fallback : {&notesZh, &notesEn, &notesRu}) {
        if (!chosen.trimmed().isEmpty()) {
            break;
        }
        chosen = *fallback;
    }
    return chosen.trimmed();
}

std::optional<double> UpdateDownloadProgress::fraction() const {
    if (!totalBytes || *totalBytes <= 0) {
        return std::nullopt;
    }
    // The conversion to double avoids integer division: 50 of 200 bytes gives 0.25, not 0.
    // Receiving 300 of 200 is held at 1.0.
    return std::clamp(static_cast<double>(receivedBytes) / static_cast<double>(*totalBytes), 0.0, 1.0);
}

} // namespace tarvo::update
