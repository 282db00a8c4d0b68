/*
 * Turns 8-bit text into UTF-8, and checks or repairs UTF-8 with one strict sequence test that both
 * jobs share. Outside Windows, text that passes the check is returned as it is, while a single bad
 * byte sends the whole text through the Windows-1251 table. On Windows the system's code page
 * decides instead, through the Win32 helpers. No state is kept between calls.
 */
#include "platform/Text8Bit.h"

#include <cstdint>

#ifdef _WIN32
#include <windows.h>

#include "platform/Win32Text.h"
#endif

namespace platform {

#ifndef _WIN32

namespace {

// Bytes 0x80-0xFF of Windows-1251; 0x98 is unassigned there.
constexpr char16_t kCp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A,
    0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// A char16_t needs at most three bytes, so there is no four-byte branch. 0x0410 takes the middle
// one: 0xC0 | 0x10 and 0x80 | 0x10 give D0 90.
void appendUtf8(std::string& out, char16_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

#endif

namespace {

// The length of the well-formed UTF-8 sequence at `i`, or 0 when there is none.
std::size_t sequenceAt(std::string_view bytes, std::size_t i) {
  const auto b0 = static_cast<std::uint8_t>(bytes[i]);
  if (b0 < 0x80) return 1;
  std::size_t length;
  std::uint32_t cp;
  // C0 and C1 could only begin overlong two-byte forms, so the range starts at C2 and the overlong
  // test below needs lengths 3 and 4 only.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  // Callers keep `i` below the size, so the subtraction cannot wrap. A sequence cut short by the
  // end of the text is invalid.
  if (bytes.size() - i < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<std::uint8_t>(bytes[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // E0 80 80 decodes to 0, which is below 0x800 and so overlong; F4 90 80 80 decodes to 0x110000,
  // past the last code point.
  const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
  if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
  return length;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = sequenceAt(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string replaceInvalidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = sequenceAt(bytes, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // One byte only, so that a good character after a broken lead survives: C3 41 becomes U+FFFD
      // and "A".
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

#ifdef _WIN32

// Windows names the code page itself: the system's ANSI code page, whatever the bytes look like.
std::string system8BitToUtf8(std::string_view bytes) { return win32::codePageToUtf8(bytes, CP_ACP); }

#else

std::string system8BitToUtf8(std::string_view bytes) {
  // CF F0 fails here, as F0 cannot continue a sequence, and is then read as two Cyrillic letters.
  if (isValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    const auto b = static_cast<std::uint8_t>(ch);
    appendUtf8(out, b < 0x80 ? static_cast<char16_t>(b) : kCp1251High[b - 0x80]);
  }
  return out;
}

#endif

}  // namespace platform
