/*
 * Trims Unicode white space from UTF-8 views and counts their characters without allocating. Both
 * trims decode one character at a time at an end of the view and stop at the first that cannot be
 * decoded or is not white space; `trim` finishes through `trim_end`. The result still points into
 * the caller's bytes, which must outlive it.
 */
#include "base/text.hpp"

#include <utility>

namespace marlune::base {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The character starting at `i` and its length; length 0 when the bytes
// there are not a well-formed UTF-8 sequence.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  std::size_t len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return {0, 0};
  // The mask keeps the lead byte's payload: for length 3, 0x7F >> 3 is 0x0F, so 0xE3 gives 3.
  char32_t c = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto cb = static_cast<unsigned char>(s[i + k]);
    if (!is_continuation(cb)) return {0, 0};
    c = (c << 6) | (cb & 0x3F);
  }
  return {c, len};
}

}  // namespace

std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && is_continuation(static_cast<unsigned char>(s[start]))) --start;
    auto [c, len] = decode_at(s, start);
    // The decoded length must reach the end exactly; a stray continuation byte after a complete
    // character ends the trimming.
    if (len != s.size() - start || !is_white_space(c)) break;
    s.remove_suffix(len);
  }
  return s;
}

std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    auto [c, len] = decode_at(s, 0);
    if (len == 0 || !is_white_space(c)) break;
    s.remove_prefix(len);
  }
  return trim_end(s);
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char b : text) n += !is_continuation(b);
  return n;
}

}  // namespace marlune::base
