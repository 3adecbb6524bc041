/*
 * Turns the pixel tables of the resources into Qt objects, converting the image anew on each call.
 */
#include "app/dialogs/ResourceImages.h"

#include <QImage>

#include "platform/gui/DialogManager.h"

namespace orvanta::dialogs {
namespace {

QPixmap PixmapOf(const resources::PixelImage& image) {
  return QPixmap::fromImage(platform::gui::ImageFromResource(image));
}

}  // namespace

QIcon ProgramIcon() {
  const QPixmap large = PixmapOf(resources::ProgramIcon());
  QIcon icon;
  // The icon holds both sizes, so Qt need not shrink the large image itself where a small one is
  // wanted.
  icon.addPixmap(large.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  icon.addPixmap(large);
  return icon;
}

QCursor HandCursor() {
  const resources::PixelImage& hand = resources::HandCursor();
  return QCursor(PixmapOf(hand), hand.HotSpotX, hand.HotSpotY);
}

}  // namespace orvanta::dialogs
