/*
 * Turns arbitrary bytes into valid UTF-8 and cuts text at a character boundary. The repair loop
 * asks valid_at for each position and either copies the sequence or writes one replacement, then
 * skips what was judged; the skip is at least one byte, so the loop always ends.
 */
#include "fiscal_device/utf8.hpp"

#include <cstdint>

namespace marlune::fiscal_device {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 with `bad` set to the
// number of bytes of its maximal invalid subpart (at least 1).
std::size_t valid_at(std::string_view s, std::size_t i, std::size_t& bad) {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t need = 0;
  // Bounds for the second byte only. They refuse overlong forms (after E0 and F0), surrogates
  // (after ED) and values above U+10FFFF (after F4).
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      // The k bytes before the cut are one bad unit: E2 82 at the end gives a single replacement,
      // not two.
      bad = k;
      return 0;
    }
    const std::uint8_t t = b(i + k);
    const bool ok = k == 1 ? (t >= lo && t <= hi) : (t >= 0x80 && t <= 0xBF);
    if (!ok) {
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 1;
    const std::size_t n = valid_at(bytes, i, bad);
    if (n) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes are not counted, so the cut falls just before a lead byte.
    if ((static_cast<std::uint8_t>(text[i]) & 0xC0) != 0x80) {
      if (chars == count) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

}  // namespace marlune::fiscal_device
