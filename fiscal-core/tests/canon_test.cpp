/*
 * Checks the canonical JSON writer: sorted keys, NFC strings, integers within plus or minus 2^53 -
 * 1, and no nulls or fractions. Data tables drive canonicalize_str, which starts from text, while
 * other tests build json values in code and call canonicalize, so both entrances are held to the
 * same rules. Failures are compared by kind or by display text, which makes the wording of those
 * messages part of the contract.
 */
#include <fiscal_core/canon.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace canon = fiscal_core::canon;
using nlohmann::json;

namespace {

struct Case {
  const char* input;     // JSON text
  const char* expected;  // canonical text, or the error's display text
  bool ok;
};

// Texts in, canonical texts or display texts out.
const std::vector<Case> kCases = {
    {R"({"b":1,"a":[true,false]})", R"({"a":[true,false],"b":1})", true},
    {R"({"ab":1,"a1":2,"a":3,"_x":4,"Z9":5,"B":6,"10":7})", R"({"10":7,"B":6,"Z9":5,"_x":4,"a":3,"a1":2,"ab":1})",
     true},
    {" {\n \"a\" : [ 1 , 2 ] }\t", R"({"a":[1,2]})", true},
    {"9007199254740991", "9007199254740991", true},
    {"-9007199254740991", "-9007199254740991", true},
    {"0", "0", true},
    {"-0", "0", true},
    {"5", "5", true},
    {"[]", "[]", true},
    {"{}", "{}", true},
    {R"("")", R"("")", true},
    {R"({"a":{"b":{"c":[[]]}}})", R"({"a":{"b":{"c":[[]]}}})", true},
    // NFC, escapes and raw characters
    {"\"e\xCC\x81\"", "\"\xC3\xA9\"", true},
    {R"("\u00e9")", "\"\xC3\xA9\"", true},
    {R"("\u001f\u001b\u0001\u0000")", R"("\u001f\u001b\u0001\u0000")", true},
    {R"("\/\u007f\t\n\r\b\f\"\\")", "\"/\x7F\\t\\n\\r\\b\\f\\\"\\\\\"", true},
    {R"("\u2028 \ud83d\ude00")", "\"\xE2\x80\xA8 \xF0\x9F\x98\x80\"", true},
    {"\"\\u0000e\xCC\x81\\u0000\"", "\"\\u0000\xC3\xA9\\u0000\"", true},  // NUL beside NFC work
    // Errors
    {"9007199254740992", "integer out of the safe range: 9007199254740992", false},
    {"-9007199254740992", "integer out of the safe range: -9007199254740992", false},
    {"18446744073709551615", "integer out of the safe range: 18446744073709551615", false},
    {"-9223372036854775808", "integer out of the safe range: -9223372036854775808", false},
    {"1.0", "only integers are allowed, got 1.0", false},
    {"1e2", "only integers are allowed, got 100.0", false},
    {"-2.5", "only integers are allowed, got -2.5", false},
    {"0.1", "only integers are allowed, got 0.1", false},
    {"null", "null is not allowed (omit the field instead)", false},
    {"[1,null]", "null is not allowed (omit the field instead)", false},
    {R"({"a":{"b":null}})", "null is not allowed (omit the field instead)", false},
    {R"({"":1})", R"(invalid object key "")", false},
    {R"({"a-b":1})", R"(invalid object key "a-b")", false},
    {R"({"ok":{"bad key":1}})", R"(invalid object key "bad key")", false},
    {R"({"q\"\\\n":1})", R"(invalid object key "q\"\\\n")", false},
    // First error in writing order: a bad key before any value of its object,
    // then values in key order.
    {R"({"a":null,"b-":1})", R"(invalid object key "b-")", false},
    {R"({"b":null,"a":1.5})", "only integers are allowed, got 1.5", false},
    {R"([1.5,null])", "only integers are allowed, got 1.5", false},
};

// An accepted text is also fed back through is_canonical, so the writer's output must itself count
// as canonical. The ASSERTs guard the dereference of r: a wrong outcome ends the test at that case
// and later ones do not run.
TEST(Canon, TextVectors) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    auto r = canon::canonicalize_str(c.input);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, c.expected);
      EXPECT_TRUE(canon::is_canonical(*r));
    } else {
      ASSERT_FALSE(r) << *r;
      EXPECT_EQ(r.error().message(), c.expected);
    }
  }
}

// Keeps syntax errors apart from refused values. 1e400 overflows a double and is InvalidJson,
// whereas 1e2 parses, to 100.0, and is then refused as NotInteger. The key é is well-formed JSON,
// so it gets as far as InvalidKey.
TEST(Canon, ErrorKinds) {
  const std::vector<std::pair<const char*, canon::CanonError::Kind>> cases = {
      {"{", canon::CanonError::InvalidJson},
      {"1 2", canon::CanonError::InvalidJson},
      {"", canon::CanonError::InvalidJson},
      {"nul", canon::CanonError::InvalidJson},
      {"\"\xC3\"", canon::CanonError::InvalidJson},          // truncated UTF-8
      {"\"\xED\xA0\x80\"", canon::CanonError::InvalidJson},  // encoded surrogate
      {"\"\xFF\"", canon::CanonError::InvalidJson},
      {R"("\ud800")", canon::CanonError::InvalidJson},  // lone surrogate escape
      {"null", canon::CanonError::Null},
      {"1e2", canon::CanonError::NotInteger},
      {"1e400", canon::CanonError::InvalidJson},
      {"9007199254740992", canon::CanonError::OutOfRange},
      {R"({"é":1})", canon::CanonError::InvalidKey},
  };
  for (const auto& [text, kind] : cases) {
    SCOPED_TRACE(text);
    auto r = canon::canonicalize_str(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, kind) << r.error().message();
  }
  auto r = canon::canonicalize_str("[1,]");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("invalid JSON: ")) << r.error().message();
}

TEST(Canon, ValuesOfBothIntegerKindsObeyTheSameRange) {
  // nlohmann keeps non-negative numbers built in code as signed or unsigned.
  const std::vector<json> ok = {json(std::int64_t{42}), json(std::uint64_t{42}), json(std::int64_t{9007199254740991}),
                                json(std::uint64_t{9007199254740991})};
  // dump() writes an integer as plain decimal digits, which is also its canonical form, so the
  // input serves as its own expected text.
  for (const auto& v : ok) {
    SCOPED_TRACE(v.dump());
    EXPECT_EQ(canon::canonicalize(v).value(), v.dump());
  }
  // 9007199254740992 is 2^53, one above the limit, held once as signed and once as unsigned. The
  // int64 minimum matters for a range check, because its absolute value does not fit in int64.
  const std::vector<json> bad = {json(std::int64_t{9007199254740992}), json(std::uint64_t{9007199254740992}),
                                 json(std::numeric_limits<std::int64_t>::max()),
                                 json(std::numeric_limits<std::int64_t>::min())};
  for (const auto& v : bad) {
    SCOPED_TRACE(v.dump());
    auto r = canon::canonicalize(v);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "integer out of the safe range: " + v.dump());
  }
}

TEST(Canon, ValuesBuiltInCode) {
  // \x65\xCC\x81 is e plus a combining acute accent and must come out as the single character
  // \xC3\xA9. Keys are expected in byte order: lbl before list, as b sorts before i.
  json v = {{"lbl", "Caf\x65\xCC\x81"}, {"n", -3}, {"ok", true}, {"list", json::array({1, "x"})}};
  EXPECT_EQ(canon::canonicalize(v).value(), "{\"lbl\":\"Caf\xC3\xA9\",\"list\":[1,\"x\"],\"n\":-3,\"ok\":true}");

  // Strings from code are checked for UTF-8 too; nothing invalid is written.
  auto bad = canon::canonicalize(json{{"a", std::string("\xC3\x28")}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, canon::CanonError::InvalidJson);

  // Control character in a key is escaped in the message.
  auto key = canon::canonicalize(json{{std::string("a\x01\tb"), 1}});
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().message(), R"(invalid object key "a\u0001\tb")");

  // Doubles are refused by type, not by value: 1.0 fails although it equals 1.
  EXPECT_EQ(canon::canonicalize(json(1.0)).error().message(), "only integers are allowed, got 1.0");
  EXPECT_EQ(canon::canonicalize(json(1e300)).error().message(), "only integers are allowed, got 1e+300");
}

TEST(Canon, WriteStringAppends) {
  std::string out = "x";
  canon::write_string("a\"\\\x1f/e\xCC\x81", out);
  EXPECT_EQ(out, "x\"a\\\"\\\\\\u001f/\xC3\xA9\"");
  // The explicit length 3 keeps the NUL and the b; without it the string would end after a.
  std::string embedded_nul("a\0b", 3);
  out.clear();
  canon::write_string(embedded_nul, out);
  EXPECT_EQ(out, R"("a\u0000b")");
}

TEST(Canon, NestingIsCapped) {
  // nested(2) gives [[1]]: depth counts the arrays, not the number inside.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); };
  EXPECT_TRUE(canon::canonicalize_str(nested(canon::kMaxDepth)));
  // The text is well formed, so the cap is the sole reason to refuse it.
  auto deep = canon::canonicalize_str(nested(canon::kMaxDepth + 1));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().kind, canon::CanonError::InvalidJson);

  // Hostile depth: refused without recursing through it.
  auto hostile = canon::canonicalize_str(std::string(1'000'000, '['));
  ASSERT_FALSE(hostile);
  EXPECT_EQ(hostile.error().kind, canon::CanonError::InvalidJson);

  // Brackets inside strings do not count.
  const std::string in_string = "[\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\"]";
  // The real depth is one. The escaped quote in the middle must not be taken for the end of the
  // string, which would expose the 500 braces after it.
  EXPECT_TRUE(canon::canonicalize_str(in_string));

  // The same cap holds for values built in code.
  json v = 1;
  // Runs kMaxDepth + 1 times because of the <=, so v ends one level too deep.
  for (std::size_t i = 0; i <= canon::kMaxDepth; ++i) v = json::array({v});
  auto r = canon::canonicalize(v);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, canon::CanonError::InvalidJson);
}

// The false cases are of two sorts: valid JSON written differently (a space, a newline, key order,
// a repeated key, needless escapes, decomposed text) and input that canonicalize_str refuses
// outright, such as null, 1.0 or an empty text.
TEST(Canon, IsCanonical) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {R"({"a":1})", true},
      {R"({"a":[1,{"b":"c"}],"z":-1})", true},
      {"5", true},
      {R"({"a": 1})", false},
      {"{\"a\":1}\n", false},
      {R"({"b":1,"a":2})", false},
      {R"({"a":1,"a":2})", false},
      {R"("\u00e9")", false},
      {"\"e\xCC\x81\"", false},
      {R"("\/")", false},
      {"null", false},
      {"1.0", false},
      {"{", false},
      {"", false},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(canon::is_canonical(text), expected);
  }
}

}  // namespace
