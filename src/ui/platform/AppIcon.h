#pragma once

#include <QIcon>

// The application icon: the logo drawn into a rounded square inset by a
// tenth on every side of a 512 × 512 image, or the current icon when the
// logo cannot be loaded.
namespace AppIcon {
QIcon make();
}
