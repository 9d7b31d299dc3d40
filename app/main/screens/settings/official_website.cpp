#include "main/screens/settings/official_website.hpp"

#include <QUrl>

namespace tarvo::app {

QString officialWebsiteUrl() { return QStringLiteral(TARVO_OFFICIAL_WEBSITE_URL); }

QString officialWebsiteHost(const QString &url) { return QUrl(url).host(); }

} // namespace tarvo::app
