#pragma once

#include <QPixmap>
#include <QString>

namespace ui {

// The window's pictures, drawn by scripts/make-skin.sh and compiled in as resources. On a screen with
// a device pixel ratio above 1 the double-size picture is used, so the skin stays sharp.
QPixmap skinPixmap(const QString& name, qreal devicePixelRatio);

}  // namespace ui
