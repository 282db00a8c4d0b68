#include "ui/Skin.h"

#include <QFile>
#include <QImageReader>
#include <cmath>

namespace ui {

QPixmap skinPixmap(const QString& name, qreal devicePixelRatio) {
  const QString doubled = QStringLiteral(":/skin/%1@2x.png").arg(name);
  if (devicePixelRatio <= 1.0 || !QFile::exists(doubled))
    return pngPixmap(QStringLiteral(":/skin/%1.png").arg(name));
  QPixmap source = pngPixmap(doubled);
  if (devicePixelRatio == 2.0) {
    source.setDevicePixelRatio(2.0);
    return source;
  }
  // At a ratio between the pictures' own (1.25, 1.5 on many laptops) the painter would scale the
  // picture without smoothing each time it draws it: scale it once, smoothly, to the device's pixels.
  const QSizeF logical = QSizeF(source.size()) / 2.0;
  QPixmap fitted = source.scaled(std::lround(logical.width() * devicePixelRatio),
                                 std::lround(logical.height() * devicePixelRatio), Qt::IgnoreAspectRatio,
                                 Qt::SmoothTransformation);
  fitted.setDevicePixelRatio(devicePixelRatio);
  return fitted;
}

QPixmap pngPixmap(const QString& path) {
  QImageReader reader(path, "png");
  reader.setAutoDetectImageFormat(false);
  return QPixmap::fromImage(reader.read());
}

}  // namespace ui
