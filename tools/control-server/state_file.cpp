/*
 * Wraps the service's state in a JSON envelope with a format version and the seed's SHA-256, and
 * gives it back only when both fit. Load reports problems as a reason instead of throwing; save
 * compares the text with its last successful write.
 */
#include "state_file.hpp"

#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>

namespace tarvo::devserver {
namespace {

// Raising this makes load() turn down files written before, so the server starts from the seed.
constexpr int kVersion = 1;

} // namespace

StateFile::StateFile(QString path, const QByteArray &seedText)
    : _path(std::move(path)),
      _seedDigest(QCryptographicHash::hash(seedText, QCryptographicHash::Sha256).toHex().toStdString()) {}

std::optional<Json> StateFile::load(QString &reason) const {
    QFile file(_path);
    if (!file.exists()) {
        reason = QStringLiteral("missing");
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        reason = QStringLiteral("unreadable: ") + file.errorString();
        return std::nullopt;
    }
    const QByteArray text = file.readAll();
    try {
        Json kept = json::parse(std::string_view(text.constData(), static_cast<size_t>(text.size())));
        // A missing version reads as 0 and is refused. JSON that is no object, or has no
        // "service", throws and ends in the catch below.
        if (kept.value("version", 0) != kVersion) {
            reason = QStringLiteral("unusable: not a state of version %1").arg(kVersion);
            return std::nullopt;
        }
        if (kept.value("seed", std::string()) != _seedDigest) {
            reason = QStringLiteral("written from another seed");
            return std::nullopt;
        }
        return std::move(kept.at("service"));
    } catch (const std::exception &e) {
        reason = QStringLiteral("unusable: ") + QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

void StateFile::save(const Json &state) {
    std::string text = Json{{"version", kVersion}, {"seed", _seedDigest}, {"service", state}}.dump(1);
    if (text == _written) {
        return;
    }
    QSaveFile file(_path);
    if (file.open(QIODevice::WriteOnly) && file.write(text.data(), static_cast<qint64>(text.size())) >= 0 &&
        file.commit()) {
        // Remembered only after commit(), so a failed write is tried again on the next save even
        // if the state is the same. Clearing the flag lets a later failure be logged anew.
        _written = std::move(text);
        _failureLogged = false;
        return;
    }
    if (!_failureLogged) {
        serverLog(QStringLiteral("state: cannot write %1: %2").arg(_path, file.errorString()));
        _failureLogged = true;
    }
}

} // namespace tarvo::devserver
