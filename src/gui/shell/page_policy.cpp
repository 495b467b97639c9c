#include "gui/shell/page_policy.hpp"

#include <cctype>

namespace corvalen::gui {

namespace {

bool is_host_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '[' || c == ']' || c == ':';
}

}  // namespace

std::optional<std::string> url_origin(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos) return std::nullopt;
    std::string out;
    for (char c : url.substr(0, colon)) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (out != "http" && out != "https") return std::nullopt;
    out += "://";
    std::string_view rest = url.substr(colon + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // A user name or password is no part of an origin; an '@' there would
    // also let the text pose as another host.
    if (authority.empty() || authority.front() == ':' || authority.back() == ':') return std::nullopt;
    for (char c : authority) {
        if (!is_host_char(c)) return std::nullopt;
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

std::string content_security_policy(std::string_view versions_url) {
    std::string connect = "connect-src 'self'";
    if (auto origin = url_origin(versions_url)) connect += " " + *origin;
    // Vue writes the static parts of templates as HTML, style attributes
    // included; styles run no code, so inline ones stay allowed.
    return "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
           "font-src 'self'; " +
           connect +
           "; object-src 'none'; frame-src 'none'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
}

}  // namespace corvalen::gui
