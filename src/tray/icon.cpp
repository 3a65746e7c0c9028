/*
 * Draws the icon by supersampling: the share of a pixel's 16 sample points inside the rounded
 * square gives its alpha, and the share of those inside the letter blends violet towards white.
 */
#include "tray/icon.hpp"

#include <algorithm>
#include <cmath>

namespace lorewell::tray {

namespace {

constexpr int kSamples = 4;  // per axis, for smooth edges
constexpr double kCorner = 7.0;
constexpr std::uint8_t kViolet[3] = {0x7c, 0x3a, 0xed};

bool in_rounded_square(double x, double y) {
  // The clamped point lies in the inner square from 7 to 25, so the distance limit rounds just the
  // corners.
  double cx = std::clamp(x, kCorner, kIconSize - kCorner);
  double cy = std::clamp(y, kCorner, kIconSize - kCorner);
  return std::hypot(x - cx, y - cy) <= kCorner;
}

// The letter "L": a stem and a foot.
bool in_letter(double x, double y) {
  bool stem = x >= 10.0 && x <= 14.5 && y >= 7.5 && y <= 24.5;
  bool foot = x >= 10.0 && x <= 22.5 && y >= 20.0 && y <= 24.5;
  return stem || foot;
}

IconPixels draw() {
  IconPixels px{};
  for (int row = 0; row < kIconSize; ++row) {
    for (int col = 0; col < kIconSize; ++col) {
      int square = 0, letter = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          double x = col + (sx + 0.5) / kSamples, y = row + (sy + 0.5) / kSamples;
          if (!in_rounded_square(x, y)) continue;
          ++square;
          letter += in_letter(x, y);
        }
      }
      std::uint8_t* p = &px[(row * kIconSize + col) * 4];
      // Divides by the covered samples, not by 16, because alpha is straight: with 8 covered and
      // none in the letter, the colour stays full violet and alpha becomes 128.
      double white = square ? static_cast<double>(letter) / square : 0.0;
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::lround(kViolet[c] + (255 - kViolet[c]) * white));
      p[3] = static_cast<std::uint8_t>(std::lround(255.0 * square / (kSamples * kSamples)));
    }
  }
  return px;
}

}  // namespace

const IconPixels& app_icon() {
  static const IconPixels pixels = draw();
  return pixels;
}

}  // namespace lorewell::tray
