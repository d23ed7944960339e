#include "context/icon.hpp"

#include <array>
#include <cstdint>

namespace velto {
namespace {

constexpr int kSize = static_cast<int>(kWindowIconSize);
// Coordinates in 1/32 of a pixel, so that 16 x 16 samples a pixel sit on odd values.
constexpr int kUnit = 32;
constexpr int kSamples = 16;
constexpr int kEdgeLow = 1 * kUnit;  // a one-pixel margin on every side
constexpr int kEdgeHigh = (kSize - 1) * kUnit;
constexpr int kRadius = 7 * kUnit;

constexpr bool inside(int x, int y) {
  if (x < kEdgeLow || x > kEdgeHigh || y < kEdgeLow || y > kEdgeHigh) return false;
  const auto clamp = [](int v) {
    return v < kEdgeLow + kRadius    ? kEdgeLow + kRadius
           : v > kEdgeHigh - kRadius ? kEdgeHigh - kRadius
                                     : v;
  };
  const int dx = x - clamp(x);
  const int dy = y - clamp(y);
  return dx * dx + dy * dy <= kRadius * kRadius;
}

// Coverage by supersampling keeps this integer-only and so computable at compile time.
constexpr std::uint8_t coverage_alpha(int px, int py) {
  // Away from the corner arcs the edges lie on pixel boundaries, so a pixel there is
  // either all in or all out; sampling only the corners keeps within the compiler's
  // evaluation budget.
  constexpr int kCorner = (kEdgeLow + kRadius) / kUnit;
  const auto near_corner = [](int p) { return p < kCorner || p >= kSize - kCorner; };
  if (!near_corner(px) || !near_corner(py)) {
    const auto in_body = [](int p) {
      return p * kUnit >= kEdgeLow && (p + 1) * kUnit <= kEdgeHigh;
    };
    return in_body(px) && in_body(py) ? 255 : 0;
  }
  int hits = 0;
  for (int sy = 0; sy < kSamples; ++sy) {
    for (int sx = 0; sx < kSamples; ++sx) {
      hits += inside(px * kUnit + 2 * sx + 1, py * kUnit + 2 * sy + 1) ? 1 : 0;
    }
  }
  constexpr int kAll = kSamples * kSamples;
  return static_cast<std::uint8_t>((hits * 255 + kAll / 2) / kAll);
}

constexpr std::array<std::uint8_t, kSize * kSize * 4> make_icon() {
  std::array<std::uint8_t, kSize * kSize * 4> rgba{};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const std::uint8_t a = coverage_alpha(x, y);
      if (a == 0) continue;  // fully transparent pixels stay black
      // A vertical blend from a lighter to a deeper blue.
      const int t = y * 255 / (kSize - 1);
      std::uint8_t* px = &rgba[static_cast<std::size_t>((y * kSize + x) * 4)];
      px[0] = static_cast<std::uint8_t>(0x3d + (0x1b - 0x3d) * t / 255);
      px[1] = static_cast<std::uint8_t>(0x8b + (0x4d - 0x8b) * t / 255);
      px[2] = static_cast<std::uint8_t>(0xe8 + (0xa6 - 0xe8) * t / 255);
      px[3] = a;
    }
  }
  return rgba;
}

constexpr auto kIcon = make_icon();
static_assert(kIcon.size() == 4096);

}  // namespace

framekit::IconView window_icon() { return {kWindowIconSize, kWindowIconSize, kIcon}; }

}  // namespace velto
