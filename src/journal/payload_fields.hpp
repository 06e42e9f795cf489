// Lenient reading of stored journal payloads: a missing or mistyped value
// reads as its rule's default and is never an error.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace marlune::journal::lenient {

using nlohmann::json;

// A stored payload's JSON value; an unreadable text answers the reader's message.
inline Result<json> parse(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// The value under `key` when `v` is an object holding it, else nullptr.
inline const json* field(const json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(std::string(key));
  return it == v.end() ? nullptr : &*it;
}

// A JSON integer within the signed 64-bit range.
inline std::optional<std::int64_t> as_i64(const json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

// Integer rule: else 0.
inline std::int64_t i64(const json& v, std::string_view key) { return as_i64(field(v, key)).value_or(0); }

// Unsigned rule: a JSON integer from 0 to 2^64 - 1, else 0.
inline std::uint64_t u64(const json& v, std::string_view key) {
  const json* f = field(v, key);
  if (!f) return 0;
  if (f->is_number_unsigned()) return f->get<std::uint64_t>();
  if (f->is_number_integer()) {
    auto i = f->get<std::int64_t>();
    return i < 0 ? 0 : static_cast<std::uint64_t>(i);
  }
  return 0;
}

// Text rule: a JSON string, else the empty text.
inline std::string text(const json& v, std::string_view key) {
  const json* f = field(v, key);
  return f && f->is_string() ? f->get<std::string>() : std::string();
}

// A JSON string that is not empty, else none.
inline std::optional<std::string> nonempty_text(const json& v, std::string_view key) {
  const json* f = field(v, key);
  if (!f || !f->is_string() || f->get_ref<const std::string&>().empty()) return std::nullopt;
  return f->get<std::string>();
}

// The array under `key`, or an empty one.
inline const json& array(const json& v, std::string_view key) {
  static const json empty = json::array();
  const json* f = field(v, key);
  return f && f->is_array() ? *f : empty;
}

// The object (or any value) under `key`, or null.
inline const json& object(const json& v, std::string_view key) {
  static const json null_value;
  const json* f = field(v, key);
  return f ? *f : null_value;
}

}  // namespace marlune::journal::lenient
