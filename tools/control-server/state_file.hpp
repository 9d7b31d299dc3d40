#pragma once

#include "http/api_exchange.hpp"

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>

namespace tarvo::devserver {

// The demo service's state in a file, so that a server started again goes on where the last one
// stopped. The file names the seed the state grew from: a state of another seed is not used.
class StateFile {
public:
    StateFile(QString path, const QByteArray &seedText);

    [[nodiscard]] const QString &path() const { return _path; }
    // The kept state; none when there is none to use, with why in `reason` ("missing", ...).
    [[nodiscard]] std::optional<Json> load(QString &reason) const;
    // Writes the state when it differs from what was last written, through a temporary file, so
    // that a server ended at any moment leaves a whole state. A failure is logged once.
    void save(const Json &state);

private:
    QString _path;
    std::string _seedDigest;
    std::string _written;
    bool _failureLogged = false;
};

} // namespace tarvo::devserver
