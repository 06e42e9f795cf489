/*
 * Turns JSON values into typed C++ values and words the refusals. The scalar readers check the
 * stored kind first and the range second, so a wrong kind gives invalid_type and an integer out of
 * range gives invalid_value; both show the found value through describe. These failures are built
 * from bare text, so they carry Code::Plain and gain no prefix when arg wraps them. Fields
 * remembers a record's first failure and first absent key, and finish, called last, reports them.
 * parse_unique works earlier, on the raw text, because a parsed object can no longer show a
 * repeated key.
 */
#include "base/json_reader.hpp"

#include <fmt/format.h>
#include <limits>

namespace marlune::base {

namespace {

// Quotes a string the way the messages show it: double quotes around it,
// quotes, backslashes and control characters escaped.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    // nlohmann writes the shortest text that reads back to the same
    // double, keeping ".0" on whole numbers.
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    case json::value_t::string:
      return "string " + quoted(v.get_ref<const std::string&>());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      return "byte array";
    case json::value_t::discarded:
      return "null";
  }
  return "null";
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string invalid_type(const json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

std::string invalid_value(const json& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(found), expected);
}

Result<std::string> read_text(const json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<bool> read_bool(const json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<std::int64_t> read_i64(const json& v, std::string_view expected) {
  // is_number_integer is also true for unsigned values, and the parser stores every non-negative
  // integer as unsigned. Without the second test 9223372036854775808 would be read as signed and
  // come out negative.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(invalid_value(v, expected));
    return static_cast<std::int64_t>(u);
  }
  return std::unexpected(invalid_type(v, expected));
}

Result<std::uint64_t> read_unsigned(const json& v, std::uint64_t max, std::string_view expected) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > max) return std::unexpected(invalid_value(v, expected));
    return u;
  }
  // Signed storage: negative numbers from the parser, but also non-negative ones when the value
  // was built in C++ from a signed integer.
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    // The sign is tested before the cast, since -1 would become 18446744073709551615 and pass the
    // limit of read_u64.
    if (i < 0 || static_cast<std::uint64_t>(i) > max) return std::unexpected(invalid_value(v, expected));
    return static_cast<std::uint64_t>(i);
  }
  return std::unexpected(invalid_type(v, expected));
}

Result<std::uint64_t> read_u64(const json& v, std::string_view expected) {
  return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), expected);
}

Result<std::uint32_t> read_u32(const json& v) {
  auto r = read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), kU32);
  if (!r) return std::unexpected(std::move(r.error()));
  // The limit passed above guarantees that this narrowing loses nothing.
  return static_cast<std::uint32_t>(*r);
}

Result<std::uint16_t> read_u16(const json& v) {
  auto r = read_unsigned(v, std::numeric_limits<std::uint16_t>::max(), kU16);
  if (!r) return std::unexpected(std::move(r.error()));
  return static_cast<std::uint16_t>(*r);
}

Result<Fields> Fields::of(const json& v, std::string_view what) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, what));
  // Only the address of `v` is kept, so the object must outlive the Fields and any pointer that
  // find returns.
  return Fields(v);
}

const json* Fields::find(std::string_view key) const {
  auto it = obj_->find(std::string(key));
  return it == obj_->end() ? nullptr : &*it;
}

// A decoding failure wins over an absent key, whatever order they were asked for in. If the first
// field is absent and the third has the wrong kind, the third is reported.
Result<void> Fields::finish() const {
  if (error_) return std::unexpected(*error_);
  if (missing_) return std::unexpected(missing_field(*missing_));
  return {};
}

namespace {
struct DuplicateKey {
  std::string key;
};
}  // namespace

// `seen` is a stack with one list of keys for each object still open. Equal keys in different
// objects are therefore accepted, as in {"a":{"x":1},"b":{"x":2}}, while {"x":1,"x":2} is refused.
Result<json> parse_unique(std::string_view text) {
  std::vector<std::vector<std::string>> seen;
  auto check = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        seen.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case json::parse_event_t::key: {
        auto key = parsed.get<std::string>();
        auto& keys = seen.back();
        for (const auto& k : keys)
          if (k == key) throw DuplicateKey{key};
        keys.push_back(std::move(key));
        break;
      }
      default:
        break;
    }
    // True keeps each value, so the callback checks without changing the result.
    return true;
  };
  try {
    return json::parse(text, check);
  } catch (const DuplicateKey& d) {
    return std::unexpected(fmt::format("duplicate field `{}`", d.key));
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string args_error(std::string_view key, std::string_view command, std::string_view message) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, message);
}

std::string missing_key(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

}  // namespace marlune::base
