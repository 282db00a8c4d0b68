#pragma once

#include <QImage>
#include <string>

namespace app {

// The area shows a picture clipped, whatever its shape; only the decoded size is capped, so that a
// small file claiming an enormous picture cannot take the memory: 16 megapixels, 64 MiB at 32 bits.
inline constexpr qint64 kMaxPicturePixels = qint64{16} << 20;

// An advertising picture from the bytes served at `url`: a PNG image within kMaxPicturePixels.
// Throws std::runtime_error, naming the address, for anything else.
QImage decodeAdPicture(const std::string& bytes, const std::string& url);

}  // namespace app
