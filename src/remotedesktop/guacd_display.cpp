#include "remotedesktop/guacd_display.h"

#include <algorithm>

namespace VOSK::Tunvex::guacd {
namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

// guacd's connection process, measured at every size it accepts with the session's scrollback
// full: for RDP and VNC, 24 MiB and 8 bytes for each pixel of the display, which guacd resizes the
// remote one to; for SSH, 40 MiB, 4 bytes a pixel and 36 bytes for each character cell of the
// scrollback, of at most guacd's 1024 columns.
constexpr int64_t kProcessBytes = 24 * kMiB;
constexpr int64_t kPixelBytes = 8;
constexpr int64_t kTerminalProcessBytes = 40 * kMiB;
constexpr int64_t kTerminalPixelBytes = 4;
constexpr int64_t kCellBytes = 36;
constexpr int64_t kMostColumns = 1024;

// guacd's terminal lays out cells of its "monospace" font, some 0.60 by 1.17 of the font's height
// in pixels (its size in points, times the DPI over 72), within a margin of 7.5 pixels at 96 DPI
// and beside a scrollbar of 16. These take a cell somewhat larger, as a wider font or its hinting
// may make it, and ask one row and one column more than guacd needs: 2 columns and 3 rows.
constexpr int kScrollbarWidth = 16;
constexpr int kLeastColumns = 2;
constexpr int kLeastRows = 3;

// In points times DPI: ceil(0.65 of the font's height) and one more pixel.
int CellWidth(int64_t size) { return static_cast<int>((size * 13 + 1439) / 1440 + 1); }
// ceil(1.25 of the font's height) and one more pixel.
int CellHeight(int64_t size) { return static_cast<int>((size * 5 + 287) / 288 + 1); }
int Margin(int dpi) { return (dpi * 15 + 191) / 192; }

// With a cell as narrow as any monospace font makes it, half the font's height, so that the
// columns are not undercounted.
int64_t MostColumns(const Display& display) {
  const int64_t least_width = std::max<int64_t>(1, display.font_size * display.dpi / 144);
  return std::min(kMostColumns, display.width / least_width + 1);
}

int64_t Pixels(const Display& display) {
  return std::max(int64_t{display.width} * display.height, display.least_pixels);
}

}  // namespace

int64_t ResidentBytes(const Display& display) {
  if (!display.terminal) return kProcessBytes + kPixelBytes * Pixels(display);
  return kTerminalProcessBytes + kTerminalPixelBytes * Pixels(display) +
         kCellBytes * MostColumns(display) * display.scrollback;
}

bool CanDraw(const Display& display) {
  if (!display.terminal) return true;
  const int64_t size = int64_t{display.font_size} * display.dpi;
  const int margin = Margin(display.dpi);
  return display.width >= kScrollbarWidth + 2 * margin + kLeastColumns * CellWidth(size) &&
         display.height >= 2 * margin + kLeastRows * CellHeight(size);
}

}  // namespace VOSK::Tunvex::guacd
