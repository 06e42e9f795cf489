#pragma once
// Canonical JSON: the one byte-exact text of a record that is stored, hashed
// and signed. Integers only (within +/-(2^53 - 1)), no nulls, object keys of
// [A-Za-z0-9_] sorted by bytes, strings in NFC, no whitespace.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace fiscal_core::canon {

// Deepest nesting of arrays and objects accepted, both when parsing a text
// and when writing a value; deeper input is answered as invalid JSON so a
// hostile text cannot exhaust the stack.
inline constexpr std::size_t kMaxDepth = 128;

// Largest magnitude of an integer that survives a double round trip.
inline constexpr long long kMaxSafeInteger = 9007199254740991LL;

struct CanonError {
  enum Kind {
    InvalidJson,  // detail: the JSON reader's message
    Null,         // detail: empty
    NotInteger,   // detail: the number, shortest round-trip form ("1.0")
    OutOfRange,   // detail: the integer in decimal
    InvalidKey,   // detail: the key, raw
  };
  Kind kind;
  std::string detail;

  // The display text, e.g. "null is not allowed (omit the field instead)".
  std::string message() const;
  bool operator==(const CanonError&) const = default;
};

inline std::string to_string(const CanonError& e) { return e.message(); }

// Canonical text of a value.
std::expected<std::string, CanonError> canonicalize(const nlohmann::json& value);

// Parses one JSON value (surrounding whitespace allowed) and writes it as
// canonicalize does. Parse failures, invalid UTF-8 and nesting deeper than
// kMaxDepth are InvalidJson. Duplicate keys: the last value wins.
std::expected<std::string, CanonError> canonicalize_str(std::string_view text);

// Whether no array or object in a JSON text nests deeper than `limit`,
// counting brackets outside strings only; looks at the text alone, so a
// hostile text is measured before any tree is built from it.
bool nesting_within(std::string_view text, std::size_t limit) noexcept;

// True exactly when canonicalize_str succeeds and gives the text back byte
// for byte.
bool is_canonical(std::string_view text) noexcept;

// Building blocks of canonicalize: write_value appends the canonical form of
// a value to out (out may hold a partial write after a failure);
// write_string appends one NFC-normalised, escaped string literal. A string
// that is not valid UTF-8 is written byte for byte (write_value refuses such
// strings before they get here).
std::expected<void, CanonError> write_value(const nlohmann::json& value, std::string& out);
void write_string(std::string_view s, std::string& out);

}  // namespace fiscal_core::canon
