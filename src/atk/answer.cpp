/*
 * Pulls a short error message or a number's text out of a service answer without throwing on
 * malformed JSON. Both functions trim with the shared text helper.
 */
#include "atk/answer.hpp"

#include "base/text.hpp"

namespace marlune::atk {

namespace {

// The first n Unicode scalar values of UTF-8 text (continuation bytes follow
// the character they belong to).
std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Counts lead bytes and cuts before lead byte n+1: with n = 1, the bytes C3 A9 61 are cut
    // after A9, so no character is split.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == n) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

}  // namespace

std::string error_text(std::string_view body) {
  const auto parsed = nlohmann::json::parse(body, nullptr, false);
  const nlohmann::json j = parsed.is_discarded() ? nlohmann::json() : parsed;

  // Views into j or body, so it is copied into the result before j goes away.
  std::string_view candidate;
  if (j.is_object()) {
    if (auto it = j.find("error"); it != j.end()) {
      if (it->is_string()) {
        candidate = it->get_ref<const std::string&>();
      } else if (it->is_object()) {
        if (auto m = it->find("message"); m != it->end() && m->is_string())
          candidate = m->get_ref<const std::string&>();
      }
    }
  }
  if (marlune::base::trim(candidate).empty() && j.is_null()) candidate = marlune::base::trim(body);
  return std::string(first_chars(candidate, 300));
}

std::optional<std::string> number_text(const nlohmann::json& value) {
  if (value.is_number()) return value.dump();
  // The string is not checked for digits.
  if (value.is_string()) {
    const auto trimmed = marlune::base::trim(value.get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

}  // namespace marlune::atk
