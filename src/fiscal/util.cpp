/*
 * Helpers for random values, time texts, Base64, hex and white-space trimming, written as free
 * functions that keep no state between calls. The overloads without a time argument read the
 * system clock and pass it to the ones that take one, and both kinds of time text end in
 * format_time. random_hex fills its bytes through random_bytes and spells them with to_hex.
 * Failure is reported in two ways: random_bytes throws, while base64_decode returns its message as
 * the unexpected value. The trimming functions return views into the caller's text, so that text
 * must outlive the result.
 */
#include "fiscal/util.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <utility>

namespace fiscal::util {

void random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  // getrandom may deliver fewer bytes than asked for, so `done` tracks the filled part and the
  // loop asks for the remainder. An empty span makes no system call.
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      // A signal interrupted the call before it delivered bytes; this is no failure, so the same
      // request is repeated.
      if (errno == EINTR) continue;
      throw std::runtime_error("the system's random source failed");
    }
    done += static_cast<std::size_t>(n);
  }
}

std::string random_hex() {
  std::array<std::uint8_t, 32> bytes{};
  random_bytes(bytes);
  return to_hex(bytes);
}

namespace {

std::string format_time(std::chrono::system_clock::time_point at, bool local, const char* fmt) {
  // floor, not round: 09:05:03.999 is still second 03
  auto secs = std::chrono::floor<std::chrono::seconds>(at.time_since_epoch()).count();
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (local) {
    ::localtime_r(&t, &tm);
  } else {
    ::gmtime_r(&t, &tm);
  }
  // The longer of the two formats used here needs 20 characters plus the terminator. strftime
  // returns 0 when the result does not fit, so a much longer format would give an empty string.
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kAlphabet; the two must stay in step. '=' also gives -1, and base64_decode tells it
// apart by looking at the character.
int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// Uses the machine's time zone, so the date can differ from the one in utc_now: at 23:30 UTC on a
// machine two hours ahead, this already gives the next day.
std::string business_date() { return business_date(std::chrono::system_clock::now()); }
std::string business_date(std::chrono::system_clock::time_point at) { return format_time(at, true, "%Y-%m-%d"); }

std::string utc_now() { return utc_now(std::chrono::system_clock::now()); }
std::string utc_now(std::chrono::system_clock::time_point at) {
  return format_time(at, false, "%Y-%m-%dT%H:%M:%SZ");
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string base64_encode(std::span<const std::uint8_t> in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = in.size() - i;
  // One byte left: 8 bits fill two symbols, the second padded with four zero bits. 0x4D gives the
  // indices 19 and 16, so the text is "TQ==".
  if (rest == 1) {
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::expected<Bytes, std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(std::string("Invalid input length"));
  std::size_t pad = 0;
  // Reading the second-last character is in bounds because a non-empty text has at least 4
  // characters after the length check. At most two '=' count as padding; a further one stays in
  // the body and is rejected in the loop.
  if (!text.empty() && text.back() == '=') pad = (text[text.size() - 2] == '=') ? 2 : 1;
  std::size_t body = text.size() - pad;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  char buf[80];
  for (std::size_t i = 0; i < body; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    int v = symbol_value(c);
    if (v < 0) {
      if (c == '=') return std::unexpected(std::string("Invalid padding"));
      std::snprintf(buf, sizeof buf, "Invalid symbol %u, offset %zu.", static_cast<unsigned>(c), i);
      return std::unexpected(std::string(buf));
    }
    // Old bits may run off the top of `acc`, since only the lowest `bits` are still needed. For
    // "TQ==" the values 19 and 16 give 1232 with 12 bits; shifting by 4 yields the byte 0x4D and
    // leaves four zero bits. "TR==" would leave a 1 there and fail the check after the loop.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // the unused bits of the last symbol must be zero for a canonical text
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    std::snprintf(buf, sizeof buf, "Invalid last symbol %u, offset %zu.",
                  static_cast<unsigned>(static_cast<unsigned char>(text[body - 1])), body - 1);
    return std::unexpected(std::string(buf));
  }
  return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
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
  // The mask drops the length marker of the lead byte: 5 payload bits remain for length 2, 4 for
  // length 3 and 3 for length 4. C2 A0 becomes (2 << 6) | 0x20 = 0xA0.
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
    // Steps back over at most three continuation bytes to find where the last character begins.
    // For "a" followed by E3 80 80, `start` moves from 3 to 1.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && is_continuation(static_cast<unsigned char>(s[start]))) --start;
    auto [c, len] = decode_at(s, start);
    // The decoded length must reach exactly to the end; otherwise stray continuation bytes follow
    // a complete character, and cutting `len` bytes would remove the wrong ones.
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

}  // namespace fiscal::util
