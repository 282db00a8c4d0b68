#include "app/AdPicture.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <stdexcept>

namespace app {

QImage decodeAdPicture(const std::string& bytes, const std::string& url) {
  static constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
  if (bytes.size() < 8 || bytes.compare(0, 8, kPngSignature, 8) != 0) {
    throw std::runtime_error("The picture at " + url + " is not a PNG image");
  }
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  QImageReader reader(&buffer, "png");
  reader.setAutoDetectImageFormat(false);  // the signature says PNG; no plug-in need be asked
  // A picture that claims to be enormous is refused before it is decoded.
  const QSize declared = reader.size();
  if (!declared.isValid() || qint64{declared.width()} * declared.height() > kMaxPicturePixels) {
    throw std::runtime_error("The PNG image at " + url + " has unusable dimensions");
  }
  QImage picture = reader.read();
  if (picture.isNull()) throw std::runtime_error("The PNG image at " + url + " cannot be decoded");
  return picture;
}

}  // namespace app
