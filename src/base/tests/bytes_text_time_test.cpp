/*
 * Pins the exact output of the byte, time and text helpers. Base64 is checked by round trips and
 * by the decoder's literal error texts, so rewording a message fails here. The time tests pass
 * fixed instants in, which keeps them independent of the clock, and one switches the process time
 * zone for its duration. Random values can only be checked for shape and for not repeating.
 */
#include "base/bytes.hpp"
#include "base/text.hpp"
#include "base/time_text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>

using namespace marlune::base;
using namespace std::chrono;

TEST(Base64, RoundTripsEveryLengthRemainder) {
  // Lengths 0 to 6 cover each remainder modulo 3, and so no padding, "==" and "=".
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    SCOPED_TRACE(s);
    auto enc = base64_encode(s);
    auto dec = base64_decode(enc);
    ASSERT_TRUE(dec.has_value()) << dec.error();
    EXPECT_EQ(std::string(dec->begin(), dec->end()), s);
  }
  EXPECT_EQ(base64_encode(std::string_view("foobar")), "Zm9vYmFy");
  EXPECT_EQ(base64_encode(std::string_view("fo")), "Zm8=");
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  auto back = base64_decode(base64_encode(all));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(std::string(back->begin(), back->end()), all);
}

// Symbols are reported by character code, so 57 is '9'. It stands for 61, binary 111101, whose
// last two bits are unused in "Zm9="; '8' is 60, binary 111100, and passes.
TEST(Base64, RefusesNonStandardOrNonCanonicalText) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"Zm8", "Invalid input length"},                // padding removed
      {"Zm9=", "Invalid last symbol 57, offset 2."},  // unused bits set
      {"Zg==Zg==", "Invalid padding"},                // padding inside
      {"Zm-v", "Invalid symbol 45, offset 2."},       // URL-safe alphabet
      {"Zm_v", "Invalid symbol 95, offset 2."},
      {"Zm 8", "Invalid symbol 32, offset 2."},
      {"Z===", "Invalid padding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = base64_decode(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(TimeTexts, SecondsAreCutNotRounded) {
  // 2026-12-15 09:05:03.999 UTC
  sys_days day = year{2026} / 12 / 15;
  auto at = day + hours{9} + minutes{5} + seconds{3} + milliseconds{999};
  EXPECT_EQ(utc_now(at), "2026-12-15T09:05:03Z");
  // The current time is unknown here, so only the length is checked: 10 for the date, 8 for the
  // time, plus "T" and "Z".
  EXPECT_EQ(utc_now().size(), 20u);
}

TEST(TimeTexts, BusinessDateFollowsTheLocalCalendar) {
  const char* old = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer from getenv; the old zone is put back
  // at the end for later tests.
  std::string saved = old ? old : "";
  ::setenv("TZ", "Asia/Tokyo", 1);  // UTC+9, no daylight saving
  ::tzset();
  sys_days day = year{2026} / 12 / 15;
  auto at = day + hours{15} + minutes{30};  // 00:30 on the 16th in Tokyo
  EXPECT_EQ(business_date(at), "2026-12-16");
  EXPECT_EQ(utc_now(at), "2026-12-15T15:30:00Z");
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TEST(RandomHex, SixtyFourLowercaseDigitsAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    auto h = random_hex();
    ASSERT_EQ(h.size(), 64u);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(h);
  }
  EXPECT_EQ(seen.size(), 8u);
}

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim("  a b \t\n"), "a b");
  EXPECT_EQ(trim("\u00A0\u2003x\u3000\u202F"), "x");
  EXPECT_EQ(trim("\u200Bx"), "\u200Bx");  // zero width space is not White_Space
  EXPECT_EQ(trim(" \u0085 "), "");
  EXPECT_EQ(trim_end(" a "), " a");
  EXPECT_EQ(trim(" \xff "), "\xff");  // broken bytes stop trimming, nothing is lost
  // Counts code points, not bytes: these four take 1, 2, 3 and 4 bytes in UTF-8.
  EXPECT_EQ(char_count("a\u00e9\u20ac\U0001F600"), 4u);
}
