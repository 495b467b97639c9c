/*
 * Checks which commands a page may call, given a grant and the place the call comes from. The
 * checks share one convention: an empty optional means permission, and a string is the refusal
 * text, compared word for word. Most tests read the shared default grant; those that need other
 * rules build their own grant or copy a scope. Labels and addresses are matched with wildcards,
 * whose rules have a test of their own.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gui/shell/permissions.hpp"

namespace corvalen::gui {
namespace {

// The one call site that the default grant serves: window main, showing local content. The tests
// below vary its parts to get refusals.
const CallSite kAppPage{"main", "main", true, "corvalen://app/index.html"};

std::optional<std::string> call(std::string_view key, const CallSite& site = kAppPage) {
    return check_plugin_call(default_grant(), key, site);
}

TEST(PageGrant, HoldsTheDefaultSetsOfEachModule) {
    const PermissionGrant& grant = default_grant();
    EXPECT_FALSE(grant.app_command_check);
    EXPECT_TRUE(grant.denied.empty());
    EXPECT_TRUE(grant.command_scopes.empty());
    // Equals the sum of the per-module counts below, so a command added to a default set changes
    // both numbers.
    EXPECT_EQ(grant.allowed.size(), 110u);
    std::map<std::string, int> per_module;
    for (const auto& [key, entries] : grant.allowed) {
        ASSERT_TRUE(key.starts_with("plugin:")) << key;
        // Takes the text between "plugin:", which is 7 characters long, and the bar. In
        // plugin:app|version the bar is at index 10, so 3 characters give app.
        per_module[key.substr(7, key.find('|') - 7)]++;
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].origin, GrantOrigin::Local);
        EXPECT_EQ(entries[0].window_labels, std::vector<std::string>{"main"});
        EXPECT_TRUE(entries[0].webview_labels.empty());
        EXPECT_FALSE(entries[0].command_scope.has_value());
    }
    const std::map<std::string, int> expected = {
        {"app", 7},     {"event", 4},   {"image", 5},  {"menu", 22},  {"path", 8},  {"resources", 1}, {"tray", 11},
        {"webview", 4}, {"window", 26}, {"dialog", 5}, {"opener", 2}, {"shell", 1}, {"store", 14}};
    EXPECT_EQ(per_module, expected);

    ASSERT_EQ(grant.global_scopes.size(), 1u);
    const Scope& opener = grant.global_scopes.at("opener");
    EXPECT_TRUE(opener.deny.empty());
    const std::vector<nlohmann::json> allow = {
        {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
    EXPECT_EQ(opener.allow, allow);
}

TEST(PageGrant, DecidesFrameworkCallsFromTheAppPage) {
    struct Case {
        const char* key;
        bool granted;
    };
    // Keys are compared exactly, so a capital letter or a trailing space is enough for a refusal.
    // A granted module does not bring all its commands along: window|title is allowed while
    // window|set_title is not. The refusal repeats the key unchanged, trailing space included.
    const Case cases[] = {
        {"plugin:app|version", true},
        {"plugin:dialog|open", true},
        {"plugin:event|listen", true},
        {"plugin:event|unlisten", true},
        {"plugin:opener|reveal_item_in_dir", true},
        {"plugin:opener|open_url", true},
        {"plugin:shell|open", true},
        {"plugin:window|title", true},
        {"plugin:store|set", true},
        {"plugin:window|set_title", false},
        {"plugin:window|close", false},
        {"plugin:window|create", false},
        {"plugin:webview|create_webview_window", false},
        {"plugin:webview|set_webview_zoom", false},
        {"plugin:app|default_window_icon", false},
        {"plugin:opener|open_path", false},
        {"plugin:shell|execute", false},
        {"plugin:shell|spawn", false},
        {"plugin:shell|kill", false},
        {"plugin:shell|stdin_write", false},
        {"plugin:nope|x", false},
        {"plugin:app|nope", false},
        {"plugin:App|version", false},
        {"plugin:app|version ", false},
        {"plugin:", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const auto refusal = call(c.key);
        if (c.granted) {
            EXPECT_FALSE(refusal.has_value());
        } else {
            EXPECT_EQ(refusal, std::string("Command ") + c.key + " not allowed by ACL");
        }
    }
}

TEST(PageGrant, HoldsNothingForOtherWindowsOrRemoteContent) {
    // The first four sites have local content but a label that differs from main by case, by an
    // added character or entirely. The last has the right label but remote content, so neither
    // condition is enough alone. Each site is tried with every key of the grant.
    const CallSite elsewhere[] = {
        {"Main", "Main", true, "corvalen://app/index.html"},   {"other", "other", true, "corvalen://app/index.html"},
        {"main2", "main2", true, "corvalen://app/index.html"}, {"", "", true, "corvalen://app/index.html"},
        {"main", "main", false, "https://example.com/"},
    };
    for (const auto& site : elsewhere) {
        SCOPED_TRACE(std::string(site.window_label) + " " + std::string(site.page_url));
        for (const auto& [key, entries] : default_grant().allowed) {
            EXPECT_EQ(call(key, site), "Command " + key + " not allowed by ACL");
        }
        EXPECT_EQ(check_app_command("encrypt_file", site), "Command encrypt_file not allowed by ACL");
    }
    // The same command passes from the app page, so the refusals above come from the call site and
    // not from the command name.
    EXPECT_FALSE(check_app_command("encrypt_file", kAppPage).has_value());
    EXPECT_EQ(command_not_found_text("Get_platform"), "Command Get_platform not found");
}

TEST(PageGrant, RemoteEntriesMatchThePageAddress) {
    PermissionGrant grant;
    grant.allowed["plugin:app|version"] = {
        GrantEntry{GrantOrigin::Remote, "https://*.example.com/*", {"main"}, {}, {}}};
    EXPECT_FALSE(check_plugin_call(grant, "plugin:app|version", {"main", "main", false, "https://a.example.com/x"}));
    EXPECT_TRUE(check_plugin_call(grant, "plugin:app|version", {"main", "main", false, "https://a.example.org/x"}));
    EXPECT_TRUE(check_plugin_call(grant, "plugin:app|version", kAppPage));  // local content is not remote
    // A denied key wins over an allowed one.
    grant.allowed["plugin:app|name"] = {GrantEntry{GrantOrigin::Local, {}, {"main"}, {}, {}}};
    // The denied label is a wildcard that covers main, so both lists match this call and the
    // outcome shows which one decides.
    grant.denied["plugin:app|name"] = {GrantEntry{GrantOrigin::Local, {}, {"ma*"}, {}, {}}};
    EXPECT_EQ(check_plugin_call(grant, "plugin:app|name", kAppPage), "Command plugin:app|name not allowed by ACL");
}

TEST(Wildcard, MatchesTheWholeText) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    // A star stands for any run of characters, slashes and the empty run included, and a question
    // mark for exactly one. For a*b*c and aXbYbc the stars take X and Yb. In aXbYb no c is left
    // for the end, and a match of the beginning is not enough.
    const Case cases[] = {
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main2", false},
        {"main", "", false},
        {"ma*", "main", true},
        {"*", "", true},
        {"https://*", "https://", true},
        {"https://*", "https://a/b/c", true},
        {"https://*", "http://a", false},
        {"*.example.com/*", "a.example.com/", true},
        {"a*b*c", "aXbYbc", true},
        {"a*b*c", "aXbYb", false},
        {"m?in", "main", true},
        {"m?in", "min", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
    }
}

TEST(OpenerScope, AllowsTheFourSchemesWithTheDefaultHandlerOnly) {
    const Scope& scope = default_grant().global_scopes.at("opener");
    struct Case {
        const char* url;
        std::optional<std::string> with;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"https://a.b", std::nullopt, std::nullopt},
        {"http://a.b/c?d#e", std::nullopt, std::nullopt},
        {"mailto:x", std::nullopt, std::nullopt},
        {"tel:+1234", std::nullopt, std::nullopt},
        {"https://", std::nullopt, std::nullopt},
        {"file:///etc", std::nullopt, "Not allowed to open url file:///etc"},
        {"HTTPS://a.b", std::nullopt, "Not allowed to open url HTTPS://a.b"},
        {" https://a.b", std::nullopt, "Not allowed to open url  https://a.b"},
        {"javascript:alert(1)", std::nullopt, "Not allowed to open url javascript:alert(1)"},
        {"https://a.b", "someprog", "Not allowed to open url https://a.b with someprog"},
        {"file:///etc", "someprog", "Not allowed to open url file:///etc with someprog"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(check_open_url(scope, c.url, c.with), c.refusal);
    }
    Scope with_deny = scope;
    with_deny.deny.push_back({{"url", "https://blocked.example/*"}});
    EXPECT_EQ(check_open_url(with_deny, "https://blocked.example/x", std::nullopt),
              "Not allowed to open url https://blocked.example/x");
    EXPECT_FALSE(check_open_url(with_deny, "https://fine.example/x", std::nullopt).has_value());
}

TEST(ShellOpen, AcceptsOnlyTargetsOfTheDefaultExpression) {
    const std::string refused =
        R"(Scoped command argument at position 0 was found, but failed regex validation ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
    struct Case {
        std::string target;
        bool allowed;
    };
    const Case cases[] = {
        {"https://ab", true},
        {"https://example.com/download", true},
        {"http://ab", true},
        {"mailto:ab", true},
        {"tel:12", true},
        {"https://a", false},
        {"https://", false},
        {"https://-ab", false},
        {"HTTPS://ab", false},
        {"Mailto:ab", false},
        {"file:///etc/passwd", false},
        {"ftp://ab", false},
        {" https://ab", false},
        {"https://a\n", false},
        {"", false},
        {"https://" + std::string(200000, 'a'), true},
        {"https://a" + std::string(200000, '\n'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.substr(0, 40));
        // The two targets of 200000 characters must get an answer as well, which a matcher that
        // recurses for each character might not manage within its stack.
        const auto r = check_shell_open(c.target);
        if (c.allowed) {
            EXPECT_FALSE(r.has_value());
        } else {
            EXPECT_EQ(r, refused);
        }
    }
}

}  // namespace
}  // namespace corvalen::gui
