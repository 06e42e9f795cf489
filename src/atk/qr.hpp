#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace marlune::atk {

// The QR code of a text at error-correction level M in the smallest version
// that holds it, one text of "1" (dark) and "0" (light) per module row, top
// row first, without the quiet zone. Empty when the text fits no version.
std::vector<std::string> qr_modules(std::string_view text);

}  // namespace marlune::atk
