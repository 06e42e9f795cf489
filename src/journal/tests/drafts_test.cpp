/*
 * Checks how sale and refund drafts sent as JSON become typed records, and the exact error text
 * when they are malformed. Small valid builders give the starting drafts, which the tests then
 * bend. Tests of defaults and accepted values mostly call the readers directly, while tests of
 * wording go through the bridge's command table, because the prefix naming argument and command is
 * part of the expected text. Decoding judges only shape here: keys, kinds and integer ranges, not
 * whether a draft makes business sense.
 */
#include <gtest/gtest.h>

#include "bridge/commands.hpp"
#include "journal/drafts.hpp"

using nlohmann::json;
namespace sale = marlune::journal::sale;
namespace refund = marlune::journal::refund;

namespace {

// Carries no optional key, so the defaults test can read off what an absent key turns into.
json quote_draft() {
  return json::parse(R"({"clientRef": "c-1", "lines": [], "orderDiscount": {"type": "none"},
                           "payments": [], "expectedTotal": 0})");
}

json line() {
  return json::parse(R"({"productId": "p", "label": "Tea", "quantityMilli": 1000, "unitPrice": 250,
                           "discount": {"type": "percent", "bp": 1000}, "vatBp": 1800})");
}

json refund_draft() {
  return json::parse(R"({"clientRef": "r-1", "originalSeq": 2, "lines": [{"index": 0, "quantityMilli": 1000}],
                           "method": "CASH", "reason": "broken", "expectedTotal": 100})");
}

// A command's arguments decoded as the dispatcher decodes them.
marlune::Result<marlune::bridge::Args> decode(std::string_view command, const json& args) {
  // Built on the first call and reused by later ones. Only argument decoding is run on its
  // entries; no command is executed.
  static const auto table = marlune::bridge::command_table({});
  for (const auto& c : table)
    if (c.name == command) return marlune::bridge::decode_args(c, args);
  // An unlisted name gets its own error text, so a renamed command shows up as a wording mismatch.
  return std::unexpected("no command " + std::string(command));
}

// An empty string stands for a draft that decoded. As each expected text starts with the prefix, a
// draft wrongly accepted fails the comparison too.
std::string commit_error(const json& draft) {
  auto r = decode("fiscal_commit_sale", json{{"adminId", "biz"}, {"draft", draft}});
  return r ? std::string() : marlune::to_wire(r.error());
}

}  // namespace

TEST(SaleDraft, MinimalDraftsDecodeWithDefaults) {
  auto d = sale::read_draft(quote_draft());
  ASSERT_TRUE(d) << marlune::to_wire(d.error());
  EXPECT_EQ(d->client_ref, "c-1");
  EXPECT_TRUE(d->lines.empty());
  EXPECT_EQ(d->order_discount, sale::DraftDiscount::none());
  // One value present is enough to fail this line.
  EXPECT_FALSE(d->cash_given || d->customer_id || d->customer_name || d->op || d->approver || d->branch_id);
  // An absent rounding becomes 0, yet an explicit null is refused, as the "rounding null" case
  // below shows.
  EXPECT_EQ(d->rounding, 0);

  auto l = sale::read_line(line());
  ASSERT_TRUE(l) << marlune::to_wire(l.error());
  EXPECT_EQ(l->discount, sale::DraftDiscount::percent(1000));
  EXPECT_FALSE(l->category_id || l->product_item || l->unit || l->item_type);

  auto r = refund::read_draft(refund_draft());
  ASSERT_TRUE(r) << marlune::to_wire(r.error());
  EXPECT_FALSE(r->op || r->approver);
  EXPECT_EQ(r->rounding, 0);
  EXPECT_FALSE(r->cancel);
  EXPECT_EQ(r->lines.at(0).quantity_milli, 1000);
}

TEST(SaleDraft, ArgumentErrorsAreWordedExactly) {
  const std::string prefix = "invalid args `draft` for command `fiscal_commit_sale`: ";
  struct Case {
    const char* name;
    json draft;
    std::string want;
  };
  auto with = [](const char* key, json value) {
    json d = quote_draft();
    d[key] = std::move(value);
    return d;
  };
  auto without = [](std::initializer_list<const char*> keys) {
    json d = quote_draft();
    for (auto k : keys) d.erase(k);
    return d;
  };
  // Puts an untouched line before the altered one, so the expected error can only come from the
  // second element. A discarded value asks for the key to be removed.
  auto with_line = [&](const char* key, json value) {
    json l = line();
    if (value.is_discarded())
      l.erase(key);
    else
      l[key] = std::move(value);
    json d = quote_draft();
    d["lines"] = json::array({line(), l});
    return d;
  };
  auto with_discount = [&](json disc) { return with("orderDiscount", std::move(disc)); };
  // Marks removal in with_line. Null can't do that job, since null is itself a value a draft may
  // carry.
  const json gone = json(json::value_t::discarded);
  // Each row alters the draft and gives the text after the prefix. Kinds are strict: 1000.0 is
  // refused as an i64 although it is whole, and 9223372036854775808 is one above the largest i64,
  // so it is an invalid value rather than an invalid type. Errors inside lines, payments or
  // discounts carry no path, only the field name.
  const Case cases[] = {
      {"null draft", json(nullptr), "invalid type: null, expected struct SaleDraft"},
      {"no orderDiscount", without({"orderDiscount"}), "missing field `orderDiscount`"},
      {"first missing in table order", without({"lines", "clientRef"}), "missing field `clientRef`"},
      {"misspelt key",
       [&] {
         // Keys match by exact case, so "clientref" is just an unknown key and the absent
         // "clientRef" is what gets reported.
         json d = without({"clientRef"});
         d["clientref"] = "x";
         return d;
       }(),
       "missing field `clientRef`"},
      {"wrong kind before missing",
       [&] {
         // Two faults at once: the wrong type outranks the missing key.
         json d = without({"clientRef"});
         d["rounding"] = "1";
         return d;
       }(),
       "invalid type: string \"1\", expected i64"},
      {"operator number", with("operator", 5), "invalid type: integer `5`, expected struct Operator"},
      {"operator without name", with("operator", {{"id", "1"}}), "missing field `name`"},
      {"approver map", with("approver", json::object()), "invalid type: map, expected a string"},
      {"rounding null", with("rounding", nullptr), "invalid type: null, expected i64"},
      {"lines not a list", with("lines", "x"), "invalid type: string \"x\", expected a sequence"},
      {"second line without label", with_line("label", gone), "missing field `label`"},
      {"fractional quantity", with_line("quantityMilli", 1000.0),
       "invalid type: floating point `1000.0`, expected i64"},
      {"price beyond i64", with_line("unitPrice", json::parse("9223372036854775808")),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"payment without amount", with("payments", json::array({{{"method", "CASH"}}})), "missing field `amount`"},
      {"percent without bp", with_discount({{"type", "percent"}}), "missing field `bp`"},
      {"amount without cents", with_discount({{"type", "amount"}, {"bp", 1}}), "missing field `cents`"},
      {"variant case", with_discount({{"type", "Percent"}, {"bp", 1}}),
       "unknown variant `Percent`, expected one of `none`, `percent`, `amount`"},
      {"no type", with_discount({{"bp", 1}}), "missing field `type`"},
      {"type number", with_discount({{"type", 5}}), "invalid type: integer `5`, expected variant identifier"},
      {"discount number", with_discount(5), "invalid type: integer `5`, expected internally tagged enum DraftDiscount"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(commit_error(c.draft), prefix + c.want);
  }
  // Without the argument itself the message differs from a missing field: it names the command and
  // the key again after the prefix.
  auto none = decode("fiscal_quote", json::object());
  ASSERT_FALSE(none);
  EXPECT_EQ(marlune::to_wire(none.error()),
            "invalid args `draft` for command `fiscal_quote`: command fiscal_quote missing required key draft");
}

// The type alone decides which key is read; keys of the other variants are not even checked for
// kind.
TEST(SaleDraft, DiscountCasesIgnoreForeignKeys) {
  auto none = sale::read_discount({{"type", "none"}, {"bp", 5}});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, sale::DraftDiscount::none());
  auto pct = sale::read_discount({{"type", "percent"}, {"bp", 250}, {"cents", 9}});
  ASSERT_TRUE(pct);
  EXPECT_EQ(*pct, sale::DraftDiscount::percent(250));
  // A text bp passes because an amount reads only cents, and a negative amount decodes unchanged.
  auto amt = sale::read_discount({{"type", "amount"}, {"cents", -3}, {"bp", "junk"}});
  ASSERT_TRUE(amt);
  EXPECT_EQ(*amt, sale::DraftDiscount::amount(-3));
}

// Pins the border between decoding and later checks: an empty reference, negative numbers, 500
// lines and unknown keys all decode. Moving such a check into the decoder would break this test.
TEST(SaleDraft, DecodingLetsThroughWhatCommitsRefuse) {
  json d = quote_draft();
  d["clientRef"] = "";
  d["payments"] = json::array({{{"method", "cash"}, {"amount", -1}}});
  json l = line();
  l["quantityMilli"] = -5;
  l["discount"] = {{"type", "percent"}, {"bp", 12000}};
  for (int i = 0; i < 500; ++i) d["lines"].push_back(l);
  // Null counts as absent for the operator, unlike for rounding.
  d["operator"] = nullptr;
  d["unknown"] = {{"deep", "value"}};
  auto r = sale::read_draft(d);
  ASSERT_TRUE(r) << marlune::to_wire(r.error());
  EXPECT_EQ(r->lines.size(), 500u);
  EXPECT_FALSE(r->op);
}

TEST(RefundDraft, ErrorsAndDefaults) {
  const std::string prefix = "invalid args `draft` for command `fiscal_commit_refund`: ";
  auto err = [&](json d) {
    auto r = decode("fiscal_commit_refund", json{{"adminId", "biz"}, {"draft", d}});
    return r ? std::string() : marlune::to_wire(r.error());
  };
  json d = refund_draft();
  d.erase("clientRef");
  // With both keys gone only clientRef is named, so decoding stops at the first error.
  d.erase("originalSeq");
  EXPECT_EQ(err(d), prefix + "missing field `clientRef`");
  d = refund_draft();
  // A missing cancel reads as false, but null is not taken as missing.
  d["cancel"] = nullptr;
  EXPECT_EQ(err(d), prefix + "invalid type: null, expected a boolean");
  d = refund_draft();
  // -1 is an integer, so the complaint is about its value, not its type. The line index below
  // differs only in the type named, usize instead of u64.
  d["originalSeq"] = -1;
  EXPECT_EQ(err(d), prefix + "invalid value: integer `-1`, expected u64");
  d = refund_draft();
  d["lines"][0]["index"] = -1;
  EXPECT_EQ(err(d), prefix + "invalid value: integer `-1`, expected usize");
  d = refund_draft();
  d["lines"][0] = 3;
  EXPECT_EQ(err(d), prefix + "invalid type: integer `3`, expected struct RefundLine");
  EXPECT_EQ(err(nullptr), prefix + "invalid type: null, expected struct RefundDraft");
  d = refund_draft();
  d["cancel"] = true;
  // The blanks around the name must survive, as decoding does not trim.
  d["operator"] = {{"id", "7"}, {"name", " Ana "}};
  auto args = decode("fiscal_commit_refund", json{{"adminId", "biz"}, {"draft", d}});
  ASSERT_TRUE(args) << marlune::to_wire(args.error());
  const auto& r = args->record<refund::RefundDraft>("draft");
  EXPECT_TRUE(r.cancel);
  EXPECT_EQ(r.op->name, " Ana ");
}
