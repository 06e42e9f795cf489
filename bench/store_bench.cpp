// What the journal's signed append costs against the plainest durable write:
// one single-row INSERT + COMMIT into another table of the same WAL database,
// measured in the same run. The append benchmark reports the ratio.

#include "fiscal/store.hpp"

#include <fiscal_core/sig.hpp>
#include <fiscal_core/chain.hpp>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One database for both benchmarks of the run.
struct Bench {
  fs::path dir = fs::temp_directory_path() / ("marlune-store-bench-" + std::to_string(::getpid()));
  fiscal_core::sig::TillKey key = fiscal_core::sig::TillKey::generate();
  std::unique_ptr<fiscal::store::FiscalStore> store;
  std::uint64_t refs = 0;
  double bare_ns = 0;  // mean time of one bare insert + commit

  Bench() {
    fs::remove_all(dir);
    auto s = fiscal::store::FiscalStore::open(dir / "fiscal.db", "bench-key");
    if (!s) throw std::runtime_error(s.error());
    store = std::make_unique<fiscal::store::FiscalStore>(std::move(*s));
    auto g = store->set_genesis(fiscal_core::chain::genesis("till-bench", key.spki_der()));
    if (!g) throw std::runtime_error(g.error());
    auto t = fiscal::store::sql::exec(store->handle(), "CREATE TABLE bare(id INTEGER PRIMARY KEY, payload TEXT)");
    if (!t) throw std::runtime_error(t.error());
  }
  ~Bench() {
    store.reset();
    fs::remove_all(dir);
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

// A sale body of the usual size: six lines, two VAT groups, one payment.
json sale_body() {
  json lines = json::array();
  for (int i = 0; i < 6; ++i) {
    lines.push_back({{"lbl", "Caf\xC3\xA9 au lait " + std::to_string(i)},
                     {"pid", "prod-" + std::to_string(1000 + i)},
                     {"qm", 1000 + i * 250},
                     {"pu", 250 + i * 35},
                     {"vr", i % 2 ? 800 : 1800},
                     {"ttc", 300 + i},
                     {"ht", 254 + i}});
  }
  return {{"op", {{"id", "emp-17"}, {"name", "Ardita"}}},
          {"lines", lines},
          {"vat", json::array({{{"vr", 800}, {"ht", 800}, {"tva", 64}, {"ttc", 864}},
                               {{"vr", 1800}, {"ht", 800}, {"tva", 144}, {"ttc", 944}}})},
          {"ttc", 1808},
          {"ht", 1600},
          {"tva", 208},
          {"pay", json::array({{{"m", "CASH"}, {"a", 2000}}})},
          {"rnd", -2}};
}

void BM_BareInsertCommit(benchmark::State& state) {
  auto& b = bench();
  const std::string text = sale_body().dump();
  std::uint64_t n = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto begin = fiscal::store::sql::exec(b.store->handle(), "BEGIN IMMEDIATE");
    auto st = fiscal::store::sql::Statement::prepare(b.store->handle(), "INSERT INTO bare(payload) VALUES (?1)");
    auto bound = st->bind_text(1, text);
    auto run = st->run();
    auto commit = fiscal::store::sql::exec(b.store->handle(), "COMMIT");
    if (!begin || !bound || !run || !commit) state.SkipWithError("bare insert failed");
    ++n;
  }
  const auto t1 = std::chrono::steady_clock::now();
  if (n) b.bare_ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(n);
}
BENCHMARK(BM_BareInsertCommit)->Unit(benchmark::kMicrosecond);

void BM_AppendSigned(benchmark::State& state) {
  auto& b = bench();
  const json body = sale_body();
  std::uint64_t n = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const std::string ref = "bench-" + std::to_string(++b.refs);
    auto r = b.store->append_signed(b.key, "SALE", "TICKET", ref, "2026-12-16T11:27:47Z",
                                    [&](std::uint64_t seq, std::uint64_t dn, const std::string& ts) {
                                      auto p = fiscal::store::envelope({.kind = "SALE",
                                                                        .doc_type = "TICKET",
                                                                        .till_id = "till-bench",
                                                                        .till_no = 2,
                                                                        .seq = seq,
                                                                        .doc_no = dn,
                                                                        .ts = ts,
                                                                        .business_date = "2026-12-16",
                                                                        .app_version = "0.2.0"});
                                      p["cref"] = ref;
                                      p.update(body);
                                      return p;
                                    });
    if (!r) state.SkipWithError(r.error().c_str());
    ++n;
  }
  const auto t1 = std::chrono::steady_clock::now();
  const double append_ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(n ? n : 1);
  if (b.bare_ns > 0) state.counters["x_bare_insert"] = append_ns / b.bare_ns;
}
// Registered after the bare insert, so the ratio uses this run's baseline.
BENCHMARK(BM_AppendSigned)->Unit(benchmark::kMicrosecond);

}  // namespace
