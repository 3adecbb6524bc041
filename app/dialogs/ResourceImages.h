#pragma once  // The program's pixel-table images as Qt icons and cursors.

#include <QCursor>
#include <QIcon>
#include <QPixmap>

#include "resources/Images.h"

namespace orvanta::dialogs {

/// The program icon 101 at 32 x 32, with a 16 x 16 version for small places.
[[nodiscard]] QIcon ProgramIcon();
/// The pointing hand 103 with its hot spot.
[[nodiscard]] QCursor HandCursor();

}  // namespace orvanta::dialogs
