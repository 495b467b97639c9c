#pragma once

// The Content-Security-Policy sent with every file of the embedded page.

#include <optional>
#include <string>
#include <string_view>

namespace corvalen::gui {

// The product web site's versions document, which the page's update check
// fetches. The window hands it to the page in its configuration, so the page
// and the policy's connection list always name the same origin.
inline constexpr std::string_view kVersionsUrl = "https://www.corvalen.org/api/versions.php";

// "scheme://host[:port]" of an http or https URL, lower-cased; nothing when
// the text is not such a URL or holds characters a policy source may not.
std::optional<std::string> url_origin(std::string_view url);

// Scripts, styles, images and fonts from the page's own origin only: no
// inline script, no eval, no plug-in objects, no frames in either direction,
// no <base>, no form submission. Connections go to the page's own origin and
// to the origin of `versions_url` (dropped when it is no http(s) URL).
std::string content_security_policy(std::string_view versions_url);

}  // namespace corvalen::gui
