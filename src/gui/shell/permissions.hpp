#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvalen::gui {

enum class GrantOrigin { Local, Remote };

struct GrantEntry {
    GrantOrigin origin = GrantOrigin::Local;
    std::string remote_url_pattern;  // only for GrantOrigin::Remote
    std::vector<std::string> window_labels;
    std::vector<std::string> webview_labels;
    std::optional<int> command_scope;
};

struct Scope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

// What the page may call besides the program's own commands.
struct PermissionGrant {
    bool app_command_check = false;
    std::map<std::string, std::vector<GrantEntry>> allowed;
    std::map<std::string, std::vector<GrantEntry>> denied;
    std::map<int, Scope> command_scopes;
    std::map<std::string, Scope> global_scopes;
};

// Where a call from the page comes from.
struct CallSite {
    std::string_view window_label;
    std::string_view webview_label;
    bool local = false;         // the application's own content
    std::string_view page_url;  // used by remote grant entries
};

inline constexpr std::string_view kPluginPrefix = "plugin:";
inline constexpr std::string_view kShellOpenExpression = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// The grant built into the program: the default sets of the core modules and
// of the dialog, opener, shell and store plug-ins.
const PermissionGrant& default_grant();

// Wildcard match of the whole text; "*" is any run (also empty and "/"), "?" one character.
bool wildcard_match(std::string_view pattern, std::string_view text);

bool is_plugin_key(std::string_view name);

// nullopt when the framework operation `key` is granted to the caller,
// otherwise the refusal text.
std::optional<std::string> check_plugin_call(const PermissionGrant& grant, std::string_view key, const CallSite& site);

// The program's own commands are taken only from the application's content in
// window "main"; nullopt when the caller may call them.
std::optional<std::string> check_app_command(std::string_view name, const CallSite& site);

// The opener's URL scope for open_url; nullopt when allowed.
std::optional<std::string> check_open_url(const Scope& scope, std::string_view url,
                                          const std::optional<std::string>& with);

// The shell's default target rule for open; nullopt when allowed.
std::optional<std::string> check_shell_open(std::string_view target);

std::string command_not_found_text(std::string_view name);
std::string not_allowed_by_acl_text(std::string_view key);

}  // namespace corvalen::gui
