#include "ui/Skin.h"

#include <QFile>

namespace ui {

QPixmap skinPixmap(const QString& name, qreal devicePixelRatio) {
  if (devicePixelRatio > 1.0) {
    const QString doubled = QStringLiteral(":/skin/%1@2x.png").arg(name);
    if (QFile::exists(doubled)) {
      QPixmap pixmap(doubled);
      pixmap.setDevicePixelRatio(2.0);
      return pixmap;
    }
  }
  return QPixmap(QStringLiteral(":/skin/%1.png").arg(name));
}

}  // namespace ui
