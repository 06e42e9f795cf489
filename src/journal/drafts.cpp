/*
 * Reads the front end's JSON drafts into plain structs, from the inside out: a draft reader hands
 * each list element or nested object to the reader of its type. Each object reader opens a Fields
 * view, names its keys with a target and a value reader, and leaves the verdict to finish(). A
 * struct is therefore returned only after finish() has succeeded. Amounts, quantities and rates
 * pass through without range or sign checks.
 */
#include "journal/drafts.hpp"

namespace marlune::journal::sale {

using nlohmann::json;
using namespace marlune::base;

namespace {
// Gives the field calls a one-argument reader for signed integers.
Result<std::int64_t> i64(const json& v) { return read_i64(v); }
}  // namespace

nlohmann::ordered_json Payment::to_json() const {
  // The ordered type keeps insertion order, so the order of the assignments is the order of the
  // keys.
  nlohmann::ordered_json j;
  j["method"] = method;
  j["amount"] = amount;
  return j;
}

// Tagged by `type`; the case's own key sits beside it and every other key is
// ignored whatever its kind.
Result<DraftDiscount> read_discount(const json& v) {
  constexpr std::string_view what = "internally tagged enum DraftDiscount";
  if (!v.is_object()) return std::unexpected(invalid_type(v, what));
  auto tag = v.find("type");
  if (tag == v.end()) return std::unexpected(missing_field("type"));
  if (!tag->is_string()) return std::unexpected(invalid_type(*tag, "variant identifier"));
  const auto& name = tag->get_ref<const std::string&>();
  // Used below without a test of its own, because anything but an object has already been refused
  // above.
  auto fields = Fields::of(v, what);
  DraftDiscount d;
  // Returns before any amount key is read, so a stray "bp" or "cents" has no effect and the value
  // stays 0.
  if (name == "none") return d;
  if (name == "percent") {
    d.kind = DraftDiscount::Kind::Percent;
    // {"type":"percent","bp":1000} becomes Percent with value 1000, which is 10 %.
    fields->required("bp", d.value, i64);
  } else if (name == "amount") {
    d.kind = DraftDiscount::Kind::Amount;
    fields->required("cents", d.value, i64);
  } else {
    // Tags are compared exactly, so "Percent" lands here. The list in the message has to be kept
    // in step with the branches above.
    return std::unexpected("unknown variant `" + name + "`, expected one of `none`, `percent`, `amount`");
  }
  MARLUNE_TRY(fields->finish());
  return d;
}

Result<DraftLine> read_line(const json& v) {
  auto f = Fields::of(v, "struct DraftLine");
  if (!f) return std::unexpected(f.error());
  DraftLine l;
  f->required("productId", l.product_id, read_text);
  f->required("label", l.label, read_text);
  f->optional("categoryId", l.category_id, read_text);
  f->optional("productItem", l.product_item, read_text);
  f->required("quantityMilli", l.quantity_milli, i64);
  f->required("unitPrice", l.unit_price, i64);
  // Required even for a line without a discount, which has to send {"type":"none"}.
  f->required("discount", l.discount, read_discount);
  f->required("vatBp", l.vat_bp, i64);
  f->optional("unit", l.unit, read_text);
  f->optional("itemType", l.item_type, read_text);
  MARLUNE_TRY(f->finish());
  return l;
}

Result<Payment> read_payment(const json& v) {
  auto f = Fields::of(v, "struct Payment");
  if (!f) return std::unexpected(f.error());
  Payment p;
  f->required("method", p.method, read_text);
  f->required("amount", p.amount, i64);
  MARLUNE_TRY(f->finish());
  return p;
}

// The refund draft uses this reader too, so a change to the cashier's keys affects both kinds of
// document.
Result<Operator> read_operator(const json& v) {
  auto f = Fields::of(v, "struct Operator");
  if (!f) return std::unexpected(f.error());
  Operator o;
  f->required("id", o.id, read_text);
  f->required("name", o.name, read_text);
  MARLUNE_TRY(f->finish());
  return o;
}

Result<SaleDraft> read_draft(const json& v) {
  auto f = Fields::of(v, "struct SaleDraft");
  if (!f) return std::unexpected(f.error());
  SaleDraft d;
  f->required("clientRef", d.client_ref, read_text);
  // A lambda passes the element reader along, since the field call expects a reader that takes
  // only the JSON value.
  f->required("lines", d.lines, [](const json& x) { return read_list(x, read_line); });
  f->required("orderDiscount", d.order_discount, read_discount);
  f->required("payments", d.payments, [](const json& x) { return read_list(x, read_payment); });
  f->optional("cashGiven", d.cash_given, i64);
  f->optional("customerId", d.customer_id, read_text);
  f->optional("customerName", d.customer_name, read_text);
  f->optional("operator", d.op, read_operator);
  f->optional("approver", d.approver, read_text);
  f->required("expectedTotal", d.expected_total, i64);
  // A draft without the key gets 0, that is, no rounding, so the field need not be optional in the
  // struct.
  f->with_default("rounding", d.rounding, std::int64_t{0}, i64);
  f->optional("branchId", d.branch_id, read_text);
  MARLUNE_TRY(f->finish());
  return d;
}

}  // namespace marlune::journal::sale

namespace marlune::journal::refund {

using nlohmann::json;
using namespace marlune::base;

Result<RefundLine> read_line(const json& v) {
  auto f = Fields::of(v, "struct RefundLine");
  if (!f) return std::unexpected(f.error());
  RefundLine l;
  // Read as unsigned to match the field. Whether the index names a line of the original sale is
  // not checked here.
  f->required("index", l.index, [](const json& x) { return read_u64(x, kIndex); });
  f->required("quantityMilli", l.quantity_milli, [](const json& x) { return read_i64(x); });
  MARLUNE_TRY(f->finish());
  return l;
}

Result<RefundDraft> read_draft(const json& v) {
  auto f = Fields::of(v, "struct RefundDraft");
  if (!f) return std::unexpected(f.error());
  // The helper of the same name above is local to the sale namespace and cannot be reached by its
  // bare name here.
  auto i64 = [](const json& x) { return read_i64(x); };
  RefundDraft d;
  f->required("clientRef", d.client_ref, read_text);
  f->required("originalSeq", d.original_seq, [](const json& x) { return read_u64(x); });
  // The unqualified name picks this namespace's read_line, with index and quantity only, not the
  // sale's.
  f->required("lines", d.lines, [](const json& x) { return read_list(x, read_line); });
  f->required("method", d.method, read_text);
  f->required("reason", d.reason, read_text);
  f->optional("operator", d.op, sale::read_operator);
  f->optional("approver", d.approver, read_text);
  f->required("expectedTotal", d.expected_total, i64);
  f->with_default("rounding", d.rounding, std::int64_t{0}, i64);
  // A draft that leaves the key out is read as an ordinary refund, so a cancellation has to be
  // asked for explicitly.
  f->with_default("cancel", d.cancel, false, read_bool);
  MARLUNE_TRY(f->finish());
  return d;
}

}  // namespace marlune::journal::refund
