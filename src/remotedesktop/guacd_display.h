#pragma once

#include <cstdint>

// What a display costs guacd, and which displays its terminal can draw: figures of guacd 1.6.0,
// whose connection process keeps a picture of the display, and for a terminal a character cell for
// each column of each row of its scrollback.
namespace VOSK::Tunvex::guacd {

// A display as the browser's "size" and the terminal's parameters give it. guacd's defaults where
// they give nothing.
struct Display {
  int width = 1024;
  int height = 768;
  int dpi = 96;
  // Where the remote server draws a display of its own, guacd keeps that one however the browser
  // is sized.
  int64_t least_pixels = 0;
  bool terminal = false;
  int font_size = 12;     // points
  int scrollback = 1000;  // rows
};

// The resident memory of guacd's connection process for the display, in bytes.
[[nodiscard]] int64_t ResidentBytes(const Display& display);

// For a terminal, whether it has room for the rows and columns of its font that guacd needs: with
// fewer than 2 rows or 1 column, guacd's connection process ends on a division by zero or a failed
// assertion.
[[nodiscard]] bool CanDraw(const Display& display);

}  // namespace VOSK::Tunvex::guacd
