#include "atk/qr.hpp"

#include <memory>

#include <qrencode.h>

namespace marlune::atk {

std::vector<std::string> qr_modules(std::string_view text) {
  // No symbol holds more than 7089 characters (all digits, level L).
  if (text.size() > 7089) return {};
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(nullptr, QRcode_free);
  if (text.find('\0') == std::string_view::npos) {
    // Version 0 asks for the smallest version; the 8-bit hint lets the
    // encoder split the text into numeric, alphanumeric and byte segments.
    const std::string c_text(text);
    code.reset(QRcode_encodeString(c_text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  } else {
    // A text with NUL cannot go through the segmenting C-string entry.
    code.reset(QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                                 QR_ECLEVEL_M));
  }
  if (!code) return {};
  const auto width = static_cast<std::size_t>(code->width);
  std::vector<std::string> rows(width, std::string(width, '0'));
  for (std::size_t y = 0; y < width; ++y)
    for (std::size_t x = 0; x < width; ++x)
      if (code->data[y * width + x] & 1) rows[y][x] = '1';
  return rows;
}

}  // namespace marlune::atk
