#include "remotedesktop/guacd_display.h"

#include <algorithm>

namespace VOSK::Tunvex::guacd {
namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

// The connection process before any display, and what each pixel adds: a picture of the display
// and of the remote one, some 10 bytes a pixel. A terminal draws its own and keeps less of each.
constexpr int64_t kProcessBytes = 20 * kMiB;
constexpr int64_t kPixelBytes = 10;
constexpr int64_t kTerminalProcessBytes = 34 * kMiB;
constexpr int64_t kTerminalPixelBytes = 4;

// Each row of the scrollback is allocated at once for this many columns, and grows to the
// terminal's width once it is written; a character cell takes 16 bytes.
constexpr int64_t kRowColumns = 256;
constexpr int64_t kCellBytes = 16;

// A point is 1/72 inch: the font's height in pixels is its size in points times the DPI over 72.
// A monospace cell is narrower than that height and a line taller: these take a cell as narrow and
// a line as tall as any font gives them, so that columns are not over-counted nor rows.
constexpr double kPointsPerInch = 72;
constexpr double kLeastCellWidth = 0.5;  // of the font's height
constexpr double kMostCellWidth = 0.7;
constexpr double kMostLineHeight = 1.25;

double FontPixels(const Display& display) {
  return display.font_size * display.dpi / kPointsPerInch;
}

int64_t Pixels(const Display& display) {
  return std::max(int64_t{display.width} * display.height, display.least_pixels);
}

}  // namespace

int64_t ResidentBytes(const Display& display) {
  if (!display.terminal) return kProcessBytes + kPixelBytes * Pixels(display);
  const auto columns =
      static_cast<int64_t>(display.width / (FontPixels(display) * kLeastCellWidth)) + 1;
  return kTerminalProcessBytes + kTerminalPixelBytes * Pixels(display) +
         kCellBytes * std::max(columns, kRowColumns) * display.scrollback;
}

bool CanDraw(const Display& display) {
  if (!display.terminal) return true;
  const double font = FontPixels(display);
  return display.height >= kLeastTerminalRows * font * kMostLineHeight &&
         display.width >= kLeastTerminalColumns * font * kMostCellWidth;
}

}  // namespace VOSK::Tunvex::guacd
