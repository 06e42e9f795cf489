/*
 * Refunds are checked at two levels: the bare arithmetic of splitting an amount and totalling a
 * plan, then whole refund drafts run against a journal. Before each journal test two sales are
 * recorded, and the tests address them by the sequence numbers saved at that moment. A draft goes
 * in, and the test inspects the returned credit note or error text, then often the journal payload
 * or the refundable quantities left. Expected ticket numbers depend on the order in which the
 * sales were made.
 */
#include "journal_fixture.hpp"

using namespace fixture;
using nlohmann::json;
namespace refund = fiscal::refund;

namespace {

class RefundTest : public JournalTest {
protected:
    // Sale 1: one unit of 1000 at 18 %, one of 1233 at 8 %. Sale 2: three units
    // worth 1000 together.
    void SetUp() override {
        // The base fixture must be set up before anything can be sold. Sale 1 totals 1000 + 1233 =
        // 2233, which the card payment has to match.
        JournalTest::SetUp();
        auto first = sell(sale_draft("sale-1", {line(1000, 1800, "Tea"), line(1233, 800, "Cake")}, 2233,
                                     {pay("CARD", 2233)}));
        ASSERT_TRUE(first) << first.error();
        sale = first->seq;
        sale_hash = first->hash;
        // Three mugs at 334 make 1002, and the 2-cent discount brings the line to 1000. That
        // amount does not divide by three, so refunding single units exposes the rounding.
        json mug = line(334, 1800, "Mug", 3000);
        mug["discount"] = {{"type", "amount"}, {"cents", 2}};
        three_units = sell_simple("sale-2", {mug}, 1000);
    }
    std::uint64_t sale = 0;
    std::string sale_hash;
    std::uint64_t three_units = 0;
};

}  // namespace

TEST(RefundMath, Proration) {
    // Arguments are the line amount, its quantity, the quantity already refunded and the quantity
    // taken now, in thousandths of a unit. Each share is the difference between two rounded
    // running totals: 333, then 667 - 333 = 334, then 1000 - 667 = 333, so the parts add up to
    // 1000 exactly.
    EXPECT_EQ(refund::prorate(1000, 3000, 0, 1000), 333);
    EXPECT_EQ(refund::prorate(1000, 3000, 1000, 1000), 334);
    EXPECT_EQ(refund::prorate(1000, 3000, 2000, 1000), 333);
    EXPECT_EQ(refund::prorate(-1000, 3000, 0, 1500), -500);
    // Amount times quantity is twice INT64_MAX here, so the intermediate product does not fit in
    // 64 bits although the result does.
    EXPECT_EQ(refund::prorate(INT64_MAX, 2, 0, 2), INT64_MAX);
}

TEST(RefundMath, PlanTotalsMatchTheTicketArithmeticAndGoBeyondItsPriceLimit) {
    const std::vector<refund::PlanEntry> plan = {{0, 1000, 1999}, {1, 1000, 100}, {2, 1000, 200}};
    const std::vector<std::int64_t> rates = {1800, 800, 1800};
    auto ours = refund::plan_totals(plan, rates);
    ASSERT_TRUE(ours);
    std::vector<fiscal_core::money::LineInput> in;
    // A quantity of 1000 is one unit, so passing the refund amount as unit price makes the line
    // total equal that amount.
    for (std::size_t i = 0; i < plan.size(); ++i) in.push_back({1000, plan[i].amount, {}, rates[i]});
    EXPECT_EQ(*ours, fiscal_core::money::compute(in, {}).value());

    // Beyond the unit-price limit the same rules give the same kind of result.
    auto big = refund::plan_totals({{0, 2000, 120'000'000}, {1, 1000, 1999}}, {1800, 1800});
    ASSERT_TRUE(big) << big.error().message();
    EXPECT_EQ(big->ttc, 120'001'999);
    // Both entries carry 1800, so they share a single VAT group.
    EXPECT_EQ(big->vat.size(), 1u);
    EXPECT_EQ(big->ht, big->lines[0].ht + big->lines[1].ht);
    auto bad_rate = refund::plan_totals({{0, 1000, 120'000'000}, {1, 1000, 1}}, {1800, 10'001});
    ASSERT_FALSE(bad_rate);
    EXPECT_EQ(bad_rate.error().message(), "line 1: VAT rate 10001 out of range");
}

TEST_F(RefundTest, UnitByUnitRefundsAddUpToTheLine) {
    // The middle unit is worth one cent more, so the total sent must follow what was refunded
    // before it, not a fixed third.
    for (auto [ref, amount] : {std::pair{"r1", 333}, std::pair{"r2", 334}, std::pair{"r3", 333}}) {
        SCOPED_TRACE(ref);
        auto c = refund(refund_draft(ref, three_units, {{0, 1000}}, amount, "CARD"));
        ASSERT_TRUE(c) << c.error();
        EXPECT_EQ(c->total, amount);
        EXPECT_EQ(c->lines.at(0).ttc, amount);
    }
    auto lines = fiscal::fiscal_refundable(state, "biz", three_units).value();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].refunded_milli, 3000);
    EXPECT_EQ(lines[0].to_json().dump(),
              R"({"index":0,"label":"Mug","productId":"p-Mug","quantityMilli":3000,"refundedMilli":3000,)"
              R"("unitPrice":334,"ttc":1000,"vatBp":1800})");
    auto more = refund(refund_draft("r4", three_units, {{0, 1000}}, 333, "CARD"));
    ASSERT_FALSE(more);
    EXPECT_EQ(more.error(), "REFUND_EXCEEDS: line 0 has 0 left to refund");
}

TEST_F(RefundTest, ChecksInOrder) {
    // The cake is refunded first so that the later cancellation of sale 1 is refused, even though
    // its draft covers the tea, which is all that remains.
    ASSERT_TRUE(refund(refund_draft("partial", sale, {{1, 1000}}, 1233, "CARD")));
    auto with = [](json d, const char* k, json v) { d[k] = std::move(v); return d; };
    // 91 lines are sent against entry 999, which does not exist. Getting the line-count error
    // instead of RECEIPT_NOT_FOUND shows that the count is checked before the lookup.
    std::vector<std::pair<std::uint64_t, std::int64_t>> many(91, {0, 1});
    const json base = refund_draft("c", three_units, {{0, 1000}}, 333);
    struct Case { const char* name; json draft; std::string want; };
    // Several drafts break more than one rule, and the expected text tells which check comes
    // first. In "cancel short", two of three units are worth 667, not 666, yet the cancellation
    // rule answers before the total is compared.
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
    // A refused draft must leave no entry in the journal.
    const auto before = last_seq();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = refund(c.draft);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.want);
    }
    EXPECT_EQ(last_seq(), before);
    // The length limit applies after trimming: 122 characters with the outer spaces, 120 without
    // them. Cash for 333 is rounded to 335, hence a rounding of 2.
    json reason120 = with(base, "reason", " " + std::string(120, 'r') + " ");
    reason120["rounding"] = 2;
    auto ok = refund(reason120);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->payments.at(0), (fiscal::sale::Payment{"CASH", 335}));
    EXPECT_EQ(ok->reason, std::string(120, 'r'));
}

TEST_F(RefundTest, CreditNoteRecordPayloadAndReplay) {
    json d = refund_draft("cn-1", sale, {{1, 1000}}, 1233);
    // Rounding changes only the cash handed back, 1233 + 2 = 1235, while the note's total and VAT
    // stay at 1233.
    d["rounding"] = 2;
    // An approver made only of spaces counts as absent, so "appr" must not appear in the payload.
    d["approver"] = "   ";
    auto c = refund(d);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->number, "AV01-000001");
    EXPECT_EQ(c->original_ticket_no, "01-000001");
    EXPECT_EQ(c->original_seq, sale);
    EXPECT_FALSE(c->customer);
    std::vector<std::string> keys;
    const auto written = c->to_json();
    for (auto& [k, v] : written.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"seq", "number", "originalTicketNo", "originalSeq", "ts", "lines", "vat",
                                              "total", "ht", "tva", "payments", "rounding", "reason", "customer",
                                              "duplicate", "atk"}));
    // 1233 including 8 % VAT gives 1233 / 1.08 = 1142 before tax, leaving 91.
    EXPECT_EQ(written["vat"].dump(), R"([{"vatBp":800,"baseHt":1142,"vat":91}])");
    EXPECT_EQ(written["lines"].dump(),
              R"([{"index":0,"originalIndex":1,"label":"Cake","productId":"p-Cake","quantityMilli":1000,)"
              R"("ttc":1233,"ht":1142,"vatBp":800}])");

    json p = payload(c->seq);
    EXPECT_EQ(p["k"], "REFUND");
    EXPECT_EQ(p["dt"], "AVOIR");
    EXPECT_EQ(p["pay"], json::parse(R"([{"a":1235,"m":"CASH"}])"));
    EXPECT_EQ(p["ref"]["h"], sale_hash);
    EXPECT_EQ(p["ref"]["dn"], 1);
    EXPECT_EQ(p["ref"]["tk"], "01-000001");
    EXPECT_EQ(p["tot"], json::parse(R"({"ht":1142,"n":1,"ttc":1233,"tva":91})"));
    for (const char* k : {"appr", "op", "cust", "br", "cancel"}) EXPECT_FALSE(p.contains(k)) << k;
    EXPECT_FALSE(p["lines"][0].contains("gross"));
    EXPECT_FALSE(p["lines"][0].contains("disc"));

    // The lines differ and the total of 1 is wrong, yet the call succeeds: a known reference
    // returns the stored note before the draft's content is judged.
    auto again = refund(refund_draft("cn-1", sale, {{0, 1000}}, 1));
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->duplicate);
    auto a = c->to_json(), b = again->to_json();
    a.erase("duplicate");
    b.erase("duplicate");
    EXPECT_EQ(a, b);

    // A reference of another kind of entry is never rebuilt as a credit note.
    auto cross = refund(refund_draft("sale-1", sale, {{0, 1000}}, 1000));
    ASSERT_FALSE(cross);
    EXPECT_TRUE(cross.error().starts_with("VALIDATION: ")) << cross.error();
    // The same holds the other way round: a sale cannot reuse a credit note's reference.
    auto cross_sale = sell(sale_draft("cn-1", {line(1)}, 1, {pay("CARD", 1)}));
    ASSERT_FALSE(cross_sale);
    EXPECT_TRUE(cross_sale.error().starts_with("VALIDATION: ")) << cross_sale.error();
}

TEST_F(RefundTest, CancellationOfALineAboveTheUnitPriceLimit) {
    // Two units at 60'000'000 make a line of 120'000'000. The sale accepts the unit price, but the
    // refunded amount is too large to be treated as one.
    json big = line(60'000'000, 1800, "Sofa", 2000);
    json d = sale_draft("big", {big}, 120'000'000, {pay("CARD", 120'000'000)});
    d["customerName"] = "Ana";
    d["customerId"] = "c-1";
    d["branchId"] = "br-1";
    auto s = sell(d);
    ASSERT_TRUE(s) << s.error();
    json cancel = refund_draft("big-cancel", s->seq, {{0, 2000}}, 120'000'000, "CARD");
    cancel["cancel"] = true;
    cancel["operator"] = {{"id", "1"}, {"name", " Bo "}};
    auto c = refund(cancel);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->total, 120'000'000);
    // Customer and branch come from the original sale, since the cancellation draft sets neither
    // here.
    EXPECT_EQ(c->customer, "Ana");
    json p = payload(c->seq);
    EXPECT_EQ(p["cust"], (json{{"id", "c-1"}, {"n", "Ana"}}));
    EXPECT_EQ(p["br"], "br-1");
    // The operator name keeps its outer spaces, unlike the reason, which is trimmed.
    EXPECT_EQ(p["op"], (json{{"id", "1"}, {"n", " Bo "}}));
}
