/*
 * Turns a journal entry's JSON payload into a fiscal coupon and signs it, and reads and writes the
 * settings that the coupon draws on. parse_config yields a Config, build checks the payload and
 * maps its amounts, tax rates and payments to a proto::PosCoupon, and sign encodes that coupon
 * into the texts for the details, their signature and the QR code. The payload readers are
 * lenient: a missing or mistyped field becomes a null pointer, a zero or an empty list, and build
 * turns away the gaps it checks for. The verification number is made separately and handed to
 * build as text.
 */
#include "atk/coupon.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>

#include <fiscal_core/sig.hpp>

#include "base/json_reader.hpp"
#include "base/bytes.hpp"
#include "base/text.hpp"

namespace marlune::atk::coupon {

using nlohmann::json;

// ---------------------------------------------------------------- settings

nlohmann::ordered_json to_json(const Config& c) {
  // An ordered object keeps the members in the order they are added, so equal settings give the
  // same text.
  nlohmann::ordered_json j;
  j["env"] = c.env;
  j["businessId"] = c.business_id;
  j["branchId"] = c.branch_id;
  j["posId"] = c.pos_id;
  j["applicationId"] = c.application_id;
  j["businessName"] = c.business_name;
  j["location"] = c.location;
  j["zeroGroup"] = c.zero_group;
  j["unit"] = c.unit;
  j["itemType"] = c.item_type;
  return j;
}

// Compact, on one line. The replace handler writes U+FFFD for invalid UTF-8, where the default
// would throw.
std::string config_text(const Config& c) { return to_json(c).dump(-1, ' ', false, json::error_handler_t::replace); }

namespace {

Result<Config> read_config(std::string_view text) {
  // nlohmann keeps the last of two equal keys, so duplicates are caught
  // while the top-level object is read.
  std::set<std::string> seen;
  std::string duplicate;
  const json::parser_callback_t on_event = [&](int depth, json::parse_event_t event, json& parsed) {
    // Depth 1 marks the keys of the top-level object; equal names inside nested objects are not
    // looked at here. Only the first duplicate is remembered for the message.
    if (event == json::parse_event_t::key && depth == 1) {
      auto name = parsed.get<std::string>();
      if (!seen.insert(name).second && duplicate.empty()) duplicate = std::move(name);
    }
    // Returning true keeps the value; false would drop it from the result.
    return true;
  };
  json j;
  try {
    j = json::parse(text, on_event);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // Comes after the parse, so a syntax error is reported ahead of a duplicate.
  if (!duplicate.empty()) return std::unexpected("duplicate field `" + duplicate + "`");

  auto fields = marlune::base::Fields::of(j, "struct Config");
  if (!fields) return std::unexpected(fields.error());
  Config c;
  auto string = [](const json& v) { return marlune::base::read_text(v); };
  auto number = [](const json& v) { return marlune::base::read_u64(v); };
  fields->required("env", c.env, string);
  fields->required("businessId", c.business_id, number);
  fields->required("branchId", c.branch_id, number);
  fields->required("posId", c.pos_id, number);
  fields->required("applicationId", c.application_id, number);
  fields->required("businessName", c.business_name, string);
  fields->required("location", c.location, string);
  fields->required("zeroGroup", c.zero_group, string);
  fields->required("unit", c.unit, string);
  fields->required("itemType", c.item_type, string);
  // The readers above return nothing to check here; whatever went wrong with the fields is
  // reported by this one call.
  MARLUNE_TRY(fields->finish());
  return c;
}

}  // namespace

Result<Config> parse_config(std::string_view text) {
  auto c = read_config(text);
  if (!c) return std::unexpected("ATK settings: " + c.error().message);
  return c;
}

bool is_unit_code(std::string_view code) { return std::ranges::find(kUnitCodes, code) != kUnitCodes.end(); }

// ---------------------------------------------------------------- payload reading

namespace {

// Null both for a missing key and for a value that is not an object, so lookups can be chained
// into the readers below without checks in between. The pointer leads into the payload and lives
// as long as it does.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// An integer in the signed 64-bit range; anything else reads as 0.
std::int64_t int_value(const json* v) {
  if (v == nullptr) return 0;
  // Asked first because nlohmann also counts unsigned numbers as integers; a value above the
  // signed range would otherwise change its sign in the conversion. A float such as 12.0 is no
  // integer and reads as 0.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(u) : 0;
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return 0;
}

const std::string* text_value(const json* v) {
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

const json& list_value(const json* v) {
  // Static because a reference to it is returned and the caller loops over it after this function
  // has ended.
  static const json empty = json::array();
  return v != nullptr && v->is_array() ? *v : empty;
}

// Sums of cents never come near the 64-bit limits; wrap rather than overflow.
std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
  // Goes through unsigned arithmetic, where overflow wraps by definition; in signed arithmetic it
  // would be undefined behaviour.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wrapping_mul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

// Days from 1970-01-01 to a date in the Gregorian calendar. The year is counted from March, so the
// leap day falls at its end, and is split into 400-year eras of 146097 days. For 1970-01-01, y
// becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 gives 0. The
// caller must pass a valid month and day.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Rounds down for negative years too: January of year 0 counts as year -1, which belongs to era
  // -1.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// RFC 3339 date-time ("2026-03-01T10:00:00Z", fraction and numeric offset
// allowed, "T"/"Z" in either case) to whole seconds since the epoch; the
// fraction is dropped. A leap second (":60") counts as the second before it.
std::optional<std::int64_t> rfc3339_seconds(std::string_view s) {
  std::size_t pos = 0;
  // Reads exactly n digits and moves on only when all of them are there, so a short or non-digit
  // field fails without reading past the end.
  auto digits = [&](std::size_t n) -> std::optional<unsigned> {
    if (pos + n > s.size()) return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = s[pos + i];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    pos += n;
    return v;
  };
  auto expect = [&](auto pred) {
    if (pos >= s.size() || !pred(s[pos])) return false;
    ++pos;
    return true;
  };
  auto is = [](char want) { return [want](char c) { return c == want; }; };

  const auto year = digits(4);
  if (!year || !expect(is('-'))) return std::nullopt;
  const auto month = digits(2);
  if (!month || !expect(is('-'))) return std::nullopt;
  const auto day = digits(2);
  if (!day || !expect([](char c) { return c == 'T' || c == 't'; })) return std::nullopt;
  const auto hour = digits(2);
  if (!hour || !expect(is(':'))) return std::nullopt;
  const auto minute = digits(2);
  if (!minute || !expect(is(':'))) return std::nullopt;
  auto second = digits(2);
  if (!second) return std::nullopt;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return std::nullopt;
  }
  std::int64_t offset = 0;
  // The branch is empty because expect has already consumed the letter and the offset stays 0.
  if (expect([](char c) { return c == 'Z' || c == 'z'; })) {
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const bool negative = s[pos] == '-';
    ++pos;
    const auto oh = digits(2);
    if (!oh || !expect(is(':'))) return std::nullopt;
    const auto om = digits(2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset = (negative ? -1 : 1) * static_cast<std::int64_t>(*oh * 3600 + *om * 60);
  } else {
    return std::nullopt;
  }
  // Text left over after the zone makes the whole value invalid.
  if (pos != s.size()) return std::nullopt;

  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (*month < 1 || *month > 12 || *day < 1) return std::nullopt;
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  // Must follow the month check, since the month is the index into the table. February 2000 gets
  // 29 days, February 1900 gets 28.
  const unsigned month_days = kDays[*month - 1] + (*month == 2 && leap ? 1 : 0);
  if (*day > month_days || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  if (*second == 60) *second = 59;

  // A local time ahead of UTC lies earlier on the UTC scale, so the offset is subtracted:
  // 10:00:00+01:00 becomes 09:00:00Z.
  return days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
}

Result<std::string> group_of(const Config& config, std::int64_t rate) {
  switch (rate) {
    case 0:
      // Only an exact "A" in the settings selects group A; any other text falls back to C.
      return config.zero_group == "A" ? "A" : "C";
    case 800:
      return "D";
    case 1800:
      return "E";
    default:
      return std::unexpected(Error{Code::AtkTaxRate, "no tax group for a VAT rate of " + rate_text(rate) + " %"});
  }
}

bool is_category_code(const std::string& s) {
  return !s.empty() && s.size() <= 4 &&
         std::ranges::all_of(s, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

}  // namespace

// Hundredths of a percent as decimal text without trailing zeros: 1800 gives "18", 850 gives "8.5"
// and 5 gives "0.05".
std::string rate_text(std::int64_t basis_points) {
  const double value = static_cast<double>(basis_points) / 100.0;
  // Shortest round-trip digits, then written out without an exponent.
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc{}) return "0";
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string sign;
  if (sci.front() == '-') {
    sign = "-";
    sci.remove_prefix(1);
  }
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  // from_chars does not accept a leading plus sign, so it is stepped over; a minus is left for it
  // to read.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (digits == "0") return "0";
  // Says where the point goes among the digits. For 18 the text "1.8e+01" gives digits "18" and
  // point 2, so no point is written; for 0.05, "5e-02" gives point -1, hence one zero after "0."
  // and then the 5; for 100, "1e+02" gives point 3 and two zeros are appended.
  const int point = exponent + 1;  // digits before the decimal point
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return sign + out;
}

// Fails on a bad verification number, a return or cancellation without its original, an invalid
// time, no lines or an unknown tax rate. Other gaps in the payload fall back to settings or
// defaults.
Result<proto::PosCoupon> build(const Config& config, const json& payload, std::uint8_t coupon_type,
                               std::string_view verification_no, std::uint64_t coupon_id,
                               std::uint64_t original_coupon_id) {
  if (verification_no.empty() || verification_no.size() > 16)
    return std::unexpected(Error{Code::Atk, "invalid verification number"});
  if (coupon_type != kSale && original_coupon_id == 0)
    return std::unexpected(Error{Code::Atk, "a return or cancellation needs the original coupon"});

  const std::string* ts = text_value(member(payload, "ts"));
  const auto time = ts != nullptr ? rfc3339_seconds(*ts) : std::nullopt;
  if (!time) return std::unexpected(Error{Code::Atk, "entry has no valid time"});

  proto::PosCoupon c;
  for (const json& line : list_value(member(payload, "lines"))) {
    proto::CouponItem item;
    const std::string* u = text_value(member(line, "u"));
    // An unknown unit code is replaced by the configured one and does not fail the entry; the
    // category below works the same way.
    item.unit = u != nullptr && is_unit_code(*u) ? *u : config.unit;
    const std::string* ty = text_value(member(line, "ty"));
    item.category = ty != nullptr && is_category_code(*ty) ? *ty : config.item_type;
    if (const std::string* lbl = text_value(member(line, "lbl"))) item.name = *lbl;
    // The price is scaled by 100 while the total is taken as it stands, so the two fields are in
    // different scales: pu 250 becomes 25000.
    item.unit_price = wrapping_mul(int_value(member(line, "pu")), 100);
    // The payload counts quantity in thousandths: 1500 becomes 1.5.
    item.quantity = static_cast<float>(int_value(member(line, "q"))) / 1000.0f;
    item.total = int_value(member(line, "ttc"));
    auto group = group_of(config, int_value(member(line, "vr")));
    if (!group) return std::unexpected(group.error());
    item.group = std::move(*group);
    c.items.push_back(std::move(item));
  }
  if (c.items.empty()) return std::unexpected(Error{Code::Atk, "entry has no lines"});

  for (const json& v : list_value(member(payload, "vat"))) {
    auto letter = group_of(config, int_value(member(v, "vr")));
    if (!letter) return std::unexpected(letter.error());
    const std::int64_t base = int_value(member(v, "base"));
    const std::int64_t tva = int_value(member(v, "tva"));
    // Entries that share a letter are merged: two of rate 1800 with bases 100 and 200 and taxes 18
    // and 36 become one group E with 300 and 54.
    auto it = std::ranges::find(c.tax_groups, *letter, &proto::TaxGroup::letter);
    if (it != c.tax_groups.end()) {
      it->base = wrapping_add(it->base, base);
      it->vat = wrapping_add(it->vat, tva);
    } else {
      c.tax_groups.push_back({std::move(*letter), base, tva});
    }
  }
  // Gives the groups a fixed order by letter, whatever the order in the payload.
  std::ranges::stable_sort(c.tax_groups, {}, &proto::TaxGroup::letter);

  c.operator_text = "1";
  const json* op = member(payload, "op");
  const std::string* name = op != nullptr ? text_value(member(*op, "n")) : nullptr;
  const std::string* id = op != nullptr ? text_value(member(*op, "id")) : nullptr;
  // The id is used only when there is no text name; a name that is blank after trimming leaves the
  // default "1".
  if (const std::string* chosen = name != nullptr ? name : id) {
    std::string trimmed(marlune::base::trim(*chosen));
    if (!trimmed.empty()) c.operator_text = std::move(trimmed);
  }

  for (const json& p : list_value(member(payload, "pay"))) {
    const std::string* m = text_value(member(p, "m"));
    // A missing or unknown method is still recorded, as other, so its amount is not lost.
    const std::int64_t method = m == nullptr   ? proto::kMethodOther
                                : *m == "CASH" ? proto::kMethodCash
                                : *m == "CARD" ? proto::kMethodCard
                                               : proto::kMethodOther;
    c.payments.emplace_back(method, int_value(member(p, "a")));
  }

  const json* tot = member(payload, "tot");
  if (tot != nullptr) {
    c.total = int_value(member(*tot, "ttc"));
    c.vat_total = int_value(member(*tot, "tva"));
    c.total_without_vat = int_value(member(*tot, "ht"));
    c.discount = int_value(member(*tot, "disc"));
  }

  c.business_id = static_cast<std::int64_t>(config.business_id);
  c.coupon_id = static_cast<std::int64_t>(coupon_id);
  c.branch_id = static_cast<std::int64_t>(config.branch_id);
  c.location = config.location;
  c.pos_id = static_cast<std::int64_t>(config.pos_id);
  c.application_id = static_cast<std::int64_t>(config.application_id);
  c.verification_no = std::string(verification_no);
  c.type = coupon_type;
  c.time = *time;
  c.original_coupon_id = static_cast<std::int64_t>(original_coupon_id);
  return c;
}

// The signatures cover the base64 text, not the bytes it encodes, so that text must travel
// unchanged. The QR text holds a reduced coupon with a signature of its own, joined by a bar,
// which base64 does not use.
Signed sign(const fiscal_core::sig::TillKey& key, const proto::PosCoupon& coupon) {
  auto as_bytes = [](const std::string& s) {
    return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  Signed out;
  out.details = marlune::base::base64_encode(coupon.encode());
  out.signature = marlune::base::base64_encode(key.sign_message_der(as_bytes(out.details)));
  const std::string citizen = marlune::base::base64_encode(proto::CitizenCoupon::from(coupon).encode());
  const std::string citizen_sig = marlune::base::base64_encode(key.sign_message_der(as_bytes(citizen)));
  out.qr = citizen + "|" + citizen_sig;
  return out;
}

}  // namespace marlune::atk::coupon

namespace marlune::atk {

// Sixteen decimal digits, the longest number that build accepts.
std::string new_verification_no() {
  std::string out;
  out.reserve(16);
  while (out.size() < 16) {
    std::uint8_t raw[4];
    marlune::base::random_bytes(raw);
    const std::uint32_t w = static_cast<std::uint32_t>(raw[0]) | static_cast<std::uint32_t>(raw[1]) << 8 |
                            static_cast<std::uint32_t>(raw[2]) << 16 | static_cast<std::uint32_t>(raw[3]) << 24;
    // Maps 32 random bits to a digit in the high word: w = 2147483648 gives 5 times 2^32, hence
    // the digit 5 and a low word of 0.
    const std::uint64_t product = std::uint64_t{10} * w;
    // Rejecting the top 6 values of the low word keeps every digit
    // equally likely.
    if (static_cast<std::uint32_t>(product) >= 4294967290u) continue;
    out.push_back(static_cast<char>('0' + (product >> 32)));
  }
  return out;
}

}  // namespace marlune::atk
