#pragma once

#include <QPixmap>
#include <QString>

namespace ui {

// The window's pictures, drawn by scripts/make-skin.sh and compiled in as resources. On a screen with
// a device pixel ratio above 1 the picture comes from the double-size one, made to the screen's own
// pixels when the ratio is not 2, so the skin stays sharp at every scale.
QPixmap skinPixmap(const QString& name, qreal devicePixelRatio);

// A PNG file or resource. Read as PNG only: asked to find the format itself, Qt would first load every
// image plug-in it has to ask each whether it reads PNG, which the start then waits for.
QPixmap pngPixmap(const QString& path);

}  // namespace ui
