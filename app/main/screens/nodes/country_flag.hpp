#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tarvo::app {

// The embedded flag image of an exit country code: only two upper-case Latin letters name a flag
// (case-sensitive); any other code, none, or a well-formed code without an image gives an empty
// URL, for which the view shows a globe.
[[nodiscard]] QUrl countryFlagSource(const std::optional<QString> &countryCode);

// The same lookup for the flag view.
class CountryFlags : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE QUrl source(const QString &countryCode) const { return countryFlagSource(countryCode); }
};

} // namespace tarvo::app
