/*
 * Holds the JSON readers to their exact wording, since these texts reach the front end. Tables
 * pair a JSON text with the expected description or error, and each text goes through the real
 * parser, because the parser decides whether a number is stored as signed, unsigned or floating
 * point. The last test follows a value through arg and opt_arg and checks the command and key
 * wrapped around the reader's message.
 */
#include <gtest/gtest.h>

#include "base/json_reader.hpp"

using namespace marlune::base;
using nlohmann::json;

TEST(Reader, DescribesEveryKindOfValue) {
  struct Case {
    const char* text;
    const char* want;
  };
  // The unsigned 64-bit maximum and the number one above it sit on either side of the parser's
  // switch to floating point, where digits are lost.
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"-5", "integer `-5`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"1500.0", "floating point `1500.0`"},
      {"1.5", "floating point `1.5`"},
      // beyond the 64-bit ranges the parser gives a floating-point number
      {"18446744073709551616", "floating point `1.8446744073709552e+19`"},
      {R"("a\"b\\c\n")", R"(string "a\"b\\c\n")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(describe(json::parse(c.text)), c.want);
  }
}

TEST(Reader, ScalarKindsAndRanges) {
  struct Case {
    const char* text;
    const char* kind;
    const char* want;
  };
  // An empty `want` means the value is accepted; the value read is not compared. Rows sit on both
  // sides of the limits: 9223372036854775808 still fits unsigned storage, so i64 calls it an
  // invalid value, while -9223372036854775809 fits no integer and is an invalid type. "1e3" is
  // refused although it is whole, as its notation makes it floating point.
  const Case cases[] = {
      {"\"x\"", "text", ""},
      {"5", "text", "invalid type: integer `5`, expected a string"},
      {"null", "bool", "invalid type: null, expected a boolean"},
      {"true", "bool", ""},
      {"-9223372036854775808", "i64", ""},
      {"9223372036854775807", "i64", ""},
      {"9223372036854775808", "i64", "invalid value: integer `9223372036854775808`, expected i64"},
      {"-9223372036854775809", "i64", "invalid type: floating point `-9.223372036854776e+18`, expected i64"},
      {"1000.0", "i64", "invalid type: floating point `1000.0`, expected i64"},
      {"1e3", "i64", "invalid type: floating point `1000.0`, expected i64"},
      {"\"5\"", "i64", "invalid type: string \"5\", expected i64"},
      {"18446744073709551615", "u64", ""},
      {"-1", "u64", "invalid value: integer `-1`, expected u64"},
      {"4294967295", "u32", ""},
      {"4294967296", "u32", "invalid value: integer `4294967296`, expected u32"},
      {"65536", "u16", "invalid value: integer `65536`, expected u16"},
      {"1.5", "u16", "invalid type: floating point `1.5`, expected u16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.text);
    json v = json::parse(c.text);
    // Selects the reader below. A new kind needs its own branch, because err stays empty when none
    // runs.
    std::string kind = c.kind;
    std::string err;
    if (kind == "text") {
      auto r = read_text(v);
      if (!r) err = to_wire(r.error());
    }
    if (kind == "bool") {
      auto r = read_bool(v);
      if (!r) err = to_wire(r.error());
    }
    if (kind == "i64") {
      auto r = read_i64(v);
      if (!r) err = to_wire(r.error());
    }
    if (kind == "u64") {
      auto r = read_u64(v);
      if (!r) err = to_wire(r.error());
    }
    if (kind == "u32") {
      auto r = read_u32(v);
      if (!r) err = to_wire(r.error());
    }
    if (kind == "u16") {
      auto r = read_u16(v);
      if (!r) err = to_wire(r.error());
    }
    EXPECT_EQ(err, c.want);
  }
}

TEST(Reader, CommandArguments) {
  json args = json::parse(R"({"seq": "7", "limit": 3, "beforeSeq": null, "extra": [1]})");
  // The lambda is needed because read_u64 has a second parameter with a default, and defaults are
  // lost when a function is passed as a value. read_text and read_u32 take one parameter and can
  // be passed directly.
  auto seq = arg(args, "fiscal_get_receipt", "seq", [](const json& v) { return read_u64(v); });
  ASSERT_FALSE(seq);
  EXPECT_EQ(marlune::to_wire(seq.error()),
            "invalid args `seq` for command `fiscal_get_receipt`: invalid type: string \"7\", expected u64");

  auto missing = arg(args, "fiscal_status", "adminId", read_text);
  ASSERT_FALSE(missing);
  // The command and key appear twice because arg wraps the missing-key text like any other
  // failure.
  EXPECT_EQ(marlune::to_wire(missing.error()),
            "invalid args `adminId` for command `fiscal_status`: command fiscal_status missing required key adminId");

  auto limit = arg(args, "fiscal_list_receipts", "limit", read_u32);
  ASSERT_TRUE(limit);
  EXPECT_EQ(*limit, 3u);

  // Null and absent must give the same result: success with no value, without calling the reader.
  for (const char* key : {"beforeSeq", "absent"}) {
    auto before = opt_arg(args, "fiscal_list_receipts", key, [](const json& v) { return read_u64(v); });
    ASSERT_TRUE(before);
    EXPECT_FALSE(before->has_value());
  }

  // Arguments that are not an object count as lacking the key, so the message speaks of the key
  // and not of the array.
  auto not_object = arg(json::array(), "fiscal_quote", "draft", read_text);
  ASSERT_FALSE(not_object);
  EXPECT_EQ(marlune::to_wire(not_object.error()),
            "invalid args `draft` for command `fiscal_quote`: command fiscal_quote missing required key draft");
}
