#pragma once
// Text answered by a printer: UTF-8 with every invalid sequence replaced.

#include <string>
#include <string_view>

namespace marlune::fiscal_device {

// Each maximal invalid subpart becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The first `count` characters of UTF-8 text (all of it when shorter).
std::string_view utf8_prefix(std::string_view text, std::size_t count);

}  // namespace marlune::fiscal_device
