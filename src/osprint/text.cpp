/*
 * Changes the case of UTF-8 text one character at a time: next_char decodes and moves the index
 * on, the mapping is applied, and append_char encodes the result. Ill-formed bytes come out as
 * U+FFFD, so upper and lower do not fail on bad input. Their result can therefore differ from the
 * input in length as well as in case.
 */
#include "osprint/text.hpp"

#include <utf8proc.h>

namespace marlune::osprint::text {

char32_t next_char(std::string_view s, std::size_t& i) {
  utf8proc_int32_t c = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                  static_cast<utf8proc_ssize_t>(s.size() - i), &c);
  // Moving on by one byte even on failure is what makes the callers' loops end. A cut-off
  // "\xE2\x82" reads as two U+FFFD.
  if (n <= 0) {
    ++i;
    return 0xFFFD;
  }
  i += static_cast<std::size_t>(n);
  return static_cast<char32_t>(c);
}

void append_char(std::string& out, char32_t c) {
  utf8proc_uint8_t buf[4];
  // Four bytes hold the longest UTF-8 character; a value above U+10FFFF encodes to zero bytes and
  // adds nothing.
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

namespace {

// The unconditional multi-letter capitals whose result holds a Latin letter;
// the remaining ones (Greek, Armenian) give only letters of their own script,
// which no caller looks for.
std::u32string_view special_upper(char32_t c) {
  // An empty result means there is no entry, and upper then falls back to the one-to-one mapping.
  switch (c) {
    case 0x00DF:
      return U"SS";
    case 0x0149:
      return U"\u02BCN";
    case 0x01F0:
      return U"J\u030C";
    case 0x1E96:
      return U"H\u0331";
    case 0x1E97:
      return U"T\u0308";
    case 0x1E98:
      return U"W\u030A";
    case 0x1E99:
      return U"Y\u030A";
    case 0x1E9A:
      return U"A\u02BE";
    case 0xFB00:
      return U"FF";
    case 0xFB01:
      return U"FI";
    case 0xFB02:
      return U"FL";
    case 0xFB03:
      return U"FFI";
    case 0xFB04:
      return U"FFL";
    case 0xFB05:
      return U"ST";
    case 0xFB06:
      return U"ST";
    default:
      return {};
  }
}

}  // namespace

std::string upper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = next_char(s, i);
    if (auto sp = special_upper(c); !sp.empty()) {
      for (char32_t x : sp) append_char(out, x);
    } else {
      append_char(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))));
    }
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = next_char(s, i);
    // The full lower case of U+0130 is two characters, which utf8proc_tolower can't return because
    // it gives one code point.
    if (c == 0x0130) {
      out += "i\u0307";
    } else {
      append_char(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
  }
  return out;
}

}  // namespace marlune::osprint::text
