/*
 * Checks refunds from the arithmetic up to the command table: splitting a line's amount over
 * partial refunds, VAT per rate, the order of the refusals, the credit note with its journal
 * entry, and the answers of fiscal_refundable. The RefundMath tests call the pure functions with
 * figures worked by hand. The RefundTest ones start from two recorded sales, so amounts, sequence
 * numbers and refunded quantities carry over from one step to the next. A client reference
 * identifies a refund: repeating it returns the stored credit note instead of making another.
 */
#include "bridge/commands.hpp"
#include "journal_fixture.hpp"

using namespace fixture;
using nlohmann::json;
namespace refund = marlune::journal::refund;

namespace {

class RefundTest : public JournalTest {
 protected:
  // Sale 1: one unit of 1000 at 18 %, one of 1233 at 8 %. Sale 2: three units
  // worth 1000 together.
  void SetUp() override {
    // An override replaces the base set-up, so it has to be called explicitly, and before the
    // first sale.
    JournalTest::SetUp();
    auto first =
        sell(sale_draft("sale-1", {line(1000, 1800, "Tea"), line(1233, 800, "Cake")}, 2233, {pay("CARD", 2233)}));
    ASSERT_TRUE(first) << marlune::to_wire(first.error());
    sale = first->seq;
    sale_hash = first->hash;
    // 3 × 334 = 1002, less the discount of 2, gives 1000. That does not divide by three, so
    // refunds of single units have to deal with a remainder.
    json mug = line(334, 1800, "Mug", 3000);
    mug["discount"] = {{"type", "amount"}, {"cents", 2}};
    three_units = sell_simple("sale-2", {mug}, 1000);
  }
  std::uint64_t sale = 0;
  // Kept so that a credit note's reference to the original entry can be compared with the real
  // hash.
  std::string sale_hash;
  std::uint64_t three_units = 0;
};

}  // namespace

TEST(RefundMath, Proration) {
  // Arguments are the line's amount, its quantity, the quantity already refunded and the quantity
  // now taken. The shares match differences of rounded running totals: 333, then 667 - 333 = 334,
  // then 1000 - 667 = 333. Together they give exactly 1000, which rounding each third alone would
  // not.
  EXPECT_EQ(refund::prorate(1000, 3000, 0, 1000), 333);
  EXPECT_EQ(refund::prorate(1000, 3000, 1000, 1000), 334);
  EXPECT_EQ(refund::prorate(1000, 3000, 2000, 1000), 333);
  EXPECT_EQ(refund::prorate(-1000, 3000, 0, 1500), -500);
  // INT64_MAX × 2 does not fit in 64 bits, so the product needs a wider intermediate although the
  // result fits.
  EXPECT_EQ(refund::prorate(INT64_MAX, 2, 0, 2), INT64_MAX);
}

// Figures worked by hand: base = amount × 10000 / (10000 + rate), rounded half
// up, per rate; a group's base split over its lines by largest remainder.
TEST(RefundMath, PlanTotalsBelowAndAboveTheUnitPriceLimit) {
  // Expected figures for one rate, in the order the rows below are written; base plus tva gives
  // ttc.
  struct Vat {
    std::int64_t rate, base, tva, ttc;
  };
  const struct {
    const char* what;
    // Entries hold line index, quantity in thousandths and amount with tax. The rates and line_ht
    // lists match them by position.
    std::vector<refund::PlanEntry> plan;
    std::vector<std::int64_t> rates;
    // In the first case the 18 % base is 1864. Rounding 1694.46 and 169.54 down gives 1694 + 169 =
    // 1863, and the missing unit goes to the larger remainder, hence 170.
    std::vector<std::int64_t> line_ht;
    // One row per rate in ascending order, whatever order the lines come in.
    std::vector<Vat> vat;
    std::int64_t ttc, ht;
  } cases[] = {
      // 100 / 1.08 = 92.59; 2199 / 1.18 = 1863.56, split 1694.46 + 169.54.
      {"below the limit, two rates",
       {{0, 1000, 1999}, {1, 1000, 100}, {2, 1000, 200}},
       {1800, 800, 1800},
       {1694, 93, 170},
       {{800, 93, 7, 100}, {1800, 1864, 335, 2199}},
       2299,
       1957},
      // 1,200,019.99 / 1.18 = 1,016,966.0932.
      {"1,200,019.99 at 18 %",
       {{0, 1000, 120'001'999}},
       {1800},
       {101'696'609},
       {{1800, 101'696'609, 18'305'390, 120'001'999}},
       120'001'999,
       101'696'609},
      // 600,000.00 / 1.08 = 555,555.5556; the 18 % group as above, split
      // 1,016,949.1525 + 16.9407; 0 % keeps its amount.
      {"above the limit, three rates",
       {{0, 1000, 120'000'000}, {1, 1000, 1999}, {2, 1000, 60'000'000}, {3, 1000, 500}},
       {1800, 1800, 800, 0},
       {101'694'915, 1694, 55'555'556, 500},
       {{0, 500, 0, 500}, {800, 55'555'556, 4'444'444, 60'000'000}, {1800, 101'696'609, 18'305'390, 120'001'999}},
       180'002'499,
       157'252'665},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = refund::plan_totals(c.plan, c.rates);
    ASSERT_TRUE(t) << t.error().message();
    std::vector<std::int64_t> ht;
    for (std::size_t i = 0; i < t->lines.size(); ++i) {
      // The amount with tax passes through unchanged; only its split into base and tax is
      // computed.
      EXPECT_EQ(t->lines[i].ttc, c.plan[i].amount);
      EXPECT_EQ(t->lines[i].vat_bp, c.rates[i]);
      ht.push_back(t->lines[i].ht);
    }
    EXPECT_EQ(ht, c.line_ht);
    ASSERT_EQ(t->vat.size(), c.vat.size());
    for (std::size_t i = 0; i < c.vat.size(); ++i) {
      EXPECT_EQ(t->vat[i].vat_bp, c.vat[i].rate);
      EXPECT_EQ(t->vat[i].base_ht, c.vat[i].base);
      EXPECT_EQ(t->vat[i].vat, c.vat[i].tva);
      EXPECT_EQ(t->vat[i].ttc, c.vat[i].ttc);
    }
    EXPECT_EQ(t->ttc, c.ttc);
    EXPECT_EQ(t->ht, c.ht);
    // Tax is what remains after the base, so the two add up to the total without a rounding gap.
    EXPECT_EQ(t->tva, c.ttc - c.ht);
  }
  // 10'001 is one above the highest rate accepted. The message must name the second entry, not the
  // large but valid first one.
  auto bad_rate = refund::plan_totals({{0, 1000, 120'000'000}, {1, 1000, 1}}, {1800, 10'001});
  ASSERT_FALSE(bad_rate);
  EXPECT_EQ(bad_rate.error().message(), "line 1: VAT rate 10001 out of range");
}

TEST_F(RefundTest, UnitByUnitRefundsAddUpToTheLine) {
  // The middle refund carries the extra unit: 333 + 334 + 333 = 1000. The draft's amount must
  // match each share exactly, otherwise the call is refused.
  for (auto [ref, amount] : {std::pair{"r1", 333}, std::pair{"r2", 334}, std::pair{"r3", 333}}) {
    SCOPED_TRACE(ref);
    auto c = refund(refund_draft(ref, three_units, {{0, 1000}}, amount, "CARD"));
    ASSERT_TRUE(c) << marlune::to_wire(c.error());
    EXPECT_EQ(c->total, amount);
    EXPECT_EQ(c->lines.at(0).ttc, amount);
  }
  auto lines = marlune::journal::fiscal_refundable(state, "biz", three_units).value();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].refunded_milli, 3000);
  EXPECT_EQ(lines[0].to_json().dump(),
            R"({"index":0,"label":"Mug","productId":"p-Mug","quantityMilli":3000,"refundedMilli":3000,)"
            R"("unitPrice":334,"ttc":1000,"vatBp":1800})");
  // A fresh reference is needed here, since repeating r3 would return its credit note instead of
  // reaching the quantity check.
  auto more = refund(refund_draft("r4", three_units, {{0, 1000}}, 333, "CARD"));
  ASSERT_FALSE(more);
  EXPECT_EQ(marlune::to_wire(more.error()), "REFUND_EXCEEDS: line 0 has 0 left to refund");
}

TEST_F(RefundTest, ChecksInOrder) {
  // Leaves the first sale partly refunded, which the "cancel after refund" case depends on.
  ASSERT_TRUE(refund(refund_draft("partial", sale, {{1, 1000}}, 1233, "CARD")));
  // Takes the draft by value, so a case can change one field without touching the shared base.
  auto with = [](json d, const char* k, json v) {
    d[k] = std::move(v);
    return d;
  };
  // One entry more than a refund may have. The case using it names receipt 999, which does not
  // exist, and still expects the line-count message: the count is checked before the receipt is
  // looked up.
  std::vector<std::pair<std::uint64_t, std::int64_t>> many(91, {0, 1});
  const json base = refund_draft("c", three_units, {{0, 1000}}, 333);
  struct Case {
    const char* name;
    json draft;
    std::string want;
  };
  // Several drafts are wrong in more than one way to fix which check comes first. The cases
  // expecting a line or quantity error carry a total of 0, so those checks precede the total. In
  // "cancel short" the share would be 667, not 666, yet the cancellation rule answers first. A
  // rounding of 2 is right for 333 in cash (335) but refused on a card.
  const Case cases[] = {
      {"blank ref", with(base, "clientRef", "  "), "VALIDATION: missing client reference"},
      {"method", with(base, "method", "cash"), "VALIDATION: invalid refund method cash"},
      {"blank reason", with(base, "reason", " "), "VALIDATION: a refund needs a reason of 1–120 characters"},
      {"121 reason", with(base, "reason", std::string(121, 'r')),
       "VALIDATION: a refund needs a reason of 1–120 characters"},
      {"no lines", refund_draft("c", three_units, {}, 0), "VALIDATION: nothing to refund"},
      {"91 lines", refund_draft("c", 999, many, 0), "VALIDATION: nothing to refund"},
      {"not a sale", refund_draft("c", 1, {{0, 1000}}, 0), "RECEIPT_NOT_FOUND"},
      {"no entry", refund_draft("c", 999, {{0, 1000}}, 0), "RECEIPT_NOT_FOUND"},
      {"index", refund_draft("c", three_units, {{1, 1000}}, 0), "VALIDATION: no such line on the ticket"},
      {"twice", refund_draft("c", three_units, {{0, 1000}, {0, 1000}}, 0), "VALIDATION: a line is listed twice"},
      {"zero", refund_draft("c", three_units, {{0, 0}}, 0), "REFUND_EXCEEDS: line 0 has 3000 left to refund"},
      {"too many", refund_draft("c", three_units, {{0, 3001}}, 0), "REFUND_EXCEEDS: line 0 has 3000 left to refund"},
      {"cancel short", with(refund_draft("c", three_units, {{0, 2000}}, 666), "cancel", true),
       "VALIDATION: a cancellation covers the whole ticket, before anything on it was refunded"},
      {"cancel after refund", with(refund_draft("c", sale, {{0, 1000}}, 1000), "cancel", true),
       "VALIDATION: a cancellation covers the whole ticket, before anything on it was refunded"},
      {"mismatch", refund_draft("c", three_units, {{0, 1000}}, 334),
       "TOTAL_MISMATCH: computed 333 but the screen showed 334"},
      {"card rounding", with(refund_draft("c", three_units, {{0, 1000}}, 333, "CARD"), "rounding", 2),
       "VALIDATION: 2 is not the 5-cent rounding of the cash refund"},
      {"wrong rounding", with(base, "rounding", -2), "VALIDATION: -2 is not the 5-cent rounding of the cash refund"},
  };
  // Taken after the partial refund, so the comparison below covers the refused drafts alone.
  const auto before = last_seq();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = refund(c.draft);
    ASSERT_FALSE(r);
    EXPECT_EQ(marlune::to_wire(r.error()), c.want);
  }
  EXPECT_EQ(last_seq(), before);
  // 122 characters with the spaces around it, 120 once trimmed, so the length limit applies to the
  // trimmed text. Reference "c" is still free, because the refusals above recorded nothing under
  // it.
  json reason120 = with(base, "reason", " " + std::string(120, 'r') + " ");
  reason120["rounding"] = 2;
  auto ok = refund(reason120);
  ASSERT_TRUE(ok) << marlune::to_wire(ok.error());
  // 333 + 2: the payment includes the rounding.
  EXPECT_EQ(ok->payments.at(0), (marlune::journal::sale::Payment{"CASH", 335}));
  EXPECT_EQ(ok->reason, std::string(120, 'r'));
}

TEST_F(RefundTest, CreditNoteRecordPayloadAndReplay) {
  json d = refund_draft("cn-1", sale, {{1, 1000}}, 1233);
  d["rounding"] = 2;
  // An approver of spaces only counts as none, so the payload must have no "appr" key.
  d["approver"] = "   ";
  auto c = refund(d);
  ASSERT_TRUE(c) << marlune::to_wire(c.error());
  // Credit notes are numbered in a series of their own, starting at 1 although two tickets exist.
  EXPECT_EQ(c->number, "AV01-000001");
  EXPECT_EQ(c->original_ticket_no, "01-000001");
  EXPECT_EQ(c->original_seq, sale);
  EXPECT_FALSE(c->customer);
  std::vector<std::string> keys;
  const auto written = c->to_json();
  for (auto& [k, v] : written.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"seq", "number", "originalTicketNo", "originalSeq", "ts", "lines", "vat", "total",
                                      "ht", "tva", "payments", "rounding", "reason", "customer", "duplicate", "atk"}));
  // 1233 / 1.08 = 1141.67, rounded to 1142; the tax is the rest, 1233 - 1142 = 91.
  EXPECT_EQ(written["vat"].dump(), R"([{"vatBp":800,"baseHt":1142,"vat":91}])");
  // index is the position on the credit note, originalIndex the one on the ticket; the refunded
  // cake was the ticket's second line.
  EXPECT_EQ(written["lines"].dump(),
            R"([{"index":0,"originalIndex":1,"label":"Cake","productId":"p-Cake","quantityMilli":1000,)"
            R"("ttc":1233,"ht":1142,"vatBp":800}])");

  json p = payload(c->seq);
  EXPECT_EQ(p["k"], "REFUND");
  EXPECT_EQ(p["dt"], "AVOIR");
  // The payment is 1233 + 2 = 1235, while the totals further down stay at 1233: rounding belongs
  // to the payment, not to the taxed amount.
  EXPECT_EQ(p["pay"], json::parse(R"([{"a":1235,"m":"CASH"}])"));
  EXPECT_EQ(p["ref"]["h"], sale_hash);
  EXPECT_EQ(p["ref"]["dn"], 1);
  EXPECT_EQ(p["ref"]["tk"], "01-000001");
  EXPECT_EQ(p["tot"], json::parse(R"({"ht":1142,"n":1,"ttc":1233,"tva":91})"));
  // Optional fields without a value are left out of the payload rather than written as null.
  for (const char* k : {"appr", "op", "cust", "br", "cancel"}) EXPECT_FALSE(p.contains(k)) << k;
  EXPECT_FALSE(p["lines"][0].contains("gross"));
  EXPECT_FALSE(p["lines"][0].contains("disc"));

  // The repeated reference decides alone. Another line and an amount of 1, which would fail as a
  // new refund, still return the first credit note.
  auto again = refund(refund_draft("cn-1", sale, {{0, 1000}}, 1));
  ASSERT_TRUE(again) << marlune::to_wire(again.error());
  EXPECT_TRUE(again->duplicate);
  auto a = c->to_json(), b = again->to_json();
  // Only the duplicate flag may differ between the first answer and the repeated one.
  a.erase("duplicate");
  b.erase("duplicate");
  EXPECT_EQ(a, b);

  // A reference of another kind of entry is never rebuilt as a credit note.
  auto cross = refund(refund_draft("sale-1", sale, {{0, 1000}}, 1000));
  ASSERT_FALSE(cross);
  EXPECT_TRUE(marlune::to_wire(cross.error()).starts_with("VALIDATION: ")) << marlune::to_wire(cross.error());
  // The same holds the other way round: a sale may not reuse a credit note's reference.
  auto cross_sale = sell(sale_draft("cn-1", {line(1)}, 1, {pay("CARD", 1)}));
  ASSERT_FALSE(cross_sale);
  EXPECT_TRUE(marlune::to_wire(cross_sale.error()).starts_with("VALIDATION: ")) << marlune::to_wire(cross_sale.error());
}

// A refunded line may be worth more than one unit of a sale may cost.
TEST_F(RefundTest, RefundsAboveTheUnitPriceLimit) {
  // Two units of 60'000'000 make a line of 120'000'000, so the refunded amount is double the unit
  // price.
  json big = line(60'000'000, 1800, "Sofa", 2000);
  json d = sale_draft("big", {big}, 120'000'000, {pay("CARD", 120'000'000)});
  // Customer and branch are given on the sale only; the checks below expect the credit note to
  // take them over from there.
  d["customerName"] = "Ana";
  d["customerId"] = "c-1";
  d["branchId"] = "br-1";
  auto s = sell(d);
  ASSERT_TRUE(s) << marlune::to_wire(s.error());
  json cancel = refund_draft("big-cancel", s->seq, {{0, 2000}}, 120'000'000, "CARD");
  cancel["cancel"] = true;
  cancel["operator"] = {{"id", "1"}, {"name", " Bo "}};
  auto c = refund(cancel);
  ASSERT_TRUE(c) << marlune::to_wire(c.error());
  EXPECT_EQ(c->total, 120'000'000);
  // 1,200,000.00 / 1.18 = 1,016,949.1525
  EXPECT_EQ(c->ht, 101'694'915);
  EXPECT_EQ(c->tva, 18'305'085);
  EXPECT_EQ(c->to_json()["vat"].dump(), R"([{"vatBp":1800,"baseHt":101694915,"vat":18305085}])");
  EXPECT_EQ(c->customer, "Ana");
  json p = payload(c->seq);
  EXPECT_EQ(p["cust"], (json{{"id", "c-1"}, {"n", "Ana"}}));
  EXPECT_EQ(p["br"], "br-1");
  // The operator's name is journaled as given, including its outer spaces.
  EXPECT_EQ(p["op"], (json{{"id", "1"}, {"n", " Bo "}}));
  EXPECT_EQ(p["tot"], json::parse(R"({"ht":101694915,"n":1,"ttc":120000000,"tva":18305085})"));

  // Two of three units at 999,999.99: 2/3 of 2,999,999.97 = 1,999,999.98,
  // whose base is 1,999,999.98 / 1.18 = 1,694,915.2373.
  auto three = sell_simple("big-3", {line(99'999'999, 1800, "Piano", 3000)}, 299'999'997);
  auto part = refund(refund_draft("big-part", three, {{0, 2000}}, 199'999'998, "CARD"));
  ASSERT_TRUE(part) << marlune::to_wire(part.error());
  EXPECT_EQ(part->to_json()["lines"].dump(),
            R"([{"index":0,"originalIndex":0,"label":"Piano","productId":"p-Piano","quantityMilli":2000,)"
            R"("ttc":199999998,"ht":169491524,"vatBp":1800}])");
  EXPECT_EQ(part->to_json()["vat"].dump(), R"([{"vatBp":1800,"baseHt":169491524,"vat":30508474}])");
  // 199'999'998 - 169'491'524.
  EXPECT_EQ(part->tva, 30'508'474);
}

// fiscal_refundable through the real command table: its answer and each of
// its error answers.
TEST_F(RefundTest, RefundableThroughTheDispatcher) {
  marlune::bridge::Services services;
  // The aliasing constructor with an empty owner gives a pointer that does not own the fixture's
  // state and will not delete it. The state must therefore outlive the services and the
  // dispatcher, as it does within this test.
  services.fiscal = std::shared_ptr<marlune::journal::FiscalState>(std::shared_ptr<void>(), &state);
  marlune::bridge::Dispatcher d(marlune::bridge::command_table(services), 1);
  // The callback stores its answer in a local that is read as soon as invoke returns. If nothing
  // has arrived by then, the result is an explicit error instead of an empty optional.
  auto call = [&](const json& args) {
    std::optional<marlune::bridge::Answer> out;
    d.invoke("fiscal_refundable", args, [&](marlune::bridge::Answer a) { out = std::move(a); });
    return out.value_or(std::unexpected(std::string("no answer")));
  };
  // Refunding only the tea makes the two lines differ: 1000 refunded on the first, 0 on the
  // second.
  ASSERT_TRUE(refund(refund_draft("r-tea", sale, {{0, 1000}}, 1000, "CARD")));
  auto lines = call({{"adminId", "biz"}, {"seq", sale}});
  ASSERT_TRUE(lines) << marlune::to_wire(lines.error());
  EXPECT_EQ(lines->dump(), R"([{"index":0,"label":"Tea","productId":"p-Tea","quantityMilli":1000,"refundedMilli":1000,)"
                           R"("unitPrice":1000,"ttc":1000,"vatBp":1800},)"
                           R"({"index":1,"label":"Cake","productId":"p-Cake","quantityMilli":1000,"refundedMilli":0,)"
                           R"("unitPrice":1233,"ttc":1233,"vatBp":800}])");

  // The errors arise at different stages: a negative seq fails while the arguments are decoded, a
  // malformed id before any lookup, an unregistered business before its receipts are searched.
  const std::pair<json, std::string> errors[] = {
      {{{"adminId", "biz"}, {"seq", 1}}, "RECEIPT_NOT_FOUND"},  // the first entry is no sale
      {{{"adminId", "biz"}, {"seq", 999}}, "RECEIPT_NOT_FOUND"},
      {{{"adminId", "nobody"}, {"seq", sale}}, "NOT_REGISTERED"},
      {{{"adminId", "no good"}, {"seq", sale}}, "invalid business id"},
      {{{"adminId", "biz"}, {"seq", -1}},
       "invalid args `seq` for command `fiscal_refundable`: invalid value: integer `-1`, expected u64"},
  };
  for (const auto& [args, error] : errors) {
    SCOPED_TRACE(args.dump());
    auto r = call(args);
    ASSERT_FALSE(r) << r->dump();
    EXPECT_EQ(marlune::to_wire(r.error()), error);
  }
}
