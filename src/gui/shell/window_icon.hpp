#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace corvalen::gui {

inline constexpr int kWindowIconSide = 32;
inline constexpr std::size_t kWindowIconBytes = std::size_t{kWindowIconSide} * kWindowIconSide * 4;

// The window's default icon: the application icon's 32 px image decoded to
// RGBA, rows top to bottom. Generated at build time from data/icons.
extern const std::array<std::uint8_t, kWindowIconBytes> kDefaultWindowIcon;

}  // namespace corvalen::gui
