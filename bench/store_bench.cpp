// What the journal's signed append costs against its floor: one durable
// single-row INSERT + COMMIT of the same payload into another table of the
// same database, on the same connection, plus one signature. The two run
// alternately, pair after pair, so a slow moment of the disk weighs on both
// sides of a pair; the figure is the median of the per-pair ratios.

#include "journal/store.hpp"

#include <fiscal_core/chain.hpp>
#include <fiscal_core/sig.hpp>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ratios.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Bench {
  fs::path dir = fs::temp_directory_path() / ("marlune-store-bench-" + std::to_string(::getpid()));
  fiscal_core::sig::TillKey key = fiscal_core::sig::TillKey::generate();
  std::unique_ptr<marlune::journal::store::FiscalStore> store;
  std::uint64_t refs = 0;

  Bench() {
    fs::remove_all(dir);
    auto s = marlune::journal::store::FiscalStore::open(dir / "fiscal.db", "bench-key");
    if (!s) throw std::runtime_error(marlune::to_wire(s.error()));
    store = std::make_unique<marlune::journal::store::FiscalStore>(std::move(*s));
    auto g = store->set_genesis(fiscal_core::chain::genesis("till-bench", key.spki_der()));
    if (!g) throw std::runtime_error(marlune::to_wire(g.error()));
    auto t =
        marlune::journal::store::sql::exec(store->handle(), "CREATE TABLE bare(id INTEGER PRIMARY KEY, payload TEXT)");
    if (!t) throw std::runtime_error(marlune::to_wire(t.error()));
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

}  // namespace

namespace bench {

// The floor of one journal write on `db`: BEGIN IMMEDIATE, one prepared
// INSERT of `text`, COMMIT, and one signature. Answers its wall time.
double floor_ns(sqlite3* db, const std::string& text, const fiscal_core::sig::TillKey& key) {
  const auto t0 = Clock::now();
  auto begin = marlune::journal::store::sql::exec(db, "BEGIN IMMEDIATE");
  auto st = marlune::journal::store::sql::Statement::prepare(db, "INSERT INTO bare(payload) VALUES (?1)");
  auto bound = st ? st->bind_text(1, text) : marlune::Result<void>(std::unexpected(st.error()));
  auto run = bound ? st->run() : bound;
  auto commit = marlune::journal::store::sql::exec(db, "COMMIT");
  auto sig = key.sign_hash(fiscal_core::chain::sha256(text));
  benchmark::DoNotOptimize(sig);
  if (!begin || !run || !commit) throw std::runtime_error("bare insert failed");
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

}  // namespace bench

namespace {

void BM_AppendSignedVsFloor(benchmark::State& state) {
  auto& b = bench();
  const json body = sale_body();
  std::string last = body.dump();
  std::vector<double> ratios;
  bool append_first = false;
  for (auto _ : state) {
    const std::string ref = "bench-" + std::to_string(++b.refs);
    auto append = [&] {
      const auto t0 = Clock::now();
      auto r = b.store->append_signed(b.key, "SALE", "TICKET", ref, "2026-12-16T11:27:47Z",
                                      [&](std::uint64_t seq, std::uint64_t dn, const std::string& ts) {
                                        auto p = marlune::journal::store::envelope({.kind = "SALE",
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
      const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
      if (!r) throw std::runtime_error(marlune::to_wire(r.error()));
      last = r->payload;
      return ns;
    };
    // Which of the two goes first changes every pair.
    double a = 0, f = 0;
    if (append_first) {
      a = append();
      f = bench::floor_ns(b.store->handle(), last, b.key);
    } else {
      f = bench::floor_ns(b.store->handle(), last, b.key);
      a = append();
    }
    append_first = !append_first;
    ratios.push_back(a / f);
  }
  const double m = bench::median(ratios);
  state.counters["x_floor_median"] = m;
  bench::report_ratio("append_signed / (bare insert + signature), median of pairs", m, 1.5);
}
BENCHMARK(BM_AppendSignedVsFloor)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace
