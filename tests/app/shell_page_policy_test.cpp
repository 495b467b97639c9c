/*
 * Checks the content security policy given to the page, from the origin taken out of the versions
 * address to the finished directives. The last test looks at the embedded start page itself,
 * because a policy that allows scripts only from 'self' would block an inline script there.
 */
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

#include "gui/shell/page_policy.hpp"
#include "gui/shell/web_assets.hpp"

namespace corvalen::gui {
namespace {

TEST(PagePolicy, OriginOfTheVersionsUrl) {
    struct Case {
        const char* url;
        std::optional<std::string> origin;
    };
    // Scheme and host come back in lower case, a port is kept, and path, query and fragment are
    // cut off. The refused characters have a meaning inside a policy: a semicolon would start a
    // new directive, a space another source, and a star would match many hosts.
    const Case cases[] = {
        {"https://www.corvalen.org/api/versions.php", "https://www.corvalen.org"},
        {"https://127.0.0.1:43117/versions.json?x=1", "https://127.0.0.1:43117"},
        {"HTTP://Example.COM", "http://example.com"},
        {"https://[::1]:8443/v#frag", "https://[::1]:8443"},
        {"https://host.example?q", "https://host.example"},
        // Not an http(s) origin, or text that would widen the policy.
        {"", std::nullopt},
        {"www.corvalen.org/api/versions.php", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"javascript://x", std::nullopt},
        {"https://", std::nullopt},
        {"https:///path", std::nullopt},
        {"https://host:", std::nullopt},
        {"https://user:pw@evil.example/", std::nullopt},
        {"https://a.example; script-src *", std::nullopt},
        {"https://a.example b.example/", std::nullopt},
        {"https://*.example/", std::nullopt},
        {"https://a.example,b/", std::nullopt},
        {"https://a.example'/", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
    }
}

// The directive of `name` in `policy`, or nothing.
std::optional<std::string> directive(const std::string& policy, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(policy, m, std::regex("(?:^|; )" + name + " ([^;]*)(?:;|$)"))) return std::nullopt;
    return m[1].str();
}

TEST(PagePolicy, ScriptsOnlyFromThePageAndConnectionsToItsVersionsDocument) {
    const std::string policy = content_security_policy("https://127.0.0.1:5000/versions.json");
    EXPECT_EQ(directive(policy, "default-src"), "'none'");
    // No 'unsafe-inline', 'unsafe-eval', hash or other origin for scripts.
    EXPECT_EQ(directive(policy, "script-src"), "'self'");
    EXPECT_EQ(directive(policy, "connect-src"), "'self' https://127.0.0.1:5000");
    EXPECT_EQ(directive(policy, "object-src"), "'none'");
    EXPECT_EQ(directive(policy, "frame-src"), "'none'");
    EXPECT_EQ(directive(policy, "frame-ancestors"), "'none'");
    EXPECT_EQ(directive(policy, "base-uri"), "'none'");
    EXPECT_EQ(directive(policy, "form-action"), "'none'");
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);

    EXPECT_EQ(directive(content_security_policy(kVersionsUrl), "connect-src"), "'self' https://www.corvalen.org");
    // A versions address that is no origin adds nothing to the policy.
    EXPECT_EQ(directive(content_security_policy("https://x.example; script-src *"), "connect-src"), "'self'");
    EXPECT_EQ(directive(content_security_policy("https://x.example; script-src *"), "script-src"), "'self'");
}

// A policy without 'unsafe-inline' for scripts needs a start page whose
// scripts are all files: the built page must have no inline script.
TEST(PagePolicy, BuiltStartPageHasNoInlineScriptOrHandler) {
    const auto index = embedded_assets().get("/index.html");
    ASSERT_TRUE(index.has_value());
    // Group 1 holds the attributes and group 2 the body. The body match is lazy, so it stops at
    // the first closing tag and does not swallow two scripts as one.
    const std::regex script_tag(R"(<script\b([^>]*)>([\s\S]*?)</script>)", std::regex::icase);
    int scripts = 0;
    for (std::sregex_iterator it(index->begin(), index->end(), script_tag), end; it != end; ++it, ++scripts) {
        EXPECT_TRUE(std::regex_search((*it)[1].str(), std::regex(R"(\bsrc=")"))) << (*it)[0];
        EXPECT_EQ((*it)[2].str().find_first_not_of(" \t\r\n"), std::string::npos) << (*it)[0];
    }
    // Without this count, a page in which the expression finds no script would pass the loop
    // unchecked.
    EXPECT_EQ(scripts, 1);
    EXPECT_FALSE(std::regex_search(*index, std::regex(R"(\son[a-z]+\s*=)", std::regex::icase)));
    EXPECT_EQ(index->find("javascript:"), std::string::npos);
}

}  // namespace
}  // namespace corvalen::gui
