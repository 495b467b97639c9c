/*
 * Decides whether a call from the page may run: each check returns nullopt for yes and the refusal
 * text for no. Plug-in calls are looked up by key in a PermissionGrant, where a fitting denied
 * entry beats an allowed one and an unlisted key is refused. App commands are judged by the call
 * site alone, URLs by the deny and allow lists of a Scope, and shell targets by a regular
 * expression. Labels, page URLs and scope patterns all go through wildcard_match, so a change
 * there shifts several checks at once.
 */
#include "gui/shell/permissions.hpp"

#include <initializer_list>
#include <regex>
#include <utility>

namespace corvalen::gui {

namespace {

struct ModuleOps {
    std::string_view module;
    // Refers to an array it does not own. That array lives as long as the table here because the
    // table is initialised directly at namespace scope; assigning a temporary list to this field
    // later would leave it dangling.
    std::initializer_list<std::string_view> ops;
};

// Core modules are keyed "plugin:<module>|<op>" just like the plug-ins.
const ModuleOps kGrantedOps[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "framework_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "set_show_menu_on_left_click",
      "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"available_monitors",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "theme",
      "title"}},
    {"dialog", {"ask", "confirm", "message", "open", "save"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"shell", {"open"}},
    {"store",
     {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset", "save",
      "set", "values"}},
};

PermissionGrant build_default_grant() {
    PermissionGrant grant;
    grant.app_command_check = false;
    // The same entry is copied under each key, so these operations are granted to local pages
    // labelled "main" and to no remote page.
    const GrantEntry entry{GrantOrigin::Local, {}, {"main"}, {}, std::nullopt};
    for (const auto& m : kGrantedOps) {
        // Module "store" with op "get" becomes the key "plugin:store|get". The assignment replaces
        // the list, so an op named twice still has one entry.
        for (auto op : m.ops)
            grant.allowed[std::string(kPluginPrefix) + std::string(m.module) + "|" + std::string(op)] = {entry};
    }
    Scope opener;
    for (auto pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) opener.allow.push_back({{"url", pattern}});
    grant.global_scopes.emplace("opener", std::move(opener));
    return grant;
}

bool any_label_matches(const std::vector<std::string>& patterns, std::string_view label) {
    for (const auto& p : patterns) {
        if (wildcard_match(p, label)) return true;
    }
    return false;
}

// The origin and a label must both fit. A local entry never serves a remote page, nor a remote
// entry a local one. Either the window or the webview label is enough, but an entry with both
// lists empty fits nobody.
bool entry_fits(const GrantEntry& entry, const CallSite& site) {
    if (entry.origin == GrantOrigin::Local) {
        if (!site.local) return false;
    } else if (site.local || !wildcard_match(entry.remote_url_pattern, site.page_url)) {
        return false;
    }
    return any_label_matches(entry.window_labels, site.window_label) ||
           any_label_matches(entry.webview_labels, site.webview_label);
}

bool any_entry_fits(const std::map<std::string, std::vector<GrantEntry>>& table, std::string_view key,
                    const CallSite& site) {
    auto it = table.find(std::string(key));
    // An unknown key counts as no fit, which means "not denied" for the denied table but "refused"
    // for the allowed one.
    if (it == table.end()) return false;
    for (const auto& e : it->second) {
        if (entry_fits(e, site)) return true;
    }
    return false;
}

// A scope entry applies to a URL when its "url" pattern matches the whole text.
bool scope_entry_matches(const nlohmann::json& entry, std::string_view url) {
    // Malformed entries match nothing; these tests also keep get_ref below from throwing on a
    // value that is not a string.
    if (!entry.is_object()) return false;
    auto it = entry.find("url");
    if (it == entry.end() || !it->is_string()) return false;
    return wildcard_match(it->get_ref<const std::string&>(), url);
}

}  // namespace

const PermissionGrant& default_grant() {
    // Built on the first call and shared by later ones; the reference stays valid until the
    // program exits.
    static const PermissionGrant grant = build_default_grant();
    return grant;
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
    // Iterative glob with one backtrack point: linear enough for labels and URLs.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        // Compares bytes, case included; '?' takes exactly one byte, so it does not cover a
        // multi-byte UTF-8 character.
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p, ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            // Lets the last star swallow one more byte and retries what follows it. With "a*c" on
            // "abcc", the first 'c' uses up the pattern too early, so the star grows to "bc" and
            // the final 'c' matches.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up, so only stars may remain in the pattern: "a*" matches "a", "a?" does
    // not.
    return p == pattern.size();
}

// Tests the prefix only; a key naming no known operation still counts as a plug-in key and is
// refused by the lookup in check_plugin_call.
bool is_plugin_key(std::string_view name) { return name.starts_with(kPluginPrefix); }

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string not_allowed_by_acl_text(std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
}

std::optional<std::string> check_plugin_call(const PermissionGrant& grant, std::string_view key, const CallSite& site) {
    if (any_entry_fits(grant.denied, key, site) || !any_entry_fits(grant.allowed, key, site)) {
        return not_allowed_by_acl_text(key);
    }
    return std::nullopt;
}

std::optional<std::string> check_app_command(std::string_view name, const CallSite& site) {
    // Takes no grant: the page must be local and the window label exactly "main", with no
    // wildcards and no regard to the webview label.
    if (site.local && site.window_label == "main") return std::nullopt;
    return not_allowed_by_acl_text(name);
}

std::optional<std::string> check_open_url(const Scope& scope, std::string_view url,
                                          const std::optional<std::string>& with) {
    // Deny entries are read first and win over a matching allow entry. An empty allow list refuses
    // every URL, and so does a `with` that is set, even to an empty string.
    bool denied = false;
    for (const auto& d : scope.deny) denied = denied || scope_entry_matches(d, url);
    bool allowed = false;
    // Entries carry no program setting, so they allow the default handler only.
    if (!denied && !with) {
        for (const auto& a : scope.allow) allowed = allowed || scope_entry_matches(a, url);
    }
    if (allowed) return std::nullopt;
    return "Not allowed to open url " + std::string(url) + (with ? " with " + *with : std::string());
}

std::optional<std::string> check_shell_open(std::string_view target) {
    // Compiled once, on the first call, since building a std::regex costs far more than testing a
    // short text.
    static const std::regex expression{std::string(kShellOpenExpression), std::regex::ECMAScript};
    // A match depends only on the scheme and the two characters after it, so a
    // short prefix decides it and a huge target cannot exhaust the recursive matcher.
    const std::string text(target.substr(0, 32));
    if (std::regex_search(text, expression)) return std::nullopt;
    return "Scoped command argument at position 0 was found, but failed regex validation " +
           std::string(kShellOpenExpression);
}

}  // namespace corvalen::gui
