/*
 * Provides random bytes and the text forms of binary data, base64 and lower-case hex. Encoding
 * cannot be refused, while decoding is strict and accepts only the one canonical text for given
 * bytes.
 */
#include "base/bytes.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace marlune::base {

void random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  // The system call may deliver fewer bytes than asked, so the loop continues behind what has
  // arrived. A signal only causes a retry; an empty span makes no call.
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("the system's random source failed");
    }
    done += static_cast<std::size_t>(n);
  }
}

std::string random_hex() {
  // 32 bytes give 64 hex digits.
  std::array<std::uint8_t, 32> bytes{};
  random_bytes(bytes);
  return to_hex(bytes);
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string base64_encode(std::span<const std::uint8_t> in) {
  std::string out;
  // Every started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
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
  if (rest == 1) {
    // The byte 0x41 is split into 16 and 16, giving "QQ==".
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
  // The length check above guarantees at least four characters here, so looking at the last but
  // one is in range.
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
      // Up to two trailing signs were cut off as padding, so one found here stands in the wrong
      // place.
      if (c == '=') return std::unexpected(std::string("Invalid padding"));
      std::snprintf(buf, sizeof buf, "Invalid symbol %u, offset %zu.", static_cast<unsigned>(c), i);
      return std::unexpected(std::string(buf));
    }
    // Old bits fall off the top of the accumulator harmlessly, as fewer than 8 are still owed
    // before each symbol.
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
    // High half first: 0xAF becomes "af".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace marlune::base
