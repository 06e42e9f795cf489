// Typed reading of JSON values with one fixed set of error messages.
//
// Command arguments and the drafts inside them are read by these functions
// only, so every argument error the front end can see is worded the same way:
//   missing field `clientRef`
//   invalid type: string "5", expected i64
//   invalid value: integer `-1`, expected u64
//   unknown variant `Percent`, expected one of `none`, `percent`, `amount`
// Integers beyond the 64-bit ranges arrive from the JSON parser as floating
// point numbers and are refused as such (invalid type).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace marlune::base {

using nlohmann::json;

// Short names shown after "expected" for the integer kinds.
inline constexpr std::string_view kI64 = "i64";
inline constexpr std::string_view kU64 = "u64";
inline constexpr std::string_view kU32 = "u32";
inline constexpr std::string_view kU16 = "u16";
// A position in a list (a refund line's `index`).
inline constexpr std::string_view kIndex = "usize";

// "null", "boolean `true`", "integer `-5`", "floating point `1.5`",
// "string \"a\\\"b\"", "sequence", "map".
std::string describe(const json& v);

std::string missing_field(std::string_view key);
std::string invalid_type(const json& found, std::string_view expected);
std::string invalid_value(const json& found, std::string_view expected);

Result<std::string> read_text(const json& v);
Result<bool> read_bool(const json& v);
// Signed 64-bit; `expected` names the kind in messages.
Result<std::int64_t> read_i64(const json& v, std::string_view expected = kI64);
// Unsigned up to `max`; `expected` names the kind in messages.
Result<std::uint64_t> read_unsigned(const json& v, std::uint64_t max, std::string_view expected);
Result<std::uint64_t> read_u64(const json& v, std::string_view expected = kU64);
Result<std::uint32_t> read_u32(const json& v);
Result<std::uint16_t> read_u16(const json& v);

// A JSON array whose elements are read in order; the first failure ends it.
template <class F>
auto read_list(const json& v, F&& elem)
    -> Result<std::vector<typename std::invoke_result_t<F&, const json&>::value_type>> {
  using T = typename std::invoke_result_t<F&, const json&>::value_type;
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto r = elem(e);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

// Reads the fields of one JSON object into a record.
//
// Keys not asked for are ignored. Each field asked for is decoded when
// present; the first value that fails is the record's error. Only when every
// present value decoded does an absent required field count, and then the
// first one asked for is named. So a value of the wrong kind is reported
// before a missing field.
class Fields {
 public:
  // `v` must be an object; `what` names the record ("struct SaleDraft").
  static Result<Fields> of(const json& v, std::string_view what);

  // Present fields, even when their value is null.
  const json* find(std::string_view key) const;

  template <class T, class F>
  void required(std::string_view key, T& out, F&& read) {
    if (error_) return;
    const json* v = find(key);
    if (!v) {
      if (!missing_) missing_ = std::string(key);
      return;
    }
    take(out, read(*v));
  }

  // Absent or null gives no value.
  template <class T, class F>
  void optional(std::string_view key, std::optional<T>& out, F&& read) {
    if (error_) return;
    const json* v = find(key);
    if (!v || v->is_null()) {
      out.reset();
      return;
    }
    T value{};
    take(value, read(*v));
    if (!error_) out = std::move(value);
  }

  // Absent gives `fallback`; null is refused like any other wrong kind.
  template <class T, class F>
  void with_default(std::string_view key, T& out, T fallback, F&& read) {
    if (error_) return;
    const json* v = find(key);
    if (!v) {
      out = std::move(fallback);
      return;
    }
    take(out, read(*v));
  }

  // The record's verdict once every field has been asked for.
  Result<void> finish() const;

 private:
  explicit Fields(const json& obj) : obj_(&obj) {}

  template <class T, class R>
  void take(T& out, R&& r) {
    if (r)
      out = std::move(*r);
    else
      error_ = Error(std::move(r.error()));
  }

  const json* obj_;
  std::optional<Error> error_;
  std::optional<std::string> missing_;
};

// Parses a JSON text, refusing an object that names a key twice
// ("duplicate field `k`"); other failures are the parser's message.
Result<json> parse_unique(std::string_view text);

// --- command arguments -------------------------------------------------------

// "invalid args `{key}` for command `{command}`: {message}"
std::string args_error(std::string_view key, std::string_view command, std::string_view message);
// "command {command} missing required key {key}"
std::string missing_key(std::string_view command, std::string_view key);
// "command {command} expected a value for key {key} but the IPC call used a bytes payload"
std::string bytes_payload(std::string_view command, std::string_view key);

// One required argument: the value under `key` of the arguments object, read
// by `read`. Every failure comes back already wrapped by args_error.
template <class F>
auto arg(const json& args, std::string_view command, std::string_view key, F&& read)
    -> std::invoke_result_t<F&, const json&> {
  const json* v = nullptr;
  if (args.is_object()) {
    auto it = args.find(std::string(key));
    if (it != args.end()) v = &*it;
  }
  if (!v) return std::unexpected(args_error(key, command, missing_key(command, key)));
  auto r = read(*v);
  if (!r) return std::unexpected(args_error(key, command, to_wire(r.error())));
  return r;
}

// One optional argument: absent or null gives none.
template <class F>
auto opt_arg(const json& args, std::string_view command, std::string_view key, F&& read)
    -> Result<std::optional<typename std::invoke_result_t<F&, const json&>::value_type>> {
  using T = typename std::invoke_result_t<F&, const json&>::value_type;
  if (!args.is_object()) return std::optional<T>{};
  auto it = args.find(std::string(key));
  if (it == args.end() || it->is_null()) return std::optional<T>{};
  auto r = read(*it);
  if (!r) return std::unexpected(args_error(key, command, to_wire(r.error())));
  return std::optional<T>{std::move(*r)};
}

}  // namespace marlune::base
