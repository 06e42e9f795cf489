/*
 * Takes sale drafts through pricing, rule checks and the journal, and compares the results with
 * exact texts and numbers. The plain tests call quote, ticket_no, branch_id and validate directly,
 * with drafts built as JSON by the fixture helpers and turned into sale objects by sale_of.
 * Several tests on the journal fixture go further: they commit a draft with sell, then look at the
 * returned receipt, the stored payload or the last sequence number. The order of checks is part of
 * what is tested. The till key comes before registration, and a reference already in the journal
 * is answered before the ATK key and tax rates are looked at.
 */
#include "journal_fixture.hpp"

#include "base/bytes.hpp"

using namespace fixture;
using nlohmann::json;
namespace sale = marlune::journal::sale;

namespace {
// The empty subclass gives these tests a suite name of their own while they share the fixture's
// set-up. The unnamed namespace keeps the class from clashing with one of the same name in another
// test source.
class SaleTest : public JournalTest {};
}  // namespace

// Quantity is in thousandths, so 250 with 2000 is a gross of 500. The order discount of 1000 basis
// points takes 10 % off each line: 100, 50 and 30. Net amounts are rounded to the nearest unit:
// 900 / 1.18 = 762.7 gives 763, and 450 / 1.08 = 416.7 gives 417. VAT is the remainder, 137 and
// 33, so net and VAT add up to the price paid. Lines stay in ticket order, while the VAT groups
// are sorted by rising rate.
TEST(SaleQuote, WorkedTicketAndKeyOrder) {
  json d = sale_draft("q", {line(1000, 1800, "A"), line(250, 800, "B", 2000), line(300, 0, "C")}, 0, {});
  d["orderDiscount"] = {{"type", "percent"}, {"bp", 1000}};
  auto q = sale::quote(sale_of(d));
  ASSERT_TRUE(q) << marlune::to_wire(q.error());
  // Comparing the dumped text rather than JSON values also pins the order of the keys.
  EXPECT_EQ(q->to_json().dump(),
            R"({"lines":[{"gross":1000,"discount":100,"ttc":900,"ht":763,"vatBp":1800},)"
            R"({"gross":500,"discount":50,"ttc":450,"ht":417,"vatBp":800},)"
            R"({"gross":300,"discount":30,"ttc":270,"ht":270,"vatBp":0}],)"
            R"("vat":[{"vatBp":0,"baseHt":270,"vat":0,"ttc":270},{"vatBp":800,"baseHt":417,"vat":33,"ttc":450},)"
            R"({"vatBp":1800,"baseHt":763,"vat":137,"ttc":900}],"ttc":1620,"ht":1450,"tva":170,"discount":180})");
  auto empty = sale::quote(sale_of(sale_draft("q", {}, 0, {})));
  ASSERT_FALSE(empty);
  EXPECT_EQ(marlune::to_wire(empty.error()), "VALIDATION: a ticket needs at least one line");
}

TEST(SaleRules, TicketNumberAndBranch) {
  // The widths of two and six digits are minimums: short numbers are padded with zeros, and longer
  // ones are written in full, as the next case shows.
  EXPECT_EQ(sale::ticket_no(7, 345), "07-000345");
  EXPECT_EQ(sale::ticket_no(123, 1234567), "123-1234567");
  struct Case {
    const char* in;
    std::optional<std::string> want;
  };
  // Blanks around the id are trimmed, including the three-byte Unicode space in the last case, but
  // a blank inside or a non-ASCII letter makes the whole id count as absent. The literal
  // "no-branch" also means no branch.
  const Case cases[] = {{"  br-1 ", "br-1"},           {"no-branch", std::nullopt}, {"a b", std::nullopt},
                        {"caf\xc3\xa9", std::nullopt}, {"", std::nullopt},          {"\xe2\x80\x83x_2", "x_2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    sale::SaleDraft d;
    d.branch_id = c.in;
    EXPECT_EQ(sale::branch_id(d), c.want);
  }
  sale::SaleDraft d;
  // The longest accepted id has 64 characters.
  d.branch_id = std::string(65, 'a');
  EXPECT_FALSE(sale::branch_id(d));
  d.branch_id = std::string(64, 'a');
  EXPECT_TRUE(sale::branch_id(d));
}

// Every rejected draft must give one exact message, so the table also fixes which check answers
// first when a draft breaks several rules. The blank label and the total mismatch cases carry no
// payment, yet the label and the total are reported, which puts both checks ahead of the payment
// checks.
TEST(SaleValidate, ChecksInOrder) {
  std::string label72;
  // The letter takes two bytes in UTF-8, so the label has 72 characters in 144 bytes. It is
  // accepted further down, which shows that the limit counts characters.
  for (int i = 0; i < 72; ++i) label72 += "\xc3\xa9";
  // Builds a one-line ticket whose shown total is right, so that only the payments and the
  // rounding can be at fault.
  auto cash = [](std::int64_t total, std::vector<json> p, std::int64_t r) {
    json d = sale_draft("c", {line(total)}, total, std::move(p));
    d["rounding"] = r;
    return d;
  };
  // The draft is taken by value, so setting one key changes a copy.
  auto with = [](json d, const char* k, json v) {
    d[k] = std::move(v);
    return d;
  };
  // The 91 lines of 1 add up to the 91 passed as the shown total, which leaves the line count as
  // the only thing wrong.
  std::vector<json> many(91, line(1));
  struct Case {
    const char* name;
    json draft;
    std::string want;
  };
  // Some cases sit right at a rule's edge. The label of 72 letters plus two blanks is measured
  // before trimming, so it counts 74. Adding 1 to the largest 64-bit amount is reported against
  // the second payment instead of wrapping. Cash of 1002 rounds to 1000, so a rounding of 3 is
  // refused even though 1002 + 3 matches the 1005 paid. Without a cash part no rounding other than
  // 0 is accepted.
  const Case cases[] = {
      {"no lines", sale_draft("c", {}, 0, {}), "VALIDATION: a ticket needs 1–90 lines"},
      {"91 lines", sale_draft("c", many, 91, {}), "VALIDATION: a ticket needs 1–90 lines"},
      {"arithmetic", sale_draft("c", {line(-1)}, 0, {}), "VALIDATION: line 0: unit price -1 out of range"},
      {"blank ref", sale_draft(" \t", {line(100)}, 100, {pay("CARD", 100)}), "VALIDATION: missing client reference"},
      {"blank label", sale_draft("c", {line(100), line(100, 1800, "  ")}, 200, {}),
       "VALIDATION: line 1 label must be 1–72 characters"},
      {"74 with blanks", sale_draft("c", {line(100, 1800, " " + std::string(72, 'x') + " ")}, 100, {}),
       "VALIDATION: line 0 label must be 1–72 characters"},
      {"mismatch", sale_draft("c", {line(100)}, 99, {}), "TOTAL_MISMATCH: computed 100 but the screen showed 99"},
      {"no payment", sale_draft("c", {line(100)}, 100, {}), "VALIDATION: no payment"},
      {"lower-case method", sale_draft("c", {line(100)}, 100, {pay("cash", 100)}),
       "VALIDATION: invalid payment cash 100"},
      {"zero amount", sale_draft("c", {line(100)}, 100, {pay("CARD", 100), pay("CASH", 0)}),
       "VALIDATION: invalid payment CASH 0"},
      {"overflow", sale_draft("c", {line(100)}, 100, {pay("CARD", INT64_MAX), pay("CARD", 1)}),
       "VALIDATION: invalid payment CARD 1"},
      {"rounding 3", cash(1002, {pay("CASH", 1005)}, 3), "VALIDATION: 3 is not the 5-cent rounding of the cash part"},
      {"not multiple of 5", cash(1003, {pay("CASH", 1001)}, -2),
       "VALIDATION: -2 is not the 5-cent rounding of the cash part"},
      {"card rounding", cash(1003, {pay("CARD", 1004)}, 1),
       "VALIDATION: 1 is not the 5-cent rounding of the cash part"},
      {"zero total rounding", with(sale_draft("c", {line(0)}, 0, {}), "rounding", 1),
       "VALIDATION: 1 is not the 5-cent rounding of the cash part"},
      {"sum", sale_draft("c", {line(100)}, 100, {pay("CARD", 90)}),
       "VALIDATION: payments 90 don't match the total 100"},
      {"credit without name", sale_draft("c", {line(100)}, 100, {pay("CREDIT", 100)}),
       "VALIDATION: a credit sale needs the customer's name"},
      {"credit blank name", with(sale_draft("c", {line(100)}, 100, {pay("CREDIT", 100)}), "customerName", "  "),
       "VALIDATION: a credit sale needs the customer's name"},
      {"credit long name",
       with(sale_draft("c", {line(100)}, 100, {pay("CREDIT", 100)}), "customerName", std::string(73, 'n')),
       "VALIDATION: a credit sale needs the customer's name"},
      {"short cash", with(cash(1005, {pay("CASH", 1005)}, 0), "cashGiven", 1000),
       "VALIDATION: cash given 1000 is less than the cash due 1005"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = sale::validate(sale_of(c.draft));
    ASSERT_FALSE(r);
    EXPECT_EQ(marlune::to_wire(r.error()), c.want);
  }
  struct Good {
    const char* name;
    json draft;
    std::int64_t change;
  };
  // Rounding applies to the cash part alone: with a total of 1003 and 500 on the card, 503 is left
  // in cash, which becomes 505 with a rounding of 2. Change is the cash given less the cash due,
  // 2000 - 1005 = 995. When the card covers everything, no cash is due and all 500 goes back.
  const Good goods[] = {
      {"72 two-byte characters", sale_draft("c", {line(100, 1800, label72)}, 100, {pay("CARD", 100)}), 0},
      {"zero total without payment", sale_draft("c", {line(0)}, 0, {}), 0},
      {"1003 cash 1005", cash(1003, {pay("CASH", 1005)}, 2), 0},
      {"card and cash", cash(1003, {pay("CARD", 500), pay("CASH", 505)}, 2), 0},
      {"1002 cash 1000", cash(1002, {pay("CASH", 1000)}, -2), 0},
      {"change", with(cash(1005, {pay("CASH", 1005)}, 0), "cashGiven", 2000), 995},
      {"card only change", with(cash(100, {pay("CARD", 100)}, 0), "cashGiven", 500), 500},
      {"credit", with(sale_draft("c", {line(100)}, 100, {pay("CREDIT", 100)}), "customerName", " Ana "), 0},
  };
  for (const auto& g : goods) {
    SCOPED_TRACE(g.name);
    auto r = sale::validate(sale_of(g.draft));
    ASSERT_TRUE(r) << marlune::to_wire(r.error());
    EXPECT_EQ(r->change, g.change);
  }
}

// The client reference alone decides whether a sale is new, so a till can send a sale again after
// losing the answer without journaling it twice.
TEST_F(SaleTest, CommitIsIdempotent) {
  json d = sale_draft("ref-1", {line(1000), line(500, 800, "Cake")}, 1500, {pay("CASH", 1500)});
  d["cashGiven"] = 2000;
  auto first = sell(d);
  ASSERT_TRUE(first) << marlune::to_wire(first.error());
  EXPECT_FALSE(first->duplicate);
  // The sale is entry 2 but ticket 1: the sequence runs over all journal entries, the ticket
  // number over tickets only.
  EXPECT_EQ(first->seq, 2u);
  EXPECT_EQ(first->ticket_no, "01-000001");
  EXPECT_EQ(first->change, 500);
  EXPECT_EQ(first->hash.size(), 64u);

  // Lines and payment differ from the first sale on purpose. The answer is still the first
  // receipt, and the new content is ignored.
  json other = sale_draft("ref-1", {line(1)}, 1, {pay("CARD", 1)});
  auto second = sell(other);
  ASSERT_TRUE(second) << marlune::to_wire(second.error());
  EXPECT_TRUE(second->duplicate);
  auto a = first->to_json(), b = second->to_json();
  // The duplicate flag is the one expected difference, so it is removed from both sides before
  // they are compared.
  a.erase("duplicate");
  b.erase("duplicate");
  EXPECT_EQ(a, b);
  EXPECT_EQ(last_seq(), 2u);

  // Another reference, even one differing only by a blank, is a new sale.
  auto third = sell(sale_draft(" ref-1", {line(1)}, 1, {pay("CARD", 1)}));
  ASSERT_TRUE(third);
  EXPECT_EQ(third->seq, 3u);
  EXPECT_EQ(third->ticket_no, "01-000002");

  std::vector<std::string> keys;
  // items() only refers to the JSON object, so the object needs a name that lives as long as the
  // loop.
  const auto written = first->to_json();
  for (auto& [k, v] : written.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"seq", "ticketNo", "tillNumber", "ts", "businessDate", "quote", "payments",
                                            "change", "rounding", "hash", "duplicate", "atk"}));
}

TEST_F(SaleTest, StoredPayloadKeepsOptionalKeysOnlyWhenDue) {
  json plain = sale_draft("p1", {line(100)}, 100, {pay("CARD", 100)});
  auto r1 = sell(plain);
  ASSERT_TRUE(r1) << marlune::to_wire(r1.error());
  json p1 = payload(r1->seq);
  // Optional parts are left out when they don't apply. They can't be written as null, because the
  // journal refuses null in a payload.
  for (const char* k : {"cash", "rnd", "br", "cust", "op", "appr"}) EXPECT_FALSE(p1.contains(k)) << k;
  EXPECT_EQ(p1["k"], "SALE");
  EXPECT_EQ(p1["dt"], "TICKET");
  EXPECT_EQ(p1["sw"], (json{{"app", "0.2.0"}, {"core", "1.0.0"}}));
  EXPECT_TRUE(p1.contains("bd"));
  EXPECT_EQ(p1["pay"], json::parse(R"([{"a":100,"m":"CARD"}])"));
  // 100 with 18 % VAT included is 84.7 net, rounded to 85, which leaves 15 of VAT.
  EXPECT_EQ(p1["tot"], json::parse(R"({"disc":0,"ht":85,"n":1,"ttc":100,"tva":15})"));

  json l = line(1003, 1800, "  Tea  ");
  l["unit"] = "KG";
  l["itemType"] = "g";
  l["categoryId"] = " ";
  l["productItem"] = "";
  // The 1003 due is rounded to 1005 in cash, hence the rounding of 2, and 2000 given leaves 995 of
  // change.
  json full = sale_draft("p2", {l}, 1003, {pay("CASH", 1005)});
  full["rounding"] = 2;
  full["cashGiven"] = 2000;
  full["branchId"] = " br_1 ";
  full["customerId"] = "  ";
  full["customerName"] = " Ana ";
  full["operator"] = {{"id", "7"}, {"name", " Bo "}};
  full["approver"] = " boss@shop ";
  auto r2 = sell(full);
  ASSERT_TRUE(r2) << marlune::to_wire(r2.error());
  json p2 = payload(r2->seq);
  EXPECT_EQ(p2["cash"], (json{{"change", 995}, {"given", 2000}}));
  EXPECT_EQ(p2["rnd"], 2);
  EXPECT_EQ(p2["br"], "br_1");
  EXPECT_EQ(p2["cust"], (json{{"n", "Ana"}}));
  // The operator's name keeps its blanks, unlike the customer's name and the approver, which are
  // trimmed.
  EXPECT_EQ(p2["op"], (json{{"id", "7"}, {"n", " Bo "}}));
  EXPECT_EQ(p2["appr"], (json{{"n", "boss@shop"}}));
  const json& line0 = p2["lines"][0];
  EXPECT_EQ(line0["lbl"], "Tea");
  EXPECT_EQ(line0["u"], "KG");
  // A category of one blank is stored as it is, while the empty product item below is dropped and
  // the blank customer id above left no key.
  EXPECT_EQ(line0["cat"], " ");
  EXPECT_FALSE(line0.contains("ty"));
  EXPECT_FALSE(line0.contains("item"));
  EXPECT_EQ(r2->rounding, 2);
  EXPECT_EQ(r2->change, 995);
}

// Rebuilding a receipt must not fail over single fields of the wrong type. The negative document
// number becomes 0, both malformed payments become empty ones instead of being skipped, and lines
// that are not an array give an empty list. Only text that is not JSON at all is an error.
TEST_F(SaleTest, ReceiptRebuildIsLenient) {
  marlune::journal::store::Hash h{};
  auto r = sale::receipt_from_payload(R"({"tno":3,"dn":-4,"pay":[5,{"m":1,"a":"x"}],"lines":"x"})", 9, h, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ticket_no, "03-000000");
  EXPECT_EQ(r->quote.ttc, 0);
  ASSERT_EQ(r->payments.size(), 2u);
  EXPECT_EQ(r->payments[1], (sale::Payment{"", 0}));
  EXPECT_TRUE(r->quote.lines.empty());
  EXPECT_FALSE(sale::receipt_from_payload("{", 1, h, false));
}

TEST_F(SaleTest, KeysAndRegistrationComeFirst) {
  // The id "a.b" breaks the business id rule, yet the missing till key is reported, so the key is
  // read before the id is checked.
  auto no_key =
      marlune::journal::fiscal_commit_sale(state, "a.b", sale_of(sale_draft("x", {line(1)}, 1, {pay("CARD", 1)})));
  ASSERT_FALSE(no_key);
  EXPECT_EQ(marlune::to_wire(no_key.error()), "KEYSTORE: till key missing");
  // Lending the other business a valid till key gets it past the key check, so the missing
  // registration is what stops it.
  t.secrets->put_raw("till-key:other", t.secrets->get("till-key:biz").value().value());
  auto unregistered =
      marlune::journal::fiscal_commit_sale(state, "other", sale_of(sale_draft("x", {line(1)}, 1, {pay("CARD", 1)})));
  ASSERT_FALSE(unregistered);
  EXPECT_EQ(marlune::to_wire(unregistered.error()), "NOT_REGISTERED");
}

TEST_F(SaleTest, OnboardedTillChecks) {
  // The 5 % rate is accepted while the till is not yet onboarded. The same rate is refused further
  // down, which is what makes the retry of this sale telling.
  auto before = sell(sale_draft("early", {line(100, 500)}, 100, {pay("CARD", 100)}));
  ASSERT_TRUE(before) << marlune::to_wire(before.error());
  onboard();

  auto no_key = sell(sale_draft("s1", {line(100)}, 100, {pay("CARD", 100)}));
  ASSERT_FALSE(no_key);
  EXPECT_EQ(marlune::to_wire(no_key.error()), "KEYSTORE: ATK key missing");

  // A sale journaled before is answered from the journal all the same.
  auto retry = sell(sale_draft("early", {line(100, 500)}, 100, {pay("CARD", 100)}));
  ASSERT_TRUE(retry) << marlune::to_wire(retry.error());
  EXPECT_TRUE(retry->duplicate);

  auto atk_der = fiscal_core::sig::TillKey::generate().to_pkcs8_der().value();
  t.secrets->put_raw("atk-key:biz", marlune::base::base64_encode(atk_der));
  // Rates in basis points are shown as percentages without trailing zeros, so 850 reads 8.5. The
  // first line at rate 0 passes, and the message names the second line by its trimmed label.
  for (auto [bp, text] : {std::pair{500, "5"}, std::pair{850, "8.5"}, std::pair{1250, "12.5"}}) {
    SCOPED_TRACE(text);
    // The reference s2 can be used three times because a refused sale leaves nothing in the
    // journal. Had one been stored, the next would come back as a duplicate instead of an error.
    auto r = sell(sale_draft("s2", {line(100, 0, "A"), line(100, bp, " Wine ")}, 200, {pay("CARD", 200)}));
    ASSERT_FALSE(r);
    EXPECT_EQ(marlune::to_wire(r.error()),
              std::string("ATK_TAX_RATE: Wine has a VAT rate of ") + text + " %, which ATK has no tax group for");
  }
  auto ok = sell(sale_draft("s3", {line(100, 800)}, 100, {pay("CARD", 100)}));
  ASSERT_TRUE(ok) << marlune::to_wire(ok.error());
}
