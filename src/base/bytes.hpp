// Bytes: the operating system's random source, strict standard Base64, hex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marlune::base {

using Bytes = std::vector<std::uint8_t>;

// 64 lowercase hexadecimal digits of 32 bytes from the operating system's
// random source. Never answers a predictable value: if the source fails it
// throws std::runtime_error (the command boundary turns that into a text).
std::string random_hex();

// Fills `out` from the operating system's random source (same failure rule).
void random_bytes(std::span<std::uint8_t> out);

// Standard Base64 ("+", "/"), always padded with "=".
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Strict standard Base64: padding required, length a multiple of 4, no white
// space, and the unused bits of the last symbol must be zero (canonical).
// Errors are the decoder's message.
std::expected<Bytes, std::string> base64_decode(std::string_view text);

// Lowercase hexadecimal, high nibble first.
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace marlune::base
