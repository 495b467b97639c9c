#include "gui/shell/app_context.hpp"

#include "util/app_id.hpp"
#include "version.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace corvalen::gui {

namespace {

constexpr int kIconSide = 32;

// A rounded square in the product colour with a keyhole, drawn once.
std::array<std::uint8_t, kIconSide * kIconSide * 4> draw_icon() {
    std::array<std::uint8_t, kIconSide * kIconSide * 4> px{};
    for (int y = 0; y < kIconSide; ++y) {
        for (int x = 0; x < kIconSide; ++x) {
            const double cx = x + 0.5, cy = y + 0.5;
            // Distance outside a square of 28 pixels with corners of radius 6.
            const double qx = std::max(std::abs(cx - 16.0) - 8.0, 0.0);
            const double qy = std::max(std::abs(cy - 16.0) - 8.0, 0.0);
            const double outside = std::sqrt(qx * qx + qy * qy) - 6.0;
            const double alpha = std::clamp(0.5 - outside, 0.0, 1.0);
            const bool hole_head = std::hypot(cx - 16.0, cy - 13.0) < 4.0;
            const bool hole_stem = std::abs(cx - 16.0) < 2.0 && cy > 13.0 && cy < 23.0;
            std::uint8_t* p = &px[static_cast<std::size_t>((y * kIconSide + x) * 4)];
            if (hole_head || hole_stem) {
                p[0] = 0xf5, p[1] = 0xf7, p[2] = 0xfa;
            } else {
                p[0] = 0x1f, p[1] = 0x4e, p[2] = 0x8c;
            }
            p[3] = static_cast<std::uint8_t>(std::lround(alpha * 255.0));
        }
    }
    return px;
}

const std::array<std::uint8_t, kIconSide * kIconSide * 4>& default_icon_pixels() {
    static const auto pixels = draw_icon();
    return pixels;
}

}  // namespace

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
    context.config.windows.push_back(std::move(main_window));

    context.package_info.name = "Corvalen Dovez";
    context.package_info.version = std::string(kVersion);

    const auto& icon = default_icon_pixels();
    context.default_window_icon = WindowIcon{kIconSide, kIconSide, icon.data(), icon.size()};
    context.grant = &default_grant();
    context.assets = &embedded_assets();
    return context;
}

}  // namespace corvalen::gui
