#include "ui/Skin.h"

#include <QFile>
#include <QImageReader>

namespace ui {

QPixmap skinPixmap(const QString& name, qreal devicePixelRatio) {
  if (devicePixelRatio > 1.0) {
    const QString doubled = QStringLiteral(":/skin/%1@2x.png").arg(name);
    if (QFile::exists(doubled)) {
      QPixmap pixmap = pngPixmap(doubled);
      pixmap.setDevicePixelRatio(2.0);
      return pixmap;
    }
  }
  return pngPixmap(QStringLiteral(":/skin/%1.png").arg(name));
}

QPixmap pngPixmap(const QString& path) {
  QImageReader reader(path, "png");
  reader.setAutoDetectImageFormat(false);
  return QPixmap::fromImage(reader.read());
}

}  // namespace ui
