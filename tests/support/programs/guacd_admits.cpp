// Keeps the terminal displays that the gateway lets reach guacd: guacd-admits <DISPLAYS
// Each line is "WIDTH HEIGHT DPI FONT_SIZE", with "-" for guacd's default font size; the lines
// that the gateway's own check admits are printed as they came.

#include <iostream>
#include <sstream>
#include <string>

#include "remotedesktop/guacd_display.h"

int main() {
  using VOSK::Tunvex::guacd::Display;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream fields(line);
    Display display{.terminal = true};
    std::string font_size;
    if (!(fields >> display.width >> display.height >> display.dpi >> font_size)) return 2;
    if (font_size != "-") display.font_size = std::stoi(font_size);
    if (VOSK::Tunvex::guacd::CanDraw(display)) std::cout << line << '\n';
  }
  return 0;
}
