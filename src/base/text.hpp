// Text: the Unicode White_Space trim and character counts of UTF-8 text.
#pragma once

#include <cstddef>
#include <string_view>

namespace marlune::base {

// Whether the character has the Unicode White_Space property.
bool is_white_space(char32_t c);

// Removes the characters with the Unicode White_Space property from both ends
// (or only the end). Bytes that are not valid UTF-8 stop the trimming.
std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);

// Number of Unicode scalar values in UTF-8 text (bytes that start a character).
std::size_t char_count(std::string_view text);

}  // namespace marlune::base
