// Small helpers shared by the journal, the tax-authority link and the device
// layer: time texts, random values, strict Base64, hex, Unicode trimming.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fiscal::util {

using Bytes = std::vector<std::uint8_t>;

// 64 lowercase hexadecimal digits of 32 bytes from the operating system's
// random source. Never answers a predictable value: if the source fails it
// throws std::runtime_error (the command boundary turns that into a text).
std::string random_hex();

// Fills `out` from the operating system's random source (same failure rule).
void random_bytes(std::span<std::uint8_t> out);

// Today's date on the machine's local calendar, "%Y-%m-%d".
std::string business_date();
std::string business_date(std::chrono::system_clock::time_point at);

// The current UTC time, "%Y-%m-%dT%H:%M:%SZ", fraction of a second dropped.
std::string utc_now();
std::string utc_now(std::chrono::system_clock::time_point at);

// Standard Base64 ("+", "/"), always padded with "=".
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Strict standard Base64: padding required, length a multiple of 4, no white
// space, and the unused bits of the last symbol must be zero (canonical).
// Errors are the decoder's message.
std::expected<Bytes, std::string> base64_decode(std::string_view text);

// Lowercase hexadecimal, high nibble first.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Whether the character has the Unicode White_Space property.
bool is_white_space(char32_t c);

// Removes the characters with the Unicode White_Space property from both ends
// (or only the end). Bytes that are not valid UTF-8 stop the trimming.
std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);

// Number of Unicode scalar values in UTF-8 text (bytes that start a character).
std::size_t char_count(std::string_view text);

}  // namespace fiscal::util
