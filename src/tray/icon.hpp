// The application's icon: a white letter on a violet rounded square, 32 × 32 pixels, RGBA with
// 8 bits per channel, rows top to bottom, straight (not premultiplied) alpha. The window, the
// notification-area icon and desktop notifications all show this one image.
#pragma once

#include <array>
#include <cstdint>

namespace lorewell::tray {

inline constexpr int kIconSize = 32;
using IconPixels = std::array<std::uint8_t, kIconSize * kIconSize * 4>;

// The image, drawn once and kept for the life of the process.
const IconPixels& app_icon();

}  // namespace lorewell::tray
