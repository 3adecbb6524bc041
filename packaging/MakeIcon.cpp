// Writes the program icon (the pixel table the windows use) as PNG files for the desktop's
// icon theme: orv_make_icon FOLDER SIZE... writes FOLDER/orvanta-SIZE.png for each size, each
// pixel of the 32 x 32 table grown to a square of SIZE / 32 pixels (no smoothing, so the edges
// stay as drawn).

#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "resources/Images.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: orv_make_icon FOLDER SIZE...\n");
    return 2;
  }
  const orvanta::resources::PixelImage& icon = orvanta::resources::ProgramIcon();
  for (int a = 2; a < argc; ++a) {
    const int size = std::atoi(argv[a]);
    if (size < icon.Width || size % icon.Width != 0 || icon.Width != icon.Height) {
      std::fprintf(stderr, "orv_make_icon: %s is no multiple of %d\n", argv[a], icon.Width);
      return 2;
    }
    const int scale = size / icon.Width;
    QImage image(size, size, QImage::Format_ARGB32);
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        image.setPixel(x, y, orvanta::resources::PixelAt(icon, x / scale, y / scale));
      }
    }
    const std::string path = std::string(argv[1]) + "/orvanta-" + std::to_string(size) + ".png";
    if (!image.save(QString::fromStdString(path), "PNG")) {
      std::fprintf(stderr, "orv_make_icon: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
