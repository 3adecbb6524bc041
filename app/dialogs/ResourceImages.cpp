#include "app/dialogs/ResourceImages.h"

#include <QImage>

namespace orvanta::dialogs {

QPixmap PixmapOf(const resources::PixelImage& image) {
  QImage pixels(image.Width, image.Height, QImage::Format_ARGB32);
  for (int y = 0; y < image.Height; ++y) {
    for (int x = 0; x < image.Width; ++x) {
      pixels.setPixel(x, y, resources::PixelAt(image, x, y));
    }
  }
  return QPixmap::fromImage(pixels);
}

QIcon ProgramIcon() {
  const QPixmap large = PixmapOf(resources::ProgramIcon());
  QIcon icon;
  icon.addPixmap(large.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  icon.addPixmap(large);
  return icon;
}

QCursor HandCursor() {
  const resources::PixelImage& hand = resources::HandCursor();
  return QCursor(PixmapOf(hand), hand.HotSpotX, hand.HotSpotY);
}

}  // namespace orvanta::dialogs
