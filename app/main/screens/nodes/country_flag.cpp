/*
 * Maps a country code to the URL of a flag image embedded as a Qt resource.
 */
#include "main/screens/nodes/country_flag.hpp"

#include <QFile>

namespace tarvo::app {
namespace {

bool isWellFormed(const QString &code) {
    return code.size() == 2 && std::all_of(code.begin(), code.end(), [](QChar c) { return c >= u'A' && c <= u'Z'; });
}

} // namespace

QUrl countryFlagSource(const std::optional<QString> &countryCode) {
    if (!countryCode || !isWellFormed(*countryCode)) {
        return {};
    }
    // "DE" is checked as ":/tarvo/flags/de.png" but returned as "qrc:/tarvo/flags/de.png": QFile
    // and QUrl spell resource paths differently.
    const QString path = QStringLiteral("/tarvo/flags/%1.png").arg(countryCode->toLower());
    return QFile::exists(QLatin1Char(':') + path) ? QUrl(QStringLiteral("qrc") + QLatin1Char(':') + path) : QUrl();
}

} // namespace tarvo::app
