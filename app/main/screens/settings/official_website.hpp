#pragma once

#include <QString>

namespace tarvo::app {

// The product web site's address, a build setting (TARVO_OFFICIAL_WEBSITE_URL: https, path "/").
[[nodiscard]] QString officialWebsiteUrl();
// What the account screen's web site button reads: the address's host name.
[[nodiscard]] QString officialWebsiteHost(const QString &url);

} // namespace tarvo::app
