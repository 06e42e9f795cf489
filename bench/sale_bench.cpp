// A counter sale as the till runs it: the commit of a 10-line draft through
// the command path (keys, lock, replay look-up, checks, signed append,
// receipt rebuilt from the stored text), against the floor of a journal
// write (a bare durable insert of the same payload on the same connection
// plus one signature), alternately, pair after pair; the figure is the
// median of the per-pair ratios. The quote is timed on its own.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <fiscal_core/chain.hpp>
#include <fiscal_core/sig.hpp>

#include "atk/http.hpp"
#include "secrets/secret_store.hpp"
#include "journal/fiscal_state.hpp"
#include "journal/sale.hpp"
#include "journal/store.hpp"
#include "base/bytes.hpp"
#include "ratios.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The secret names, the database path and the commits are all built on this one name, so they meet
// in the same journal.
constexpr const char* kBusiness = "bench";

struct SaleBench {
  fs::path dir = fs::temp_directory_path() / ("marlune-sale-bench-" + std::to_string(::getpid()));
  std::unique_ptr<marlune::journal::FiscalState> state;
  fiscal_core::sig::TillKey key = fiscal_core::sig::TillKey::generate();
  json draft;
  // Kept here and not in the benchmark, because the journal outlives one call of it: a count
  // restarted at 1 would repeat a clientRef, and the commit would meet the replay look-up instead
  // of appending.
  std::uint64_t refs = 0;

  SaleBench() {
    fs::remove_all(dir);
    auto secrets = std::make_unique<marlune::secrets::MemoryStore>();
    const std::string db_key = marlune::base::random_hex();
    check(secrets->set(std::string("fiscal-db-key:") + kBusiness, db_key));
    // The same key signs in the command path, which gets it from the secrets, and in the floor,
    // which uses the member directly, so both sides of a pair pay for the same kind of signature.
    check(secrets->set(std::string("till-key:") + kBusiness, marlune::base::base64_encode(key.to_pkcs8_der().value())));
    auto transport = marlune::atk::http::HttpTransport::create();
    if (!transport) throw std::runtime_error(marlune::to_wire(transport.error()));
    state = std::make_unique<marlune::journal::FiscalState>(dir / "fiscal", "0.2.0", std::move(secrets),
                                                            std::move(*transport));
    {
      // A short-lived connection prepares the journal with the key stored above and closes at the
      // end of this block, before any benchmark goes through the state. The till id in the
      // metadata and in the genesis must be the same.
      auto store = marlune::journal::store::FiscalStore::open(state->db_path(kBusiness).value(), db_key);
      if (!store) throw std::runtime_error(marlune::to_wire(store.error()));
      check(store->set_meta("tillId", "till-bench"));
      check(store->set_meta("tillNumber", "2"));
      check(store->set_genesis(fiscal_core::chain::genesis("till-bench", key.spki_der())));
      // floor_ns inserts into this table, so it has to exist before the first pair.
      check(marlune::journal::store::sql::exec(store->handle(),
                                               "CREATE TABLE bare(id INTEGER PRIMARY KEY, payload TEXT)"));
    }

    // Each line is one unit without discount, so the total is the plain sum of the prices: 150 to
    // 465 in steps of 35 make 3075, which is also the payment and the expected total, with 3575 as
    // the cash given.
    json lines = json::array();
    std::int64_t total = 0;
    for (int i = 0; i < 10; ++i) {
      const std::int64_t price = 150 + 35 * i;
      total += price;
      lines.push_back({{"productId", "prod-" + std::to_string(1000 + i)},
                       {"label", "Caf\xC3\xA9 au lait " + std::to_string(i)},
                       {"categoryId", "drinks"},
                       {"quantityMilli", 1000},
                       {"unitPrice", price},
                       {"discount", {{"type", "none"}}},
                       {"vatBp", i % 2 ? 800 : 1800},
                       {"unit", "EA"}});
    }
    draft = {{"clientRef", ""},
             {"lines", lines},
             {"orderDiscount", {{"type", "none"}}},
             {"payments", json::array({{{"method", "CASH"}, {"amount", total}}})},
             {"cashGiven", total + 500},
             {"operator", {{"id", "emp-17"}, {"name", "Ardita"}}},
             {"expectedTotal", total}};
  }
  ~SaleBench() {
    // The state goes first so that its database is closed before the directory is deleted.
    state.reset();
    fs::remove_all(dir);
  }

  template <class E>
  static void check(const E& r) {
    if (!r) throw std::runtime_error(marlune::to_wire(r.error()));
  }
};

SaleBench& bench() {
  // Built at the first call and shared by both benchmarks, so its set-up falls outside their timed
  // loops.
  static SaleBench b;
  return b;
}

void BM_Quote10Lines(benchmark::State& st) {
  auto& b = bench();
  auto draft = marlune::journal::sale::read_draft(b.draft);
  if (!draft) throw std::runtime_error(marlune::to_wire(draft.error()));
  for (auto _ : st) {
    auto q = marlune::journal::sale::quote(*draft);
    benchmark::DoNotOptimize(q);
  }
}
BENCHMARK(BM_Quote10Lines)->Unit(benchmark::kMicrosecond);

void BM_CommitSaleVsFloor(benchmark::State& st) {
  auto& b = bench();
  // The first floor runs before any sale exists, so it writes this filler.
  std::string last(2400, 'x');  // replaced by the stored payload after the first commit
  std::vector<double> ratios;
  bool commit_first = false;
  for (auto _ : st) {
    json d = b.draft;
    // Every pass works on its own copy with a fresh reference; parsing it stays outside the
    // commit's clock.
    d["clientRef"] = "bench-" + std::to_string(++b.refs);
    auto draft = marlune::journal::sale::read_draft(d);
    if (!draft) throw std::runtime_error(marlune::to_wire(draft.error()));
    auto commit = [&] {
      const auto t0 = Clock::now();
      auto r = marlune::journal::fiscal_commit_sale(*b.state, kBusiness, *draft);
      const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
      if (!r) throw std::runtime_error(marlune::to_wire(r.error()));
      return ns;
    };
    auto floor = [&] {
      double ns = 0;
      auto r = b.state->with_store(kBusiness, [&](marlune::journal::store::FiscalStore& s) -> marlune::Result<int> {
        // Reading the newest payload happens before floor_ns starts its clock. When the floor goes
        // first, that payload is the previous pair's sale; otherwise it is this pair's own.
        auto head = s.entry(s.head().value().seq);
        if (head && *head) last = (*head)->payload;
        ns = bench::floor_ns(s.handle(), last, b.key);
        return 0;
      });
      if (!r || !*r) throw std::runtime_error("floor failed");
      return ns;
    };
    double c = 0, f = 0;
    if (commit_first) {
      c = commit();
      f = floor();
    } else {
      f = floor();
      c = commit();
    }
    commit_first = !commit_first;
    // Dividing within the pair keeps a slow disk moment from counting against one side only: 3 ms
    // over 2 ms gives 1.5, just within the target.
    ratios.push_back(c / f);
  }
  const double m = bench::median(ratios);
  st.counters["x_floor_median"] = m;
  bench::report_ratio("fiscal_commit_sale / (bare insert + signature), median of pairs", m, 1.5);
}
// An even, fixed count gives 150 pairs in each order. The time the library prints per iteration
// covers the whole pair and the parsing, so the counter is the figure to read.
BENCHMARK(BM_CommitSaleVsFloor)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace
