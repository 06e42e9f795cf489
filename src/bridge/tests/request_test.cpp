// The request reader shared by the window's channel and the command tool.
#include <gtest/gtest.h>

#include <string>

#include "bridge/request.hpp"

namespace {

// Puts the given number of brackets into "args". The enclosing object adds one more level, so
// nested(127) is 128 deep. With curly brackets the text is not valid JSON, which shows that depth
// is judged before syntax.
std::string nested(std::size_t levels, char open = '[', char close = ']') {
  return R"({"cmd":"fiscal_status","args":)" + std::string(levels, open) + std::string(levels, close) + "}";
}

}  // namespace

// Only "cmd" is given in both requests: a missing "plugin" stays empty, and missing "args" become
// an empty object, not null.
TEST(RequestReader, ReadsCommandPluginAndArguments) {
  auto plain = marlune::bridge::read_request(R"({"cmd":"fiscal_status","args":{"adminId":"a"}})");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->cmd, "fiscal_status");
  EXPECT_FALSE(plain->plugin);
  EXPECT_EQ(plain->args, nlohmann::json({{"adminId", "a"}}));

  auto plugin = marlune::bridge::read_request(R"({"plugin":"sql","cmd":"select"})");
  ASSERT_TRUE(plugin) << plugin.error();
  EXPECT_EQ(plugin->plugin, "sql");
  EXPECT_EQ(plugin->args, nlohmann::json::object());

  // Brackets inside texts are not nesting.
  auto text = marlune::bridge::read_request(R"({"cmd":"x","args":{"q":")" + std::string(1000, '[') + R"(\"["}})");
  // The escaped quote does not end the text, so the bracket after it must not be counted either.
  ASSERT_TRUE(text) << text.error();
}

TEST(RequestReader, RefusesDeepNestingAndOversizeBeforeParsing) {
  // The whole request counts: the object around `args` is level 1.
  EXPECT_TRUE(marlune::bridge::read_request(nested(marlune::bridge::kMaxRequestDepth - 1)));
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string deep = "request nested too deeply: more than 128 levels";
  // In the oversize case 24 characters stand before the filler and 3 after it, hence the 27 added
  // to the expected size. The truncated case is cut within its opening brackets and must still
  // report depth, not bad syntax.
  const Case cases[] = {
      {nested(marlune::bridge::kMaxRequestDepth), deep},
      {nested(100'000), deep},
      {nested(100'000, '{', '}'), deep},
      {nested(100'000).substr(0, 60'000), deep},  // unterminated as well
      {R"({"cmd":"x","args":{"q":")" + std::string(marlune::bridge::kMaxRequestBytes, 'a') + "\"}}",
       "request too large: " + std::to_string(marlune::bridge::kMaxRequestBytes + 27) + " bytes, at most 33554432"},
      {"not json", "invalid request: expected {\"cmd\": text, \"args\": object}"},
      {"[]", "invalid request: expected {\"cmd\": text, \"args\": object}"},
      {R"({"cmd":1})", "invalid request: expected {\"cmd\": text, \"args\": object}"},
      {R"({"cmd":"select","plugin":2})", "invalid request: \"plugin\" must be a text"},
  };
  for (const auto& c : cases) {
    auto r = marlune::bridge::read_request(c.text);
    // Prints only the start of a text, as one of the cases is over 32 MiB long.
    ASSERT_FALSE(r) << c.text.substr(0, 80);
    EXPECT_EQ(r.error(), c.error);
  }
}
