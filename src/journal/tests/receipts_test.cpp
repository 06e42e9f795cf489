/*
 * Runs the receipt list, detail, re-print and totals calls against a journal filled through real
 * sales and refunds, and checks the returned values, their JSON and the entries written. Sales,
 * credit notes and re-prints share one sequence, so sequence numbers serve both to page through
 * tickets and to show which entries are not tickets. Refused calls are checked by comparing the
 * last sequence number before and after. Steps within a test depend on their order, because later
 * expectations count the entries made earlier.
 */
#include "journal_fixture.hpp"

#include "journal/receipts.hpp"

using namespace fixture;
using nlohmann::json;

namespace {

class ReceiptsTest : public JournalTest {};

std::vector<std::uint64_t> seqs(const std::vector<marlune::journal::receipts::ReceiptSummary>& list) {
  std::vector<std::uint64_t> out;
  for (const auto& s : list) out.push_back(s.seq);
  return out;
}

}  // namespace

TEST_F(ReceiptsTest, ListLimitsAndPaging) {
  EXPECT_TRUE(marlune::journal::fiscal_list_receipts(state, "biz", 10, std::nullopt).value().empty());
  for (int i = 0; i < 5; ++i) sell_simple("s" + std::to_string(i), {line(100)}, 100);  // seq 2..6
  ASSERT_TRUE(refund(refund_draft("r", 2, {{0, 1000}}, 100)));                         // seq 7

  // A limit of 0 is raised to 1, so the newest sale still comes back.
  EXPECT_EQ(seqs(marlune::journal::fiscal_list_receipts(state, "biz", 0, std::nullopt).value()),
            (std::vector<std::uint64_t>{6}));
  EXPECT_EQ(seqs(marlune::journal::fiscal_list_receipts(state, "biz", 3, std::nullopt).value()),
            (std::vector<std::uint64_t>{6, 5, 4}));
  // The cursor is exclusive: before 4 gives 3 and 2. It stops one short of the limit because entry
  // 1 is no sale.
  EXPECT_EQ(seqs(marlune::journal::fiscal_list_receipts(state, "biz", 3, 4).value()),
            (std::vector<std::uint64_t>{3, 2}));
  for (std::uint64_t before : {0, 1})
    EXPECT_TRUE(marlune::journal::fiscal_list_receipts(state, "biz", 3, before).value().empty());
  // The refund at seq 7 is left out, so six entries after the first give five receipts.
  EXPECT_EQ(marlune::journal::fiscal_list_receipts(state, "biz", 1000, std::nullopt).value().size(), 5u);

  auto summary = marlune::journal::fiscal_list_receipts(state, "biz", 1, std::nullopt).value().at(0).to_json();
  // Tickets have a counter of their own: the fifth sale is ticket 5 although its seq is 6.
  EXPECT_EQ(summary["ticketNo"], "01-000005");
  std::vector<std::string> keys;
  // The returned JSON keeps insertion order, so this comparison pins the order of the fields as
  // well as their names.
  for (auto& [k, v] : summary.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"seq", "ticketNo", "ts", "businessDate", "total", "lines", "operator",
                                            "customer", "duplicates"}));

  // A business without a registration lists as empty, whereas its totals are an error.
  EXPECT_TRUE(marlune::journal::fiscal_list_receipts(state, "nobody", 10, std::nullopt).value().empty());
  auto unregistered = marlune::journal::fiscal_totals(state, "nobody", "");
  ASSERT_FALSE(unregistered);
  EXPECT_EQ(marlune::to_wire(unregistered.error()), "NOT_REGISTERED");
}

TEST_F(ReceiptsTest, DetailAndWhatIsNoSale) {
  // 1003 in cash is paid as 1005, so the draft has to carry the difference of 2 as its rounding.
  json d = sale_draft("d", {line(1003)}, 1003, {pay("CASH", 1005)});
  d["rounding"] = 2;
  // An operator with an empty name, and below it a customer id without a name, both read back as
  // null.
  d["operator"] = {{"id", "1"}, {"name", ""}};
  d["customerId"] = "c-9";
  auto s = sell(d);
  ASSERT_TRUE(s) << marlune::to_wire(s.error());
  auto detail = marlune::journal::fiscal_get_receipt(state, "biz", s->seq);
  ASSERT_TRUE(detail) << marlune::to_wire(detail.error());
  auto j = detail->to_json();
  EXPECT_EQ(j["operator"], nullptr);
  EXPECT_EQ(j["customer"], nullptr);
  EXPECT_EQ(j["cashGiven"], nullptr);
  EXPECT_EQ(j["change"], 0);
  EXPECT_EQ(j["rounding"], 2);
  EXPECT_EQ(j["atk"], nullptr);
  EXPECT_EQ(j["items"].dump(),
            R"([{"label":"Tea","quantityMilli":1000,"unitPrice":1003,"discount":0,"ttc":1003,"vatBp":1800}])");
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"seq", "ticketNo", "ts", "businessDate", "total", "lines", "operator",
                                            "customer", "duplicates", "items", "vat", "ht", "tva", "discount",
                                            "payments", "cashGiven", "change", "rounding", "atk"}));

  // Paid back by card, so the odd amount of 1003 needs no cash rounding.
  auto c = refund(refund_draft("r", s->seq, {{0, 1000}}, 1003, "CARD"));
  ASSERT_TRUE(c);
  auto dup = marlune::journal::fiscal_record_duplicate(state, "biz", s->seq);
  ASSERT_TRUE(dup);
  const auto before = last_seq();
  // In turn: no entry at all, the first entry, the credit note, the re-print (the last entry at
  // this point) and one past the end. Reading and re-printing must refuse them alike.
  for (std::uint64_t seq : {std::uint64_t{0}, std::uint64_t{1}, c->seq, before, before + 1}) {
    SCOPED_TRACE(seq);
    auto g = marlune::journal::fiscal_get_receipt(state, "biz", seq);
    ASSERT_FALSE(g);
    EXPECT_EQ(marlune::to_wire(g.error()), "RECEIPT_NOT_FOUND");
    auto r = marlune::journal::fiscal_record_duplicate(state, "biz", seq);
    ASSERT_FALSE(r);
    EXPECT_EQ(marlune::to_wire(r.error()), "RECEIPT_NOT_FOUND");
  }
  EXPECT_EQ(last_seq(), before);
  // Recording needs the till's key, so for an unregistered business that is what fails, not the
  // receipt lookup.
  auto other = marlune::journal::fiscal_record_duplicate(state, "nobody", s->seq);
  ASSERT_FALSE(other);
  EXPECT_EQ(marlune::to_wire(other.error()), "KEYSTORE: till key missing");
}

TEST_F(ReceiptsTest, DuplicatesNumberPerSale) {
  auto a = sell(sale_draft("a", {line(100)}, 100, {pay("CARD", 100)}));
  auto b = sell(sale_draft("b", {line(200)}, 200, {pay("CARD", 200)}));
  ASSERT_TRUE(a && b);
  // One re-print and its two expected counters: number restarts for each sale, doc runs on across
  // the sales.
  struct Step {
    std::uint64_t seq;
    std::uint64_t number;
    std::uint64_t doc;
  };
  // The switch from a to b separates the counters: number goes 1, 2, 1 while doc goes 1, 2, 3.
  const Step steps[] = {{a->seq, 1, 1}, {a->seq, 2, 2}, {b->seq, 1, 3}};
  for (const auto& s : steps) {
    auto d = marlune::journal::fiscal_record_duplicate(state, "biz", s.seq);
    ASSERT_TRUE(d) << marlune::to_wire(d.error());
    EXPECT_EQ(d->duplicate_no, s.number);
    EXPECT_EQ(d->doc_no, s.doc);
    // The receipt handed back already counts the re-print being made.
    EXPECT_EQ(d->receipt.summary.duplicates, s.number);
    json p = payload(last_seq());
    EXPECT_EQ(p["k"], "DUPLICATE");
    EXPECT_EQ(p["n"], s.number);
    EXPECT_EQ(p["ref"]["dt"], "TICKET");
    // The entry points at the sale by hash, so each re-print must carry the hash of its own
    // ticket.
    EXPECT_EQ(p["ref"]["h"], s.seq == a->seq ? a->hash : b->hash);
    EXPECT_TRUE(p.contains("bd"));
  }
  EXPECT_EQ(marlune::journal::fiscal_get_receipt(state, "biz", a->seq).value().summary.duplicates, 2u);
  auto written = marlune::journal::fiscal_record_duplicate(state, "biz", b->seq).value().to_json();
  std::vector<std::string> keys;
  for (auto& [k, v] : written.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"receipt", "duplicateNo", "docNo"}));
}

TEST_F(ReceiptsTest, TotalsSinceATime) {
  auto empty = marlune::journal::fiscal_totals(state, "biz", "").value();
  EXPECT_EQ(empty.to_json().dump(),
            R"({"sales":0,"refunds":0,"salesTotal":0,"refundedTotal":0,"netTotal":0,"discount":0,)"
            R"("cash":0,"card":0,"credit":0,"rounding":0,"vat":[]})");

  // Both payment methods and two rates are used, so each total below can be traced to one part of
  // the ticket.
  auto s = sell(sale_draft("s", {line(600, 0, "A"), line(400, 1800, "B")}, 1000, {pay("CASH", 600), pay("CARD", 400)}));
  ASSERT_TRUE(s) << marlune::to_wire(s.error());
  // Half of line A, 300 of 600, goes back in cash. That leaves 600 - 300 = 300 cash, 400 card and
  // 1000 - 300 = 700 net.
  ASSERT_TRUE(refund(refund_draft("r", s->seq, {{0, 500}}, 300)));
  // A re-print must not move any total; sales stays at 1 below.
  ASSERT_TRUE(marlune::journal::fiscal_record_duplicate(state, "biz", s->seq));
  auto t = marlune::journal::fiscal_totals(state, "biz", "2000-01-01").value();
  EXPECT_EQ(t.sales, 1u);
  EXPECT_EQ(t.refunds, 1u);
  EXPECT_EQ(t.sales_total, 1000);
  EXPECT_EQ(t.refunded_total, 300);
  EXPECT_EQ(t.net_total, 700);
  EXPECT_EQ(t.cash, 300);
  EXPECT_EQ(t.card, 400);
  EXPECT_EQ(t.credit, 0);
  ASSERT_EQ(t.vat.size(), 2u);
  EXPECT_EQ(t.vat[0].vat_bp, 0);
  EXPECT_EQ(t.vat[0].base_ht, 300);

  // A cancelled ticket leaves its rates listed at zero.
  json cancel = refund_draft("c", s->seq, {{1, 1000}}, 400, "CARD");
  ASSERT_TRUE(refund(cancel));
  auto c = sell(sale_draft("z", {line(500, 800)}, 500, {pay("CARD", 500)}));
  ASSERT_TRUE(c);
  json all = refund_draft("zc", c->seq, {{0, 1000}}, 500, "CARD");
  // Allowed because nothing on this second ticket has been refunded yet.
  all["cancel"] = true;
  ASSERT_TRUE(refund(all));
  auto after = marlune::journal::fiscal_totals(state, "biz", "").value();
  ASSERT_EQ(after.vat.size(), 3u);
  EXPECT_EQ(after.vat[1].to_json().dump(), R"({"vatBp":800,"baseHt":0,"vat":0})");
  EXPECT_EQ(after.vat[2].to_json().dump(), R"({"vatBp":1800,"baseHt":0,"vat":0})");
  // The start time lies after the sales made here, so none of them is counted.
  EXPECT_EQ(marlune::journal::fiscal_totals(state, "biz", "9999").value().sales, 0u);
}

TEST_F(ReceiptsTest, CouponLookupFailureAfterTheRePrint) {
  auto s = sell(sale_draft("a", {line(100)}, 100, {pay("CARD", 100)}));
  ASSERT_TRUE(s);
  // Stores settings text that cannot be parsed as JSON, so whatever reads the settings afterwards
  // fails.
  auto broken = state.with_store("biz", [](marlune::journal::store::FiscalStore& st) -> marlune::Result<int> {
    auto ok = st.set_meta("atk.config", "{");
    if (!ok) return std::unexpected(ok.error());
    return 0;
  });
  // Two results are nested: the outer one says whether the store could be used, the inner one
  // whether the write succeeded. The 0 inside is not what is tested.
  ASSERT_TRUE(broken && *broken);

  // Reading a receipt needs the settings for its coupon and writes nothing, so it can simply fail.
  auto detail = marlune::journal::fiscal_get_receipt(state, "biz", s->seq);
  ASSERT_FALSE(detail);
  EXPECT_TRUE(marlune::to_wire(detail.error()).starts_with("ATK settings: ")) << marlune::to_wire(detail.error());

  // The re-print is journaled, so it is answered, without its coupon.
  const auto before = last_seq();
  auto dup = marlune::journal::fiscal_record_duplicate(state, "biz", s->seq);
  ASSERT_TRUE(dup) << marlune::to_wire(dup.error());
  EXPECT_FALSE(dup->receipt.atk);
  EXPECT_EQ(last_seq(), before + 1);

  // A sale cannot tell whether the till is onboarded: refused, nothing written.
  auto sale = sell(sale_draft("b", {line(100)}, 100, {pay("CARD", 100)}));
  ASSERT_FALSE(sale);
  EXPECT_TRUE(marlune::to_wire(sale.error()).starts_with("ATK settings: ")) << marlune::to_wire(sale.error());
  EXPECT_EQ(last_seq(), before + 1);
}
