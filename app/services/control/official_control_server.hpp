#pragma once

#include "base/http/curl_http_client.hpp"

#include <QString>

namespace tarvo::control {

// The control server's base URL: the one built in (build setting TARVO_CONTROL_BASE_URL). A
// development build takes the environment variable TARVO_DEV_CONTROL_URL instead when it is set;
// a release build never looks at it.
[[nodiscard]] QString officialControlBaseUrl();

// Settings of the HTTP clients that talk to the control server. A development build trusts one
// more CA file when TARVO_DEV_CA_FILE names one (the local development server's certificate);
// a release build has no such setting.
[[nodiscard]] http::HttpClientSettings controlHttpClientSettings();

} // namespace tarvo::control
