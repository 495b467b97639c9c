#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

#include <nlohmann/json.hpp>

#include "gui/shell/app_context.hpp"

namespace corvalen::gui {

// What the framework operations and the drop target need of the window.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    virtual GtkWindow* window() = 0;
    virtual WebKitWebView* view() = 0;
    virtual const AppContext& context() = 0;
    // Delivers a window event to the page's listeners of that event.
    virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
};

}  // namespace corvalen::gui
