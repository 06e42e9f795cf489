/*
 * Turns item names and amounts into the plain ASCII text that the printers accept. A name is
 * decoded from UTF-8 one character at a time and each character is mapped to exactly one output
 * byte, so a caller can cut or pad the result by bytes. Amounts and quantities share one rounding
 * and formatting routine and differ in scale and decimals. No state is kept between calls.
 */
#include "fiscal_device/receipt.hpp"

#include <charconv>
#include <cmath>
#include <utility>

namespace marlune::fiscal_device {
namespace {

// Accented Latin letters and their plain ASCII letter.
constexpr std::pair<char32_t, char> kPlainLetters[] = {
    {0xC0, 'A'},  {0xC1, 'A'},  {0xC2, 'A'},  {0xC3, 'A'},  {0xC4, 'A'},  {0xC5, 'A'},  {0x100, 'A'}, {0x102, 'A'},
    {0x104, 'A'}, {0xE0, 'a'},  {0xE1, 'a'},  {0xE2, 'a'},  {0xE3, 'a'},  {0xE4, 'a'},  {0xE5, 'a'},  {0x101, 'a'},
    {0x103, 'a'}, {0x105, 'a'}, {0xC7, 'C'},  {0x106, 'C'}, {0x10C, 'C'}, {0xE7, 'c'},  {0x107, 'c'}, {0x10D, 'c'},
    {0x10E, 'D'}, {0x110, 'D'}, {0x10F, 'd'}, {0x111, 'd'}, {0xC8, 'E'},  {0xC9, 'E'},  {0xCA, 'E'},  {0xCB, 'E'},
    {0x112, 'E'}, {0x118, 'E'}, {0x11A, 'E'}, {0xE8, 'e'},  {0xE9, 'e'},  {0xEA, 'e'},  {0xEB, 'e'},  {0x113, 'e'},
    {0x119, 'e'}, {0x11B, 'e'}, {0xCC, 'I'},  {0xCD, 'I'},  {0xCE, 'I'},  {0xCF, 'I'},  {0xEC, 'i'},  {0xED, 'i'},
    {0xEE, 'i'},  {0xEF, 'i'},  {0xD1, 'N'},  {0x143, 'N'}, {0x147, 'N'}, {0xF1, 'n'},  {0x144, 'n'}, {0x148, 'n'},
    {0xD2, 'O'},  {0xD3, 'O'},  {0xD4, 'O'},  {0xD5, 'O'},  {0xD6, 'O'},  {0xD8, 'O'},  {0x150, 'O'}, {0xF2, 'o'},
    {0xF3, 'o'},  {0xF4, 'o'},  {0xF5, 'o'},  {0xF6, 'o'},  {0xF8, 'o'},  {0x151, 'o'}, {0x15A, 'S'}, {0x160, 'S'},
    {0x15B, 's'}, {0x161, 's'}, {0xDF, 's'},  {0xD9, 'U'},  {0xDA, 'U'},  {0xDB, 'U'},  {0xDC, 'U'},  {0x16E, 'U'},
    {0x170, 'U'}, {0xF9, 'u'},  {0xFA, 'u'},  {0xFB, 'u'},  {0xFC, 'u'},  {0x16F, 'u'}, {0x171, 'u'}, {0xDD, 'Y'},
    {0xFD, 'y'},  {0xFF, 'y'},  {0x179, 'Z'}, {0x17B, 'Z'}, {0x17D, 'Z'}, {0x17A, 'z'}, {0x17C, 'z'}, {0x17E, 'z'},
};

// Decodes one UTF-8 character at text[i], advancing i. A byte that does not
// start a well-formed sequence is consumed alone and answers nothing.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i++]);
  if (b0 < 0x80) return b0;
  int extra = 0;
  char32_t cp = 0;
  // The smallest value that needs this many bytes. It rejects overlong forms: 0xC0 0x80 decodes to
  // 0, which is below 0x80.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + extra > text.size()) return std::nullopt;
  for (int k = 0; k < extra; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    // i still stands just after the lead byte here, so the next call looks at the offending byte
    // afresh: 0xC3 followed by 'A' gives a space and then 'A'.
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Surrogates and values above 0x10FFFF are not characters, even when their bytes are well
  // formed.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += extra;
  return cp;
}

char device_char(char32_t cp, std::string_view forbidden) {
  // Starts at 33 because a space ends up as a space at the bottom anyway.
  if (cp >= 33 && cp <= 126) {
    const char c = static_cast<char>(cp);
    return forbidden.find(c) == std::string_view::npos ? c : ' ';
  }
  for (const auto& [from, to] : kPlainLetters) {
    if (from == cp) return to;
  }
  return ' ';
}

// Half away from zero to `decimals` places, written with exactly that many
// decimals and a point, independent of the process locale.
std::string fixed_text(double value, double scale, int decimals) {
  // scale must be 10 to the power of decimals. Rounding first matters for ties: 0.125 becomes 13 /
  // 100 and prints "0.13", where to_chars alone would round the tie to even and print "0.12".
  double rounded = std::round(value * scale) / scale;
  // A value that rounds to zero prints as zero, never as "-0.00".
  if (rounded == 0) rounded = 0;
  // The largest double has 309 digits before the point, so sign, point and three decimals still
  // fit.
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed, decimals);
  if (ec != std::errc{}) return {};
  return std::string(buf, end);
}

}  // namespace

std::string device_text(std::string_view text, std::string_view forbidden) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto cp = next_code_point(text, i);
    out.push_back(cp ? device_char(*cp, forbidden) : ' ');
  }
  return out;
}

std::string money_text(double amount) { return fixed_text(amount, 100.0, 2); }

std::string quantity_text(double quantity) { return fixed_text(quantity, 1000.0, 3); }

std::string short_quantity_text(double quantity) {
  // The text has a point and three decimals, so stripping zeros stops at the point and spares the
  // whole part: 10 goes from "10.000" to "10." to "10".
  std::string text = quantity_text(quantity);
  while (!text.empty() && text.back() == '0') text.pop_back();
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace marlune::fiscal_device
