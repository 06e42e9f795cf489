/*
 * Tests the coupon path from a journal payload to signed texts, along with the stored settings and
 * the small helpers. Most build tests start from the same config() and sale(), change one thing in
 * a copy and compare the outcome, so editing either fixture shifts many expected values. The
 * signing test compares with golden texts made from that same sale and the fixture key, then has
 * the signatures checked by independent means. The last test runs the settings through a real
 * store in a temporary directory.
 */
#include "atk/coupon.hpp"
#include "journal/coupon_record.hpp"

#include <functional>
#include <set>

#include <fiscal_core/sig.hpp>
#include <gtest/gtest.h>

#include "journal/store.hpp"
#include "base/bytes.hpp"
#include "tools.hpp"

namespace {

using fiscal_core::sig::TillKey;
using marlune::atk::coupon::build;
using marlune::atk::coupon::Config;
using marlune::atk::proto::Bytes;
using marlune::atk::proto::CitizenCoupon;
using marlune::atk::proto::CouponItem;
using marlune::atk::proto::Payment;
using marlune::atk::proto::TaxGroup;
using nlohmann::json;

// The golden signatures below depend on this key; replacing it means producing them anew.
constexpr const char* kFixtureKey =
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgAfi1caGYYq2FWRZXbOczcRORV9LSS17K6hCWnNT8sd6hRANCAARAKw72"
    "BL7543WrKn7rh/7r8xGJUVunMUBtXC8amtrfCI+Yc57O/bm5AM5VozO6RD2Eschy0i+MRq2924pu8R6f";

// Both results are dereferenced unchecked, which holds because the input is the constant above.
TillKey fixture_key() {
  auto der = marlune::base::base64_decode(kFixtureKey);
  auto key = TillKey::from_pkcs8_der(*der);
  return *key;
}

// The unit EA differs from the CP of the first sale line, so a test can tell a unit taken from the
// line from one that fell back to the settings. The town has a non-ASCII letter to take UTF-8
// through JSON and the wire format.
Config config() {
  return {.env = "TEST",
          .business_id = 810000001,
          .branch_id = 3,
          .pos_id = 12,
          .application_id = 4242,
          .business_name = "Kafe Arta",
          .location = "Prishtinë",
          .zero_group = "C",
          .unit = "EA",
          .item_type = "TT"};
}

// The figures agree with each other: the lines give 225 + 100 + 80 = 405, the VAT list gives bases
// of 365 and tax of 40, and the payments give 400 + 5. Quantities are in thousandths, so 1500 at a
// price of 150 makes 225. The units and types are mixed on purpose: "kg", "abc", "ABCDE" and the
// missing unit must fall back, while "CP" and "AB1" must be kept.
json sale() {
  return json::parse(R"({
      "k": "SALE", "ts": "2026-03-01T10:00:00Z", "bd": "2026-03-01",
      "lines": [
        {"lbl": "Kafe", "pu": 150, "q": 1500, "u": "CP", "ty": "AB1", "ttc": 225, "vr": 1800},
        {"lbl": "Ujë", "pu": 50, "q": 2000, "u": "kg", "ty": "abc", "ttc": 100, "vr": 0},
        {"lbl": "Bukë", "pu": 80, "q": 1000, "ty": "ABCDE", "ttc": 80, "vr": 800}
      ],
      "vat": [{"vr": 1800, "base": 191, "tva": 34}, {"vr": 0, "base": 100, "tva": 0},
              {"vr": 800, "base": 74, "tva": 6}],
      "tot": {"ttc": 405, "ht": 365, "tva": 40, "disc": 12},
      "pay": [{"m": "CASH", "a": 400}, {"m": "CARD", "a": 5}],
      "op": {"id": "7", "n": " Arta "}
    })");
}

TEST(Coupon, BuildsSale) {
  auto c = build(config(), sale(), 1, "0123456789012345", 70000000012, 0);
  ASSERT_TRUE(c) << marlune::to_wire(c.error());
  EXPECT_EQ(c->business_id, 810000001);
  EXPECT_EQ(c->coupon_id, 70000000012);
  EXPECT_EQ(c->branch_id, 3);
  EXPECT_EQ(c->location, "Prishtinë");
  EXPECT_EQ(c->operator_text, "Arta");
  EXPECT_EQ(c->pos_id, 12);
  EXPECT_EQ(c->application_id, 4242);
  EXPECT_EQ(c->verification_no, "0123456789012345");
  EXPECT_EQ(c->type, 1);
  // 2026-03-01T10:00:00Z in seconds since the epoch.
  EXPECT_EQ(c->time, 1772359200);
  // The price of 150 cents becomes 15000 in hundredths of a cent, and the quantity 1500 becomes
  // 1.5. The rates 1800, 0 and 800 map to the groups E, C and D.
  EXPECT_EQ(c->items, (std::vector<CouponItem>{
                          {"Kafe", 15000, "CP", 1.5f, 225, "E", "AB1"},
                          {"Ujë", 5000, "EA", 2.0f, 100, "C", "TT"},  // unit and type fall back
                          {"Bukë", 8000, "EA", 1.0f, 80, "D", "TT"},
                      }));
  EXPECT_EQ(c->payments, (std::vector<Payment>{{1, 400}, {2, 5}}));
  // The payload lists the rates as E, C, D; the coupon must bring them out as C, D, E.
  EXPECT_EQ(c->tax_groups, (std::vector<TaxGroup>{{"C", 100, 0}, {"D", 74, 6}, {"E", 191, 34}}));
  EXPECT_EQ(c->total, 405);
  EXPECT_EQ(c->vat_total, 40);
  EXPECT_EQ(c->total_without_vat, 365);
  EXPECT_EQ(c->discount, 12);
  EXPECT_EQ(c->original_coupon_id, 0);
}

// Each case changes a fresh sale and config and then inspects the built coupon. These are inputs
// that build() must accept, so a case that makes it fail stops the test.
TEST(Coupon, PayloadReadingRules) {
  struct Case {
    const char* name;
    std::function<void(json&, Config&)> change;
    std::function<void(const marlune::atk::proto::PosCoupon&)> check;
  };
  // The time cases near the end of the table fix the rounding and the offset. 10:00:00.999+01:00
  // is 09:00:00 UTC, 3600 seconds less than the plain sale, with the fraction dropped. Half a
  // second before the epoch must give -1, since the whole second 23:59:59 counts and the value is
  // not rounded up to 0.
  const Case cases[] = {
      {"zero group A",
       [](json& p, Config& c) {
         c.zero_group = "A";
         p["lines"][1]["vr"] = 0;
       },
       [](const auto& k) { EXPECT_EQ(k.items[1].group, "A"); }},
      {"small a is not A", [](json&, Config& c) { c.zero_group = "a"; },
       [](const auto& k) { EXPECT_EQ(k.items[1].group, "C"); }},
      {"missing rate is the zero group", [](json& p, Config&) { p["lines"][0].erase("vr"); },
       [](const auto& k) { EXPECT_EQ(k.items[0].group, "C"); }},
      {"equal groups are summed",
       [](json& p, Config&) {
         // Two entries with the same rate end up in one group: 1 + 10 = 11 for the base and 2 + 20
         // = 22 for the VAT.
         p["vat"] = json::parse(R"([{"vr":1800,"base":1,"tva":2},{"vr":1800,"base":10,"tva":20}])");
       },
       [](const auto& k) {
         EXPECT_EQ(k.tax_groups, (std::vector<TaxGroup>{{"E", 11, 22}}));
       }},
      {"no vat list", [](json& p, Config&) { p.erase("vat"); },
       [](const auto& k) { EXPECT_TRUE(k.tax_groups.empty()); }},
      {"blank name ignores id",
       [](json& p, Config&) {
         // A name that is a text settles the matter even when blank: the id 42 is not consulted
         // and the operator becomes "1".
         p["op"] = {{"n", "  "}, {"id", "42"}};
       },
       [](const auto& k) { EXPECT_EQ(k.operator_text, "1"); }},
      {"id trimmed when no name",
       [](json& p, Config&) {
         // The trailing character is a no-break space, so trimming has to cover more than ASCII
         // blanks.
         p["op"] = {{"id", " 42\u00a0"}};
       },
       [](const auto& k) { EXPECT_EQ(k.operator_text, "42"); }},
      {"name that is no text",
       [](json& p, Config&) {
         // A name of another JSON type counts as missing, and here the id does step in.
         p["op"] = {{"n", 5}, {"id", "x"}};
       },
       [](const auto& k) { EXPECT_EQ(k.operator_text, "x"); }},
      {"no operator", [](json& p, Config&) { p.erase("op"); }, [](const auto& k) { EXPECT_EQ(k.operator_text, "1"); }},
      {"other methods",
       [](json& p, Config&) { p["pay"] = json::parse(R"([{"m":"CREDIT","a":1},{"m":"cash","a":2},{"m":"CASH"}])"); },
       [](const auto& k) {
         // Methods are compared exactly, so "cash" falls under 6 like CREDIT; the last entry has
         // no amount and reads as 0.
         EXPECT_EQ(k.payments, (std::vector<Payment>{{6, 1}, {6, 2}, {1, 0}}));
       }},
      {"non-integers read as 0",
       [](json& p, Config&) {
         p["lines"][0]["pu"] = 1.5;
         p["lines"][0]["q"] = "1000";
         // This is 2^63, one more than an int64 holds; it must read as 0 and not wrap to a
         // negative amount.
         p["lines"][0]["ttc"] = json::parse("9223372036854775808");
         // The value is whole, but the exponent makes it a floating-point number in JSON, so it
         // reads as 0 too.
         p["tot"]["ttc"] = 1e3;
       },
       [](const auto& k) {
         EXPECT_EQ(k.items[0].unit_price, 0);
         EXPECT_EQ(k.items[0].quantity, 0.0f);
         EXPECT_EQ(k.items[0].total, 0);
         EXPECT_EQ(k.total, 0);
       }},
      {"negatives kept",
       [](json& p, Config&) {
         p["lines"][0]["ttc"] = -225;
         p["tot"]["ttc"] = -405;
       },
       [](const auto& k) {
         EXPECT_EQ(k.items[0].total, -225);
         EXPECT_EQ(k.total, -405);
       }},
      {"refund without disc", [](json& p, Config&) { p["tot"].erase("disc"); },
       [](const auto& k) { EXPECT_EQ(k.discount, 0); }},
      {"time fraction dropped and offset applied", [](json& p, Config&) { p["ts"] = "2026-03-01t10:00:00.999+01:00"; },
       [](const auto& k) { EXPECT_EQ(k.time, 1772355600); }},
      {"before the epoch", [](json& p, Config&) { p["ts"] = "1969-12-31T23:59:59.5Z"; },
       [](const auto& k) { EXPECT_EQ(k.time, -1); }},
      {"leap day", [](json& p, Config&) { p["ts"] = "2024-02-29T00:00:00Z"; },
       [](const auto& k) { EXPECT_EQ(k.time, 1709164800); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json payload = sale();
    Config cfg = config();
    c.change(payload, cfg);
    auto built = build(cfg, payload, 1, "1", 1, 0);
    ASSERT_TRUE(built) << marlune::to_wire(built.error());
    c.check(*built);
  }
}

// The payloads are chosen to show which check comes first. The first case has an empty
// verification number, no original coupon and a null payload, and must report the verification
// number; the next ones show that the original coupon is also checked before the payload is read.
TEST(Coupon, BuildErrorsInOrder) {
  const std::string bad_time = "ATK: entry has no valid time";
  struct Case {
    const char* name;
    json payload;
    std::uint8_t type;
    std::string verification;
    std::uint64_t original;
    std::string error;
  };
  // Returns a changed copy of the sale, so a case holds just the one fault it names.
  auto with = [](std::function<void(json&)> f) {
    json p = sale();
    f(p);
    return p;
  };
  const Case cases[] = {
      {"empty verification number", nullptr, 3, "", 0, "ATK: invalid verification number"},
      {"17 digits", nullptr, 1, "01234567890123456", 0, "ATK: invalid verification number"},
      {"return without original", nullptr, 3, "1", 0, "ATK: a return or cancellation needs the original coupon"},
      {"cancel without original", nullptr, 2, "1", 0, "ATK: a return or cancellation needs the original coupon"},
      {"no payload", nullptr, 1, "1", 0, bad_time},
      {"time not a text", with([](json& p) { p["ts"] = 1772359200; }), 1, "1", 0, bad_time},
      {"no such day", with([](json& p) { p["ts"] = "2026-02-29T10:00:00Z"; }), 1, "1", 0, bad_time},
      {"no zone", with([](json& p) { p["ts"] = "2026-03-01T10:00:00"; }), 1, "1", 0, bad_time},
      {"journal date only", with([](json& p) { p["ts"] = "2026-03-01"; }), 1, "1", 0, bad_time},
      {"rate 8.5 %", with([](json& p) { p["lines"][2]["vr"] = 850; }), 1, "1", 0,
       "ATK_TAX_RATE: no tax group for a VAT rate of 8.5 %"},
      {"rate -5 %", with([](json& p) { p["lines"][0]["vr"] = -500; }), 1, "1", 0,
       "ATK_TAX_RATE: no tax group for a VAT rate of -5 %"},
      {"rate 10 % in the vat list", with([](json& p) { p["vat"][1]["vr"] = 1000; }), 3, "1", 5,
       "ATK_TAX_RATE: no tax group for a VAT rate of 10 %"},
      {"no lines before a bad vat rate", with([](json& p) {
         // Two faults at once: the empty list of lines must be reported before the unknown rate in
         // the VAT list.
         p["lines"] = json::array();
         p["vat"][0]["vr"] = 1000;
       }),
       1, "1", 0, "ATK: entry has no lines"},
      {"lines not a list", with([](json& p) { p["lines"] = json::object(); }), 1, "1", 0, "ATK: entry has no lines"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = build(config(), c.payload, c.type, c.verification, 70000000013, c.original);
    ASSERT_FALSE(built);
    EXPECT_EQ(marlune::to_wire(built.error()), c.error);
  }
}

TEST(Coupon, RateTexts) {
  // The cases cover dropped trailing zeros, a fraction below one with its sign (-7 gives -0.07)
  // and a large rate that must stay in plain digits without an exponent.
  const std::pair<std::int64_t, const char*> cases[] = {
      {850, "8.5"},        {1000, "10"},  {-500, "-5"}, {1, "0.01"},
      {123456, "1234.56"}, {-7, "-0.07"}, {0, "0"},     {100000000000000000, "1000000000000000"}};
  for (const auto& [bp, text] : cases) EXPECT_EQ(marlune::atk::coupon::rate_text(bp), text) << bp;
}

TEST(Coupon, ConfigTextRoundTrip) {
  const std::string text = marlune::atk::coupon::config_text(config());
  // The whole text is compared, so renaming or reordering a key fails here even if parse_config()
  // could still read the result.
  EXPECT_EQ(text,
            "{\"env\":\"TEST\",\"businessId\":810000001,\"branchId\":3,\"posId\":12,\"applicationId\":4242,"
            "\"businessName\":\"Kafe Arta\",\"location\":\"Prishtinë\",\"zeroGroup\":\"C\",\"unit\":\"EA\","
            "\"itemType\":\"TT\"}");
  auto back = marlune::atk::coupon::parse_config(text);
  ASSERT_TRUE(back) << marlune::to_wire(back.error());
  EXPECT_EQ(*back, config());

  // Besides adding an unknown key, this changes the order: json sorts its keys on output, so the
  // reader must not depend on the stored order.
  json extra = json::parse(text);
  extra["future"] = {{"x", 1}};
  // With value_or a refused text shows up as a mismatch with the expected config instead of an
  // access to a missing value.
  EXPECT_EQ(marlune::atk::coupon::parse_config(extra.dump()).value_or(Config{}), config());
}

TEST(Coupon, ConfigRefusals) {
  const std::string good = marlune::atk::coupon::config_text(config());
  json without = json::parse(good);
  without.erase("itemType");
  json negative = json::parse(good);
  negative["posId"] = -12;
  json as_text = json::parse(good);
  as_text["branchId"] = "3";
  // Each text is paired with a fragment its error must contain. For the duplicate, substr(1) drops
  // the opening brace so that a second env can be put in front. A number given as text ("3") is
  // refused, not converted.
  const std::pair<std::string, std::string> cases[] = {
      {without.dump(), "itemType"}, {"{\"env\":\"PROD\"," + good.substr(1), "duplicate field `env`"},
      {negative.dump(), "-12"},     {as_text.dump(), "\"3\""},
      {"[1,2]", "Config"},          {"{\"env\":", "parse error"},
  };
  for (const auto& [text, part] : cases) {
    SCOPED_TRACE(text);
    auto c = marlune::atk::coupon::parse_config(text);
    ASSERT_FALSE(c);
    EXPECT_TRUE(marlune::to_wire(c.error()).starts_with("ATK settings: ")) << marlune::to_wire(c.error());
    EXPECT_NE(marlune::to_wire(c.error()).find(part), std::string::npos) << marlune::to_wire(c.error());
  }
}

TEST(Coupon, UnitCodes) {
  EXPECT_EQ(marlune::atk::coupon::kUnitCodes.front(), "EA");
  EXPECT_EQ(marlune::atk::coupon::kUnitCodes.back(), "SET");
  // A set drops duplicates, so a size of 31 proves that the codes are all different.
  EXPECT_EQ(std::set<std::string_view>(marlune::atk::coupon::kUnitCodes.begin(), marlune::atk::coupon::kUnitCodes.end())
                .size(),
            31u);
  EXPECT_TRUE(marlune::atk::coupon::is_unit_code("KGN"));
  EXPECT_FALSE(marlune::atk::coupon::is_unit_code("kgn"));
  EXPECT_FALSE(marlune::atk::coupon::is_unit_code("KGM"));
}

TEST(Coupon, VerificationNumbers) {
  std::set<char> first_digits;
  for (int i = 0; i < 300; ++i) {
    const std::string n = marlune::atk::new_verification_no();
    ASSERT_EQ(n.size(), 16u);
    for (char c : n) ASSERT_TRUE(c >= '0' && c <= '9') << n;
    first_digits.insert(n.front());
  }
  // With 300 evenly distributed numbers, the chance of missing one of the ten leading digits is
  // about 2 in 10^13, so a failure here points to the generator and not to bad luck.
  EXPECT_EQ(first_digits.size(), 10u);  // a leading 0 is kept
}

// The fixture key's coupon; RFC 6979 makes the signatures repeatable.
const std::string kGoldenDetails =
    "CIG9noIDEIz4zOKEAhgDIgpQcmlzaHRpbsOrKgRBcnRhMAw4kiFCEDAxMjM0NTY3ODkwMTIzNDVIAVCgnJDNBlodCgRLYWZlEJh1GgJDUCUAAMA/"
    "KOEBMgFFOgNBQjFaGwoEVWrDqxCIJxoCRUElAAAAQChkMgFDOgJUVFocCgVCdWvDqxDAPhoCRUElAACAPyhQMgFEOgJUVGIFCAEQkANiBAgCEAVo"
    "lQNyBQoBQxBkcgcKAUQQShgGcggKAUUQvwEYIngogAHtApgBDA==";
// Made over the Base64 text of kGoldenDetails, not over the bytes it encodes.
const std::string kGoldenSignature =
    "MEUCIQCFVo+P8Vk4HnOlviZ6xvava+qtEV9SD5I6bTijJbY/RAIgKZeT8qq4KIwdKyLCsgAkdAKpYTiJxd8+9AgzVYS3vfk=";
// The bar is not in the Base64 alphabet, so the two halves can be split without doubt.
const std::string kGoldenQr =
    "CIG9noIDEIz4zOKEAhgDIAwqEDAxMjM0NTY3ODkwMTIzNDUwATignJDNBkCVA0oFCgFDEGRKBwoBRBBKGAZKCAoBRRC/ARgiUChY7QI=|"
    "MEYCIQDuiMFxWgpC84g3aAMSxytU8ZjkZpGspF4Hjo5YBUkxTAIhAMkJNadY/fSY32j0UILRc7JIhOPoN7HHXy/h8D26vgvR";

Bytes bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Checks the signatures in three ways: repeated signing gives equal texts, the texts equal the
// golden ones, and both openssl and the library accept them.
TEST(Coupon, SignatureIsDeterministicAndVerifies) {
  const TillKey key = fixture_key();
  auto c = build(config(), sale(), 1, "0123456789012345", 70000000012, 0);
  ASSERT_TRUE(c);
  const auto s = marlune::atk::coupon::sign(key, *c);
  // The key is loaded afresh, so equal texts cannot come from state kept in the first key object.
  const auto again = marlune::atk::coupon::sign(fixture_key(), *c);
  EXPECT_EQ(s.details, again.details);
  EXPECT_EQ(s.signature, again.signature);
  EXPECT_EQ(s.qr, again.qr);
  EXPECT_EQ(marlune::base::base64_decode(s.details).value(), c->encode());
  // Any change to the wire encoding, such as a moved field or a zero written out, fails here even
  // though signing and verifying would still agree with each other.
  EXPECT_EQ(s.details, kGoldenDetails);
  EXPECT_EQ(s.signature, kGoldenSignature);
  EXPECT_EQ(s.qr, kGoldenQr);

  const auto bar = s.qr.find('|');
  ASSERT_NE(bar, std::string::npos);
  ASSERT_EQ(s.qr.find('|', bar + 1), std::string::npos);
  const std::string citizen = s.qr.substr(0, bar);
  const std::string citizen_sig = s.qr.substr(bar + 1);
  EXPECT_EQ(marlune::base::base64_decode(citizen).value(), CitizenCoupon::from(*c).encode());

  // openssl checks both signatures over the Base64 texts themselves.
  atk_test::TempDir dir;
  const std::string pub = dir.write("pub.der", key.spki_der());
  const std::pair<std::string, std::string> signed_texts[] = {{s.details, s.signature}, {citizen, citizen_sig}};
  for (const auto& [text, sig] : signed_texts) {
    const std::string data = dir.write("data.txt", text);
    const std::string sig_file = dir.write("sig.der", marlune::base::base64_decode(sig).value());
    // Needs the openssl command on the machine running the tests. It reads the public key as DER
    // and exits with 0 when the signature fits the file.
    const auto r =
        atk_test::run({"openssl", "dgst", "-sha256", "-verify", pub, "-keyform", "DER", "-signature", sig_file, data});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Verified OK"), std::string::npos) << r.output;
    EXPECT_TRUE(fiscal_core::sig::verify_message_der(key.spki_der(), bytes_of(text),
                                                     marlune::base::base64_decode(sig).value()));
  }
}

}  // namespace

namespace {

// Walks through the three outcomes of load_config() on one store: nothing stored, valid settings
// and damaged settings.
TEST(Coupon, LoadConfigFromTheStore) {
  atk_test::TempDir dir;
  auto store = marlune::journal::store::FiscalStore::open(dir.path / "fiscal.db", std::string(64, 'a'));
  ASSERT_TRUE(store) << marlune::to_wire(store.error());

  auto none = marlune::journal::load_config(*store);
  ASSERT_TRUE(none) << marlune::to_wire(none.error());
  // Missing settings are a success without a value, so callers can tell an unconfigured link from
  // a failure.
  EXPECT_FALSE(none->has_value());

  ASSERT_TRUE(store->set_meta("atk.config", marlune::atk::coupon::config_text(config())));
  auto loaded = marlune::journal::load_config(*store);
  ASSERT_TRUE(loaded) << marlune::to_wire(loaded.error());
  EXPECT_EQ(loaded->value(), config());

  json broken = json::parse(marlune::atk::coupon::config_text(config()));
  broken.erase("itemType");
  // Takes the place of the valid text under the same key; damaged settings must give an error and
  // not pass as missing ones.
  ASSERT_TRUE(store->set_meta("atk.config", broken.dump()));
  auto refused = marlune::journal::load_config(*store);
  ASSERT_FALSE(refused);
  EXPECT_EQ(marlune::to_wire(refused.error()), "ATK settings: missing field `itemType`");
}

}  // namespace
