#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gui/shell/permissions.hpp"
#include "gui/shell/web_assets.hpp"

namespace corvalen::gui {

struct WindowSettings {
    std::string label;
    std::string url;  // start page inside the application's files
    std::string title;
    int width = 800;
    int height = 600;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool file_drop = true;  // dropped files reach the page as window events
    bool devtools = false;
};

// What the page reads through "plugin:app|name" and "plugin:app|version".
struct ProductInfo {
    std::string name;
    std::string version;
};

struct AppConfiguration {
    std::string identifier;  // names the per-user folders
    std::vector<WindowSettings> windows;
};

// 32 by 32 pixels, RGBA, rows top to bottom.
struct WindowIcon {
    int width = 0;
    int height = 0;
    const std::uint8_t* rgba = nullptr;
    std::size_t size = 0;
};

struct AppContext {
    AppConfiguration config;
    ProductInfo package_info;
    WindowIcon default_window_icon;
    const PermissionGrant* grant = nullptr;
    const WebAssetTable* assets = nullptr;
};

// The origin the page is served from; it must not change between versions,
// since the page's local storage is kept per origin.
inline constexpr std::string_view kAppScheme = "corvalen";
inline constexpr std::string_view kAppOrigin = "corvalen://app";

// Builds the desktop application's constant context. Reads nothing from
// outside and has no side effect.
AppContext generated_context();

}  // namespace corvalen::gui
