/*
 * Assembles the constant description of the application: identifier, main window, product name and
 * version, icon, grant and page files. The icon's pixels, the grant and the files are only pointed
 * to, so they must outlive the context.
 */
#include "gui/shell/app_context.hpp"

#include "gui/shell/window_icon.hpp"

#include "util/app_id.hpp"
#include "version.hpp"

#include <string>
#include <utility>

namespace corvalen::gui {

AppContext generated_context() {
    WindowSettings main_window;
    main_window.label = "main";
    main_window.url = "index.html";
    main_window.title = "Corvalen Dovez";
    main_window.width = 800;
    main_window.height = 750;
    main_window.resizable = false;

    AppContext context;
    context.config.identifier = std::string(tavrin::kApplicationId);
    // FrameworkOps::window_query takes the front of this list without a check, so it must not be
    // empty.
    context.config.windows.push_back(std::move(main_window));

    context.package_info.name = "Corvalen Dovez";
    context.package_info.version = std::string(kVersion);

    context.default_window_icon =
        WindowIcon{kWindowIconSide, kWindowIconSide, kDefaultWindowIcon.data(), kDefaultWindowIcon.size()};
    context.grant = &default_grant();
    context.assets = &embedded_assets();
    return context;
}

}  // namespace corvalen::gui
