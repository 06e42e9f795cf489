/*
 * Checks two kinds of input handling: the settings typed in for a point of sale, and the text
 * pulled out of service answers. Settings are trimmed, filled with defaults or refused with an
 * exact message. The answer helpers must cope with JSON of any shape as well as plain text.
 */
#include "atk/settings.hpp"

#include <gtest/gtest.h>

#include "atk/answer.hpp"

namespace {

using marlune::atk::Settings;
using marlune::atk::SettingsInput;
using marlune::atk::validated_settings;

TEST(Settings, DefaultsAndTrimming) {
  // Holds 30 letters despite its name; the 30 two-byte letters added below make 60 characters. The
  // limit therefore counts characters, not bytes, and applies after the blanks and the no-break
  // space are trimmed.
  const std::string sixty(30, 'a');
  const std::string town = "  " + sixty + "ëëëëëëëëëëëëëëëëëëëëëëëëëëëëëë\u00a0";  // 60 characters, 90 bytes
  auto s = validated_settings({.location = town});
  ASSERT_TRUE(s) << marlune::to_wire(s.error());
  EXPECT_EQ(*s, (Settings{sixty + "ëëëëëëëëëëëëëëëëëëëëëëëëëëëëëë", "C", "CP", "TT"}));

  s = validated_settings({.location = "Prizren", .zero_group = "A", .unit = "KGN", .item_type = "ABC"});
  ASSERT_TRUE(s) << marlune::to_wire(s.error());
  EXPECT_EQ(*s, (Settings{"Prizren", "A", "KGN", "ABC"}));
}

// Inputs with two faults pin the order of the checks: town, group, unit, category. Only the town
// is trimmed, so " C" is refused, and codes are case-sensitive. An empty code is an error, unlike
// one left out, which takes its default.
TEST(Settings, RefusalsInOrder) {
  const std::string town = "Prizren";
  const std::string no_town = "VALIDATION: the town of the point of sale is required (60 characters at most)";
  const std::string group = "VALIDATION: the group of 0 % articles is C or A";
  const std::pair<SettingsInput, std::string> cases[] = {
      {{.location = "   ", .zero_group = "x"}, no_town},
      {{.location = std::string(61, 'a')}, no_town},
      {{.location = town, .zero_group = "a", .unit = "x"}, group},
      {{.location = town, .zero_group = " C"}, group},
      {{.location = town, .zero_group = ""}, group},
      {{.location = town, .unit = "KGM", .item_type = "1"}, "VALIDATION: KGM is not an ATK unit code"},
      {{.location = town, .unit = "cp"}, "VALIDATION: cp is not an ATK unit code"},
      {{.location = town, .item_type = "AB1"}, "VALIDATION: AB1 is not an ATK category code"},
      {{.location = town, .item_type = "ABCDE"}, "VALIDATION: ABCDE is not an ATK category code"},
      {{.location = town, .item_type = ""}, "VALIDATION:  is not an ATK category code"},
  };
  for (const auto& [input, error] : cases) {
    SCOPED_TRACE(error);
    auto s = validated_settings(input);
    ASSERT_FALSE(s);
    EXPECT_EQ(marlune::to_wire(s.error()), error);
  }
}

TEST(Answer, ErrorText) {
  // The 300th character is a two-byte letter. Text is cut after 300 characters, so the letter
  // survives whole and "yz" is dropped, in plain bodies and JSON errors alike.
  const std::string long_body = std::string(299, 'x') + "ëyz";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"error":"NUI not found"})", "NUI not found"},
      {R"({"error":{"message":"bad csr","code":4}})", "bad csr"},
      {R"({"error":{"code":4}})", ""},
      {R"({"status":"failed"})", ""},
      {R"({"error":"  "})", "  "},
      {"  Bad Gateway\n", "Bad Gateway"},
      {"null", "null"},
      {"", ""},
      {long_body, std::string(299, 'x') + "ë"},
      {R"({"error":")" + long_body + R"("})", std::string(299, 'x') + "ë"},
  };
  // Plain bodies are trimmed, but an error string inside JSON keeps its blanks. A JSON object
  // without a usable message gives an empty text.
  for (const auto& [body, want] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(marlune::atk::error_text(body), want);
  }
}

TEST(Answer, NumberText) {
  using nlohmann::json;
  // The largest unsigned 64-bit value must keep all its digits. Strings are trimmed but not
  // converted, so " 0042 " keeps its zeros; blank strings and other JSON types give nothing.
  const std::pair<json, std::optional<std::string>> cases[] = {
      {12345, "12345"},
      {json::parse("18446744073709551615"), "18446744073709551615"},
      {-4, "-4"},
      {1.5, "1.5"},
      {" 0042 ", "0042"},
      {"AB12", "AB12"},
      {"  ", std::nullopt},
      {"", std::nullopt},
      {nullptr, std::nullopt},
      {true, std::nullopt},
      {json::array({1}), std::nullopt},
      {json::object(), std::nullopt},
  };
  for (const auto& [value, want] : cases) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(marlune::atk::number_text(value), want);
  }
}

}  // namespace
