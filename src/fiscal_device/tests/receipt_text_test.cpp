#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <string>

#include "fiscal_device/receipt.hpp"

namespace {

using marlune::fiscal_device::device_text;
using marlune::fiscal_device::money_text;
using marlune::fiscal_device::quantity_text;
using marlune::fiscal_device::short_quantity_text;

// Runs the checks once in the classic locale and once with a locale whose
// decimal separator is a comma (process-wide, C and C++), when one exists.
class NumberTexts : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!GetParam()) return;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "it_IT.UTF-8", "es_ES.UTF-8"}) {
      if (std::setlocale(LC_ALL, name)) {
        try {
          std::locale::global(std::locale(name));
        } catch (...) {
        }
        if (std::localeconv()->decimal_point[0] == ',') return;
      }
    }
    std::setlocale(LC_ALL, "C");
    GTEST_SKIP() << "no comma-decimal locale on this machine (scripts/setup generates de_DE.UTF-8)";
  }
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());
  }
};

TEST_P(NumberTexts, MoneyAndQuantityUseAPointAndRoundHalfAwayFromZero) {
  const struct {
    double value;
    const char* money;
    const char* quantity;
    const char* short_quantity;
  } cases[] = {
      {12.5, "12.50", "12.500", "12.5"},
      {0.125, "0.13", "0.125", "0.125"},
      {2.675, "2.68", "2.675", "2.675"},
      {-0.005, "-0.01", "-0.005", "-0.005"},
      {1.005, "1.00", "1.005", "1.005"},  // 100.49999... as a double
      {2, "2.00", "2.000", "2"},
      {2.5, "2.50", "2.500", "2.5"},
      {0, "0.00", "0.000", "0"},
      {-0.001, "0.00", "-0.001", "-0.001"},  // rounds to zero: no "-0.00"
      {-0.0004, "0.00", "0.000", "0"},
      {10, "10.00", "10.000", "10"},
      {1234567.891, "1234567.89", "1234567.891", "1234567.891"},  // no grouping
      {0.0005, "0.00", "0.001", "0.001"},
      {-2.5, "-2.50", "-2.500", "-2.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(money_text(c.value), c.money);
    EXPECT_EQ(quantity_text(c.value), c.quantity);
    EXPECT_EQ(short_quantity_text(c.value), c.short_quantity);
  }
}

TEST_P(NumberTexts, DeviceTextGivesOnePrintableCharacterPerInputCharacter) {
  const struct {
    const char* in;
    const char* forbidden;
    const char* out;
  } cases[] = {
      {"Caf\u00e9; 5\u20ac", ";", "Cafe  5 "},  // accented letter, semicolon, euro sign
      {"a,b;c", ",", "a b;c"},
      {"\u00c0\u00c1\u00c2\u00c3\u00c4\u00c5\u0100\u0102\u0104", "", "AAAAAAAAA"},
      {"\u00e0\u00e1\u00e2\u00e3\u00e4\u00e5\u0101\u0103\u0105", "", "aaaaaaaaa"},
      {"\u00c7\u0106\u010c\u00e7\u0107\u010d", "", "CCCccc"},
      {"\u010e\u0110\u010f\u0111", "", "DDdd"},
      {"\u00c8\u00c9\u00ca\u00cb\u0112\u0118\u011a", "", "EEEEEEE"},
      {"\u00e8\u00e9\u00ea\u00eb\u0113\u0119\u011b", "", "eeeeeee"},
      {"\u00cc\u00cd\u00ce\u00cf\u00ec\u00ed\u00ee\u00ef", "", "IIIIiiii"},
      {"\u00d1\u0143\u0147\u00f1\u0144\u0148", "", "NNNnnn"},
      {"\u00d2\u00d3\u00d4\u00d5\u00d6\u00d8\u0150", "", "OOOOOOO"},
      {"\u00f2\u00f3\u00f4\u00f5\u00f6\u00f8\u0151", "", "ooooooo"},
      {"\u015a\u0160\u015b\u0161\u00df", "", "SSsss"},
      {"\u00d9\u00da\u00db\u00dc\u016e\u0170", "", "UUUUUU"},
      {"\u00f9\u00fa\u00fb\u00fc\u016f\u0171", "", "uuuuuu"},
      {"\u00dd\u00fd\u00ff", "", "Yyy"},
      {"\u0179\u017b\u017d\u017a\u017c\u017e", "", "ZZZzzz"},
      // Letters without a plain form, controls, tab, DEL, a character
      // beyond the BMP: one space each.
      {"\u00c6\u00d0\u00de\u00d7", "", "    "},
      {"a\tb\nc\x7f"
       "d\U0001F600e",
       "", "a b c d e"},
      {" !~", "", " !~"},
      // Bytes that are not UTF-8: one space per byte, nothing lost.
      {"x\xff\xc3y", "", "x  y"},
      {"", ";", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const std::string out = device_text(c.in, c.forbidden);
    EXPECT_EQ(out, c.out);
    for (char ch : out) EXPECT_TRUE(ch >= 32 && ch <= 126);
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, NumberTexts, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "CommaLocale" : "ClassicLocale"; });

}  // namespace
