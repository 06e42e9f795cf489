/*
 * Checks ticket arithmetic in whole integers: gross and discount per line, the sharing of a ticket
 * discount, and the split of tax-inclusive amounts into ht and VAT by rate. Quantities are in
 * thousandths, rates and percents in hundredths of a percent, so 1000 is one unit and 1800 is 18
 * %. Tables fix exact results and refusal texts, while expect_invariants checks the sums that must
 * hold for the tickets computed here.
 */
#include <fiscal_core/money.hpp>

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace money = fiscal_core::money;
using money::Discount;
using money::LineInput;

namespace {

// Defaults to 18 % VAT and no discount. The argument order differs from LineInput, where the
// discount comes before the rate.
LineInput line(std::int64_t qty, std::int64_t price, std::int64_t vat = 1800, Discount d = Discount::none()) {
  return LineInput{qty, price, d, vat};
}

// The invariants every result keeps.
void expect_invariants(const money::Totals& t) {
  // The sums are built anew from the lines, so a total that was rounded apart from its parts shows
  // up as a mismatch. EXPECT lets the remaining checks run after one fails.
  std::int64_t ttc = 0, disc = 0;
  for (const auto& l : t.lines) {
    ttc += l.ttc;
    disc += l.discount;
    EXPECT_EQ(l.ttc, l.gross - l.discount);
    EXPECT_GE(l.ttc, 0);
    EXPECT_GE(l.ht, 0);
    EXPECT_GE(l.discount, 0);
  }
  EXPECT_EQ(ttc, t.ttc);
  EXPECT_EQ(disc, t.discount);
  EXPECT_EQ(t.ht + t.tva, t.ttc);
  std::int64_t ht = 0;
  for (std::size_t g = 0; g < t.vat.size(); ++g) {
    const auto& v = t.vat[g];
    if (g > 0) {
      // Strictly ascending rates also rule out two groups with the same rate.
      EXPECT_LT(t.vat[g - 1].vat_bp, v.vat_bp);
    }
    std::int64_t group_ht = 0, group_ttc = 0;
    for (const auto& l : t.lines) {
      if (l.vat_bp == v.vat_bp) {
        group_ht += l.ht;
        group_ttc += l.ttc;
      }
    }
    EXPECT_EQ(group_ht, v.base_ht);
    EXPECT_EQ(group_ttc, v.ttc);
    // VAT is what remains of ttc after ht, not a rounding of its own, so the two add up to ttc
    // exactly.
    EXPECT_EQ(v.vat, v.ttc - v.base_ht);
    EXPECT_GE(v.vat, 0);
    ht += v.base_ht;
  }
  EXPECT_EQ(ht, t.ht);
}

struct Refusal {
  const char* name;
  std::vector<LineInput> lines;
  Discount order;
  money::MoneyError::Kind kind;
  const char* text;
};

// Each case expects the first check that fails, so kind and text depend on the order of the
// checks. In "quantity before price" both values are bad, 0 and -1, and the quantity must win.
TEST(Money, Refusals) {
  const std::vector<Refusal> cases = {
      {"no lines", {}, Discount::none(), money::MoneyError::NoLines, "a ticket needs at least one line"},
      {"91 lines", std::vector<LineInput>(91, line(1000, 100)), Discount::none(), money::MoneyError::TooManyLines,
       "91 lines exceed the maximum of 90"},
      {"quantity before price",
       {line(0, -1)},
       Discount::none(),
       money::MoneyError::Quantity,
       "line 0: quantity 0 out of range"},
      {"quantity too large",
       {line(10000001, 1)},
       Discount::none(),
       money::MoneyError::Quantity,
       "line 0: quantity 10000001 out of range"},
      {"price of line 1",
       {line(1000, 100), line(1000, 123456789)},
       Discount::none(),
       money::MoneyError::UnitPrice,
       "line 1: unit price 123456789 out of range"},
      {"negative price",
       {line(1000, -1)},
       Discount::none(),
       money::MoneyError::UnitPrice,
       "line 0: unit price -1 out of range"},
      {"rate",
       {line(1000, 100, 10001)},
       Discount::none(),
       money::MoneyError::VatRate,
       "line 0: VAT rate 10001 out of range"},
      {"negative rate",
       {line(1000, 100, -1)},
       Discount::none(),
       money::MoneyError::VatRate,
       "line 0: VAT rate -1 out of range"},
      {"line percent -1",
       {line(1000, 100, 1800, Discount::percent(-1))},
       Discount::none(),
       money::MoneyError::LineDiscount,
       "line 0: discount -1 out of range"},
      {"line percent 10001",
       {line(1000, 100, 1800, Discount::percent(10001))},
       Discount::none(),
       money::MoneyError::LineDiscount,
       "line 0: discount 10001 out of range"},
      {"line amount -1",
       {line(1000, 100, 1800, Discount::amount(-1))},
       Discount::none(),
       money::MoneyError::LineDiscount,
       "line 0: discount -1 out of range"},
      {"order percent",
       {line(1000, 100)},
       Discount::percent(10001),
       money::MoneyError::OrderDiscount,
       "order discount 10001 out of range"},
      {"order amount",
       {line(1000, 100)},
       Discount::amount(-5),
       money::MoneyError::OrderDiscount,
       "order discount -5 out of range"},
      // Every line is checked before the ticket discount.
      {"line before order",
       {line(1000, 100), line(1000, 100, 20000)},
       Discount::percent(-1),
       money::MoneyError::VatRate,
       "line 1: VAT rate 20000 out of range"},
      // All checks of line 0 come before any of line 1.
      {"line order",
       {line(1000, 100, 1800, Discount::percent(-7)), line(0, 0)},
       Discount::none(),
       money::MoneyError::LineDiscount,
       "line 0: discount -7 out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = money::compute(c.lines, c.order);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message(), c.text);
  }
}

// Takes the accepted side of limits probed in Refusals: 90 lines, quantity 10000000 and rate 10000
// pass where 91, 10000001 and 10001 do not. Gross is 10000000 * 100000000 / 1000 = 10^12, with an
// intermediate product of 10^15.
TEST(Money, NinetyLinesAndLargestValuesAreComputed) {
  auto r = money::compute(std::vector<LineInput>(90, line(10000000, 100000000, 10000)), Discount::percent(3333));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->lines.size(), 90u);
  EXPECT_EQ(r->lines[0].gross, 1'000'000'000'000);
  expect_invariants(*r);
}

struct Gross {
  std::int64_t qty, price;
  Discount d;
  std::int64_t gross, discount;
};

// Gross is qty * price / 1000 and a percent discount is gross * percent / 10000, each rounded to
// the nearest unit: 333 * 150 / 1000 = 49.95 gives 50, and 10 % of 5 is 0.5, which gives 1.
TEST(Money, LineGrossAndDiscountRounding) {
  const std::vector<Gross> cases = {
      {500, 1, Discount::none(), 1, 0},                // 0.5 up
      {333, 150, Discount::none(), 50, 0},             // 49.95
      {1000, 5, Discount::percent(1000), 5, 1},        // 0.5 up
      {1000, 999, Discount::percent(1000), 999, 100},  // 99.9
      {1000, 500, Discount::amount(800), 500, 500},    // capped at gross
      {1000, 500, Discount::percent(10000), 500, 500},
      {10000000, 100000000, Discount::none(), 1'000'000'000'000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.qty) + " x " + std::to_string(c.price));
    // A VAT rate of 0 and no ticket discount leave just the line's own rounding under test.
    auto r = money::compute(std::vector{line(c.qty, c.price, 0, c.d)}, Discount::none());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->lines[0].gross, c.gross);
    EXPECT_EQ(r->lines[0].discount, c.discount);
    EXPECT_EQ(r->lines[0].ttc, c.gross - c.discount);
    expect_invariants(*r);
  }
}

// expected is filled by position: a line is gross, discount, ttc, ht, rate; a VAT group is rate,
// ht, VAT, ttc; the totals end with ttc, ht, tva, discount.
struct Ticket {
  const char* name;
  std::vector<LineInput> lines;
  Discount order;
  money::Totals expected;
};

// In the second ticket, 100 off three lines of 100 splits into 34, 33, 33 and leaves 66, 67, 67.
// Their sum of 200 gives 200 / 1.18 = 169.49, so ht is 169 and VAT 31. Shared by ttc, 169 becomes
// 55.77, 56.615 and 56.615. Rounding down uses 167; the two units left go to the largest fraction,
// then to the earlier of the tied lines: 56, 57, 56.
TEST(Money, WorkedTickets) {
  // With three rates, ht is rounded per rate group: 900 / 1.18 = 762.7 gives 763, 450 / 1.08 =
  // 416.7 gives 417 and 270 stays, 1450 in all.
  const std::vector<Ticket> cases = {
      {"one line at 18 %",
       {line(1000, 1999)},
       Discount::none(),
       {{{1999, 0, 1999, 1694, 1800}}, {{1800, 1694, 305, 1999}}, 1999, 1694, 305, 0}},
      {"ticket amount over three equal lines",
       {line(1000, 100), line(1000, 100), line(1000, 100)},
       Discount::amount(100),
       {{{100, 34, 66, 56, 1800}, {100, 33, 67, 57, 1800}, {100, 33, 67, 56, 1800}},
        {{1800, 169, 31, 200}},
        200,
        169,
        31,
        100}},
      {"ht shares by largest remainder",
       {line(1000, 100), line(1000, 200)},
       Discount::none(),
       {{{100, 0, 100, 85, 1800}, {200, 0, 200, 169, 1800}}, {{1800, 254, 46, 300}}, 300, 254, 46, 0}},
      {"ticket percent over three rates",
       {line(1000, 1000, 1800), line(2000, 250, 800), line(1000, 300, 0)},
       Discount::percent(1000),
       {{{1000, 100, 900, 763, 1800}, {500, 50, 450, 417, 800}, {300, 30, 270, 270, 0}},
        {{0, 270, 0, 270}, {800, 417, 33, 450}, {1800, 763, 137, 900}},
        1620,
        1450,
        170,
        180}},
      {"ticket percent rounds half away from zero",
       {line(1000, 1000, 0)},
       Discount::percent(5),
       {{{1000, 1, 999, 999, 0}}, {{0, 999, 0, 999}}, 999, 999, 0, 1}},
      {"ticket amount cut to the nets",
       {line(1000, 100), line(1000, 250, 800)},
       Discount::amount(1000),
       {{{100, 100, 0, 0, 1800}, {250, 250, 0, 0, 800}}, {{800, 0, 0, 0}, {1800, 0, 0, 0}}, 0, 0, 0, 350}},
      {"all prices zero",
       {line(1000, 0), line(2000, 0, 0)},
       Discount::amount(500),
       {{{0, 0, 0, 0, 1800}, {0, 0, 0, 0, 0}}, {{0, 0, 0, 0}, {1800, 0, 0, 0}}, 0, 0, 0, 0}},
      {"groups ascending whatever the line order",
       {line(1000, 118, 1800), line(1000, 108, 800), line(1000, 100, 0)},
       Discount::none(),
       {{{118, 0, 118, 100, 1800}, {108, 0, 108, 100, 800}, {100, 0, 100, 100, 0}},
        {{0, 100, 0, 100}, {800, 100, 8, 108}, {1800, 100, 18, 118}},
        326,
        300,
        26,
        0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = money::compute(c.lines, c.order);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->lines, c.expected.lines);
    EXPECT_EQ(r->vat, c.expected.vat);
    EXPECT_EQ(r->ttc, c.expected.ttc);
    EXPECT_EQ(r->ht, c.expected.ht);
    EXPECT_EQ(r->tva, c.expected.tva);
    EXPECT_EQ(r->discount, c.expected.discount);
    expect_invariants(*r);
  }
}

TEST(Money, LargestRemainder) {
  struct Split {
    std::int64_t total;
    std::vector<std::int64_t> weights, parts;
  };
  // Parts are rounded toward zero and the units left go one by one to the largest remainders, the
  // earlier index winning a tie. So -10 over 1, 1, 1 starts as -3 each and the missing -1 goes to
  // the first. If all weights are zero the first part takes the whole total; without weights there
  // are no parts.
  const std::vector<Split> cases = {
      {-10, {1, 1, 1}, {-4, -3, -3}},
      {10, {1, 1, 1}, {4, 3, 3}},
      {7, {0, 0}, {7, 0}},
      {-7, {0, 0}, {-7, 0}},
      {5, {}, {}},
      {100, {100, 100, 100}, {34, 33, 33}},
      {169, {66, 67, 67}, {56, 57, 56}},
      {254, {100, 200}, {85, 169}},
      {1, {0, 5, 0}, {0, 1, 0}},
      {2, {1, 1, 1}, {1, 1, 0}},
      // Products beyond 64 bits.
      {std::numeric_limits<std::int64_t>::max(),
       {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()},
       {4611686018427387904, 4611686018427387903}},
      {std::numeric_limits<std::int64_t>::min(), {1, 1}, {-4611686018427387904, -4611686018427387904}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.total));
    EXPECT_EQ(money::largest_remainder(c.total, c.weights), c.parts);
  }
}

// A ticket mixing every kind of discount over many lines: the parts always
// add up, whatever the numbers.
TEST(Money, InvariantsHoldOverVariedTickets) {
  // The fixed seed gives the same sequence of draws on each run. Unsigned overflow wraps by
  // definition, and the shift keeps the top 31 bits, because the low bits of such a generator
  // repeat after short periods. next(bound) gives 0 to bound - 1, so bound must be positive.
  std::uint64_t seed = 12345;
  auto next = [&](std::int64_t bound) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::int64_t>((seed >> 33) % static_cast<std::uint64_t>(bound));
  };
  const std::int64_t rates[] = {0, 800, 1800, 2000, 10000};
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::vector<LineInput> lines;
    const auto n = 1 + next(90);
    for (std::int64_t i = 0; i < n; ++i) {
      Discount d = Discount::none();
      switch (next(3)) {
        case 1:
          d = Discount::percent(next(10001));
          break;
        case 2:
          d = Discount::amount(next(5000));
          break;
        default:
          break;
      }
      // Quantity starts at 1, since 0 is refused; the price may be 0. C++ leaves the order of
      // these draws open, so another compiler can build different tickets from the same seed.
      lines.push_back(line(1 + next(20000), next(100000), rates[next(5)], d));
    }
    // The amount can exceed what the lines come to, which also exercises the cut to their nets.
    const Discount order = next(2) ? Discount::percent(next(10001)) : Discount::amount(next(100000));
    auto r = money::compute(lines, order);
    ASSERT_TRUE(r) << r.error().message();
    expect_invariants(*r);
  }
}

}  // namespace
