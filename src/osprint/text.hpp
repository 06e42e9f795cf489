#pragma once
// Unicode case mapping and white space for the printer modules: queue names,
// drivers, USB texts and port paths are matched after Unicode upper- or
// lower-casing.

#include <string>
#include <string_view>

#include "base/text.hpp"

namespace marlune::osprint::text {

// The Unicode White_Space property (shared with the fiscal texts).
using marlune::base::is_white_space;

// The character at `i` (advanced past it); a byte that does not start a
// well-formed UTF-8 sequence reads as U+FFFD and advances by one.
char32_t next_char(std::string_view s, std::size_t& i);
void append_char(std::string& out, char32_t c);

// Full Unicode upper-casing: the characters whose capital is several letters
// ("ß" gives "SS", "ﬁ" gives "FI") expand; every other one maps one to one.
std::string upper(std::string_view s);
// Unicode lower-casing ("İ" gives "i̇").
std::string lower(std::string_view s);

}  // namespace marlune::osprint::text
