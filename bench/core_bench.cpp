// Fiscal core hot paths: what one sale commit costs in canonical JSON,
// ticket arithmetic and signing, and what a checkpoint check costs.

#include <fiscal_core/canon.hpp>
#include <fiscal_core/chain.hpp>
#include <fiscal_core/money.hpp>
#include <fiscal_core/sig.hpp>

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// A sale journal payload of the usual size: envelope, six lines, two VAT
// groups, one payment.
json sale_payload() {
  json lines = json::array();
  // Prices, quantities and rates differ from line to line. Even lines carry rate 1800 and odd ones
  // 800, three of each, and the label holds a two-byte UTF-8 letter, so the text is not plain
  // ASCII.
  for (int i = 0; i < 6; ++i) {
    lines.push_back({{"lbl", "Caf\xC3\xA9 au lait " + std::to_string(i)},
                     {"pid", "prod-" + std::to_string(1000 + i)},
                     {"qm", 1000 + i * 250},
                     {"pu", 250 + i * 35},
                     {"vr", i % 2 ? 800 : 1800},
                     {"gross", 300 + i},
                     {"disc", 0},
                     {"ttc", 300 + i},
                     {"ht", 254 + i}});
  }
  // The document figures are literals that agree with each other: the groups give 864 + 944 = 1808
  // and 64 + 144 = 208, and 2000 paid less 190 change is 1810, which the rounding of -2 brings to
  // 1808. Change them together.
  return {{"v", 1},
          {"k", "SALE"},
          {"tid", "till-3f2a9c1e"},
          {"tno", 2},
          {"seq", 1234},
          {"dt", "TICKET"},
          {"dn", 1200},
          {"ts", "2026-12-16T11:27:47Z"},
          {"bd", "2026-12-16"},
          {"sw", {{"app", "0.2.0"}, {"core", "1.0.0"}}},
          {"cref", "4b7c1d2e-9a8f-4e3b-8c6d-5f4a3b2c1d0e"},
          {"op", {{"id", "emp-17"}, {"name", "Ardita"}}},
          {"lines", lines},
          {"vat", json::array({{{"vr", 800}, {"ht", 800}, {"tva", 64}, {"ttc", 864}},
                               {{"vr", 1800}, {"ht", 800}, {"tva", 144}, {"ttc", 944}}})},
          {"ttc", 1808},
          {"ht", 1600},
          {"tva", 208},
          {"pay", json::array({{{"m", "CASH"}, {"a", 2000}}})},
          {"chg", 190},
          {"rnd", -2}};
}

void BM_CanonicalizeSale(benchmark::State& state) {
  // Built before the loop, so only the canonical form is timed, not the making of the JSON tree.
  const json payload = sale_payload();
  for (auto _ : state) {
    auto text = fiscal_core::canon::canonicalize(payload);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_CanonicalizeSale);

void BM_CanonicalizeSaleText(benchmark::State& state) {
  // Here the input is text: dump() runs once outside the loop, and each pass starts again from the
  // string.
  const std::string text = sale_payload().dump();
  for (auto _ : state) {
    auto out = fiscal_core::canon::canonicalize_str(text);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_CanonicalizeSaleText);

void BM_Compute90Lines(benchmark::State& state) {
  using fiscal_core::money::Discount;
  std::vector<fiscal_core::money::LineInput> lines;
  const std::int64_t rates[] = {0, 800, 1800};
  for (int i = 0; i < 90; ++i) {
    const Discount d = i % 7 == 0 ? Discount::percent(500) : i % 11 == 0 ? Discount::amount(30) : Discount::none();
    lines.push_back({1000 + (i % 5) * 500, 99 + i * 13, d, rates[i % 3]});
  }
  for (auto _ : state) {
    auto totals = fiscal_core::money::compute(lines, Discount::percent(250));
    benchmark::DoNotOptimize(totals);
  }
}
BENCHMARK(BM_Compute90Lines);

void BM_SignHash(benchmark::State& state) {
  const auto key = fiscal_core::sig::TillKey::generate();
  const auto prev = fiscal_core::chain::sha256(std::string_view("previous"));
  // The hash is made as for a chain entry, from a previous hash and the canonical sale text, but
  // once only: the loop times the signature alone.
  const auto hash = fiscal_core::chain::next_hash(prev, *fiscal_core::canon::canonicalize(sale_payload()));
  for (auto _ : state) {
    auto s = key.sign_hash(hash);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_SignHash);

void BM_VerifyMessage(benchmark::State& state) {
  const auto key = fiscal_core::sig::TillKey::generate();
  const auto spki = key.spki_der();
  const std::string checkpoint =
      R"({"h":"c722d1b066f620fad9d374f1dd125f1d7ec64d1f70503bc9005c0b054dd44c06","seq":1234,"tid":"till-3f2a9c1e"})";
  const auto hash = fiscal_core::chain::sha256(checkpoint);
  const auto signature = key.sign_hash(hash);
  // A verifier that accepts anything would be fast: a changed signature must fail.
  auto forged = signature;
  // Flipping one bit of a middle byte keeps the length, so the refusal cannot come from a size
  // check alone.
  forged[forged.size() / 2] ^= 0x01;
  if (fiscal_core::sig::verify_message(spki, hash, forged)) {
    state.SkipWithError("a changed signature verified");
    return;
  }
  for (auto _ : state) {
    auto ok = fiscal_core::sig::verify_message(spki, hash, signature);
    if (!ok) {
      // SkipWithError only marks the run as failed; the loop has to be left by hand.
      state.SkipWithError("the signature did not verify");
      break;
    }
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_VerifyMessage);

}  // namespace
