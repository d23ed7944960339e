// Settings named by role. Filled in at configure time from the VELTO_* cache
// variables, so a test build can point them at loopback without any switch.
#pragma once

#include <string_view>

namespace velto::settings {

/// The ecosystem's registrable domain ("velto.example").
extern const std::string_view ecosystem_domain;
/// The application host, with an optional ":port".
extern const std::string_view app_host;
/// The other named host under the ecosystem domain, with an optional ":port".
extern const std::string_view secondary_ecosystem_host;
/// "https://" + app host + "/app/gorvane?standalone=1&sv=1.0.0.2".
extern const std::string_view builtin_start_address;
/// "https://" + app host: the base of the sign-in API.
extern const std::string_view signin_base_url;
extern const std::string_view english_title;
extern const std::string_view persian_title;
/// PEM text of a certificate that the web context trusts for the test hosts;
/// empty in a release build.
extern const std::string_view test_trusted_cert_pem;

}  // namespace velto::settings
