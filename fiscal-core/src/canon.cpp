/*
 * Writes JSON values as canonical text through one recursive writer that appends to a single
 * output string and stops at the first refusal. JSON text takes a longer path: a bracket count
 * bounds its depth, the nlohmann reader builds a tree, and the same writer prints it, so parsed
 * text and in-memory values follow the same rules. The canonical check runs that whole path and
 * compares the bytes. Refusals travel as CanonError values, with reader exceptions converted on
 * the way, and no state is kept between calls.
 */
#include <fiscal_core/canon.hpp>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include <utf8proc.h>

namespace fiscal_core::canon {
namespace {

using json = nlohmann::json;

// Unsigned so that uint64 values are compared without a signed cast, which would turn 2^64 - 1
// into -1 and let it pass the range check.
constexpr std::uint64_t kSafe = static_cast<std::uint64_t>(kMaxSafeInteger);

CanonError error(CanonError::Kind kind, std::string detail = {}) { return CanonError{kind, std::move(detail)}; }

void append_hex4(unsigned v, std::string& out) {
  static constexpr char digits[] = "0123456789abcdef";
  out += "\\u00";
  out += digits[(v >> 4) & 0xF];
  out += digits[v & 0xF];
}

// JSON escapes of the bytes of s: quote, backslash and control characters;
// everything else, non-ASCII included, is copied.
void append_escaped(std::string_view s, std::string& out) {
  for (char c : s) {
    // Where char is signed, bytes from 0x80 up are negative; without this cast they would pass the
    // test below 0x20 and UTF-8 text would be escaped as control characters.
    const auto u = static_cast<unsigned char>(c);
    switch (u) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // Control characters without a short escape end up here. The slash and 0x7f are not below
        // 0x20, so they are copied as they are.
        if (u < 0x20) {
          append_hex4(u, out);
        } else {
          out += c;
        }
    }
  }
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// utf8proc_map allocates its result with malloc, so it has to be released with free, not delete.
struct FreeDeleter {
  void operator()(utf8proc_uint8_t* p) const { std::free(p); }
};

// NFC form of s, or nothing when s is not valid UTF-8.
std::optional<std::string> to_nfc(std::string_view s) {
  if (is_ascii(s)) return std::string(s);  // ASCII is always NFC
  utf8proc_uint8_t* raw = nullptr;
  // The length is passed explicitly and no null-terminated option is set, so a zero byte inside
  // the string does not cut it short. Composition turns "e" plus U+0301 (3 bytes) into U+00E9 (2
  // bytes).
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()), static_cast<utf8proc_ssize_t>(s.size()), &raw,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  // Takes ownership before the result is examined, so the buffer is also released if building the
  // returned string throws.
  std::unique_ptr<utf8proc_uint8_t, FreeDeleter> owned(raw);
  if (n < 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(n));
}

// Expects text that is already in NFC, since it only quotes and escapes. Object keys may come here
// directly because key_ok limits them to ASCII.
void append_literal(std::string_view normalised, std::string& out) {
  out += '"';
  append_escaped(normalised, out);
  out += '"';
}

// Shortest round-trip decimal form; a whole value gets ".0" (1.0 -> "1.0").
std::string float_text(double d) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, res.ptr);
  // Only plain digit strings gain the suffix; forms with a point, an exponent or letters, such as
  // "1e+22" or "nan", stay unchanged.
  if (s.find_first_not_of("-0123456789") == std::string::npos) s += ".0";
  return s;
}

bool key_ok(const std::string& key) {
  if (key.empty()) return false;
  for (char c : key) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// depth is the number of arrays and objects around v, 0 at the top. Text appended before a refusal
// stays in out, so a caller must drop it or cut it off.
std::expected<void, CanonError> write(const json& v, std::string& out, std::size_t depth) {
  switch (v.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return std::unexpected(error(CanonError::Null));
    case json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return {};
    case json::value_t::number_unsigned: {
      const auto n = v.get<std::uint64_t>();
      if (n > kSafe) return std::unexpected(error(CanonError::OutOfRange, std::to_string(n)));
      out += std::to_string(n);
      return {};
    }
    case json::value_t::number_integer: {
      // Signed storage may hold a non-negative value too; both kinds obey
      // the same range.
      const auto n = v.get<std::int64_t>();
      if (n > kMaxSafeInteger || n < -kMaxSafeInteger)
        return std::unexpected(error(CanonError::OutOfRange, std::to_string(n)));
      out += std::to_string(n);
      return {};
    }
    case json::value_t::number_float:
      return std::unexpected(error(CanonError::NotInteger, float_text(v.get<double>())));
    case json::value_t::string: {
      auto nfc = to_nfc(v.get_ref<const std::string&>());
      if (!nfc) return std::unexpected(error(CanonError::InvalidJson, "string is not valid UTF-8"));
      append_literal(*nfc, out);
      return {};
    }
    case json::value_t::binary:
      return std::unexpected(error(CanonError::InvalidJson, "binary values have no JSON text"));
    case json::value_t::array: {
      // The outermost array has depth 0, so 128 nested levels pass and the 129th is refused, the
      // same limit nesting_within applies. A plain value inside the 128th level is still accepted.
      if (depth >= kMaxDepth) return std::unexpected(error(CanonError::InvalidJson, "nesting too deep"));
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        if (auto r = write(e, out, depth + 1); !r) return r;
      }
      out += ']';
      return {};
    }
    case json::value_t::object: {
      if (depth >= kMaxDepth) return std::unexpected(error(CanonError::InvalidJson, "nesting too deep"));
      // nlohmann::json keeps object members in a std::map<std::string, ...>,
      // whose order is byte order: checking and writing in iteration order
      // is checking and writing in ascending key bytes.
      for (const auto& [key, _] : v.items()) {
        if (!key_ok(key)) return std::unexpected(error(CanonError::InvalidKey, key));
      }
      out += '{';
      bool first = true;
      for (const auto& [key, value] : v.items()) {
        if (!first) out += ',';
        first = false;
        append_literal(key, out);
        out += ':';
        if (auto r = write(value, out, depth + 1); !r) return r;
      }
      out += '}';
      return {};
    }
  }
  return std::unexpected(error(CanonError::InvalidJson, "unknown value kind"));
}

}  // namespace

// Depth of the deepest array/object in a text, counting only brackets
// outside strings; stops early once limit is passed.
bool nesting_within(std::string_view text, std::size_t limit) noexcept {
  // This is a measure, not a validator: it does not match bracket kinds or notice an unclosed
  // string, which is left to the JSON reader.
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is skipped whatever it is, so an escaped quote does not
      // end the string, while the quote after a double backslash does.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        // A stray closing bracket at depth 0 is ignored; decrementing would wrap the unsigned
        // counter to a huge value and make the next opening bracket misjudge the depth.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

std::string CanonError::message() const {
  switch (kind) {
    case InvalidJson:
      return "invalid JSON: " + detail;
    case Null:
      return "null is not allowed (omit the field instead)";
    case NotInteger:
      return "only integers are allowed, got " + detail;
    case OutOfRange:
      return "integer out of the safe range: " + detail;
    case InvalidKey: {
      std::string s = "invalid object key \"";
      // The detail holds the raw key, so it is escaped here to keep quotes and control characters
      // from garbling the message.
      append_escaped(detail, s);
      s += '"';
      return s;
    }
  }
  return "invalid JSON: " + detail;
}

void write_string(std::string_view s, std::string& out) {
  if (auto nfc = to_nfc(s)) {
    append_literal(*nfc, out);
  } else {
    append_literal(s, out);
  }
}

// Depth counts from this value, even when out already holds an enclosing JSON text.
std::expected<void, CanonError> write_value(const nlohmann::json& value, std::string& out) {
  return write(value, out, 0);
}

std::expected<std::string, CanonError> canonicalize(const nlohmann::json& value) {
  std::string out;
  if (auto r = write(value, out, 0); !r) return std::unexpected(std::move(r.error()));
  return out;
}

std::expected<std::string, CanonError> canonicalize_str(std::string_view text) {
  // Has to run before the reader. Text that passes cannot hit the depth refusal in write, because
  // its tree is no deeper than its brackets.
  if (!nesting_within(text, kMaxDepth)) {
    return std::unexpected(
        error(CanonError::InvalidJson, "nesting deeper than " + std::to_string(kMaxDepth) + " levels"));
  }
  json value;
  try {
    // The reader refuses invalid UTF-8 inside strings and trailing garbage.
    value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const json::exception& e) {
    return std::unexpected(error(CanonError::InvalidJson, e.what()));
  }
  // The reader stores integers too large for 64 bits as floating point, so those are refused as
  // NotInteger, while 9007199254740992 is OutOfRange.
  return canonicalize(value);
}

bool is_canonical(std::string_view text) noexcept {
  try {
    auto r = canonicalize_str(text);
    // Unsorted or duplicate keys, extra whitespace, needless escapes and strings outside NFC can
    // all parse, but their rewritten text differs and so gives false.
    return r && *r == text;
  } catch (...) {
    // The function is noexcept, so an escaping exception such as a failed allocation would end the
    // program; it answers false instead.
    return false;
  }
}

}  // namespace fiscal_core::canon
