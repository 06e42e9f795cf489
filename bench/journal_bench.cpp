// Reading a journal as it grows: a page of receipts, one receipt and the
// totals of a day at 1,000, 10,000 and 100,000 entries with 2% of the sales
// re-printed, and the check of a whole journal (chain and signatures). The
// ratios compare each size with the 1,000-entry journal and the check with
// the raw verify rate of the signature library.

#include <benchmark/benchmark.h>
#include <botan/ecdsa.h>
#include <botan/pubkey.h>
#include <botan/data_src.h>
#include <botan/x509_key.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fiscal_core/chain.hpp>
#include <fiscal_core/sig.hpp>

#include "journal/drafts.hpp"
#include "journal/receipts.hpp"
#include "journal/sale.hpp"
#include "journal/store.hpp"
#include "ratios.hpp"

namespace {

namespace fs = std::filesystem;
using marlune::journal::store::FiscalStore;
using nlohmann::json;

constexpr int kSalesPerDay = 300;
constexpr int kReprintEvery = 50;  // 2% of the sales

template <class E>
void check(const E& r) {
  if (!r) throw std::runtime_error(marlune::to_wire(r.error()));
}

// "2026-01-01T08:00:00Z" + the entry's place in its day.
std::string day_ts(int day, int n) {
  const int secs = 8 * 3600 + n * 120;
  return fmt::format("2025-{:02}-{:02}T{:02}:{:02}:{:02}Z", 1 + day / 28 % 12, 1 + day % 28, secs / 3600,
                     secs / 60 % 60, secs % 60);
}

marlune::journal::sale::SaleDraft draft_of(int i) {
  json lines = json::array();
  std::int64_t total = 0;
  for (int l = 0; l < 4; ++l) {
    const std::int64_t price = 120 + 35 * l + i % 7;
    total += price;
    lines.push_back({{"productId", "prod-" + std::to_string(1000 + l)},
                     {"label", "Caf\xC3\xA9 au lait " + std::to_string(l)},
                     {"quantityMilli", 1000},
                     {"unitPrice", price},
                     {"discount", {{"type", "none"}}},
                     {"vatBp", l % 2 ? 800 : 1800}});
  }
  json d = {{"clientRef", "ref-" + std::to_string(i)},
            {"lines", lines},
            {"orderDiscount", {{"type", "none"}}},
            {"payments", json::array({{{"method", i % 3 ? "CARD" : "CASH"}, {"amount", total}}})},
            {"operator", {{"id", "emp-17"}, {"name", "Ardita"}}},
            {"expectedTotal", total}};
  auto draft = marlune::journal::sale::read_draft(d);
  check(draft);
  return *draft;
}

// A journal of about `entries` entries: INIT, then whole days of 300 sales
// with every 50th sale re-printed right after it. Built once per size and
// kept for the run.
struct Journal {
  fs::path dir;
  fiscal_core::sig::TillKey key = fiscal_core::sig::TillKey::generate();
  std::unique_ptr<FiscalStore> store;
  std::uint64_t reprinted_seq = 0;  // a sale near the end with a re-print
  std::string last_day;             // the start of the newest day

  explicit Journal(int entries) {
    dir = fs::temp_directory_path() / fmt::format("marlune-journal-bench-{}-{}", ::getpid(), entries);
    fs::remove_all(dir);
    {
      auto s = FiscalStore::open(dir / "fiscal.db", "bench-key");
      check(s);
      // Only the building is unsafe against power loss; the reads below use a
      // connection with the store's own settings.
      check(marlune::journal::store::sql::exec(s->handle(), "PRAGMA synchronous = OFF"));
      check(s->set_genesis(fiscal_core::chain::genesis("till-bench", key.spki_der())));
      check(s->append_signed(key, "INIT", "INIT", std::nullopt, day_ts(0, 0),
                             [](std::uint64_t seq, std::uint64_t dn, const std::string& ts) {
                               return marlune::journal::store::envelope({.kind = "INIT",
                                                                         .doc_type = "INIT",
                                                                         .till_id = "till-bench",
                                                                         .till_no = 2,
                                                                         .seq = seq,
                                                                         .doc_no = dn,
                                                                         .ts = ts,
                                                                         .business_date = std::nullopt,
                                                                         .app_version = "0.2.0"});
                             }));
      int made = 1;
      // Whole days only (sizes round up to the next day's end), so "a day" is
      // the same 300 sales whatever the journal's size.
      for (int i = 0; made < entries || i % kSalesPerDay != 0; ++i) {
        const int day = i / kSalesPerDay;
        const std::string ts = day_ts(day, i % kSalesPerDay);
        if (i % kSalesPerDay == 0) last_day = ts;
        const auto draft = draft_of(i);
        const auto checked = marlune::journal::sale::validate(draft);
        check(checked);
        auto row = s->append_signed(key, "SALE", "TICKET", draft.client_ref, ts,
                                    [&](std::uint64_t seq, std::uint64_t dn, const std::string& t) {
                                      return marlune::journal::sale::payload(draft, *checked, "till-bench", 2, "0.2.0",
                                                                             ts.substr(0, 10), seq, dn, t);
                                    });
        check(row);
        ++made;
        if (i % kReprintEvery == 0) {
          // A re-print as record_duplicate writes it, stamped in its day.
          check(s->append_signed(
              key, "DUPLICATE", "DUPLICATA", std::nullopt, ts,
              [&](std::uint64_t seq, std::uint64_t dn, const std::string& t) {
                json p = marlune::journal::store::envelope({.kind = "DUPLICATE",
                                                            .doc_type = "DUPLICATA",
                                                            .till_id = "till-bench",
                                                            .till_no = 2,
                                                            .seq = seq,
                                                            .doc_no = dn,
                                                            .ts = t,
                                                            .business_date = ts.substr(0, 10),
                                                            .app_version = "0.2.0"});
                p["ref"] = {{"seq", row->seq}, {"dt", "TICKET"}, {"dn", row->seq - 1}, {"h", std::string(64, '0')}};
                p["n"] = 1;
                return p;
              }));
          reprinted_seq = row->seq;
          ++made;
        }
      }
    }
    auto s = FiscalStore::open(dir / "fiscal.db", "bench-key");
    check(s);
    store = std::make_unique<FiscalStore>(std::move(*s));
  }
  void close() {
    store.reset();
    fs::remove_all(dir);
  }
};

// Closed by an exit handler registered after the first store opened, so it
// runs before the crypto library under the database is torn down.
std::map<int, std::unique_ptr<Journal>>& journals() {
  static auto* built = new std::map<int, std::unique_ptr<Journal>>;
  return *built;
}

Journal& journal(int entries) {
  auto& j = journals()[entries];
  if (!j) {
    j = std::make_unique<Journal>(entries);
    static const bool registered = [] {
      return std::atexit([] {
               for (auto& [n, journal] : journals()) journal->close();
             }) == 0;
    }();
    (void)registered;
  }
  return *j;
}

// Mean time per call of each benchmark, by name and size, for the ratios.
std::map<std::string, std::map<int, double>>& means() {
  static std::map<std::string, std::map<int, double>> m;
  return m;
}

template <class F>
void timed(benchmark::State& state, const char* name, double target, F&& call) {
  const int entries = static_cast<int>(state.range(0));
  auto& j = journal(entries);
  std::uint64_t n = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    call(j);
    ++n;
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
                    static_cast<double>(n ? n : 1);
  auto& by_size = means()[name];
  by_size[entries] = ns;
  state.counters["ms"] = ns / 1e6;
  if (entries != 1000 && by_size.count(1000))
    bench::report_ratio(fmt::format("{} at {} / at 1000 entries", name, entries), ns / by_size[1000], target);
}

void BM_ListReceipts50(benchmark::State& state) {
  timed(state, "list 50 receipts", 2.0, [](Journal& j) {
    auto r = marlune::journal::receipts::list(*j.store, UINT64_MAX, 50);
    if (!r || r->size() != 50) throw std::runtime_error("list failed");
    benchmark::DoNotOptimize(r);
  });
}
BENCHMARK(BM_ListReceipts50)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_GetReceipt(benchmark::State& state) {
  timed(state, "get one re-printed receipt", 2.0, [](Journal& j) {
    auto r = marlune::journal::receipts::get(*j.store, j.reprinted_seq);
    if (!r || r->summary.duplicates != 1) throw std::runtime_error("get failed");
    benchmark::DoNotOptimize(r);
  });
}
BENCHMARK(BM_GetReceipt)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_TotalsOfADay(benchmark::State& state) {
  timed(state, "totals of a day", 2.0, [](Journal& j) {
    auto r = marlune::journal::receipts::totals_since(*j.store, j.last_day);
    if (!r || r->sales == 0) throw std::runtime_error("totals failed");
    benchmark::DoNotOptimize(r);
  });
  const double ms = means()["totals of a day"][static_cast<int>(state.range(0))] / 1e6;
  if (state.range(0) == 100000) bench::report_ratio("totals of a day at 100000 entries, ms / 10 ms", ms / 10, 1.0);
}
BENCHMARK(BM_TotalsOfADay)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The read under the totals alone, without reading the payloads.
void BM_SalesAndRefundsOfADay(benchmark::State& state) {
  timed(state, "sales and refunds of a day (read only)", 2.0, [](Journal& j) {
    auto r = j.store->sales_and_refunds_since(j.last_day);
    if (!r || r->empty()) throw std::runtime_error("read failed");
    benchmark::DoNotOptimize(r);
  });
}
BENCHMARK(BM_SalesAndRefundsOfADay)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The signature library's own verify rate: one verifier, one signature over
// one 32-byte message, again and again.
double raw_verify_ns = 0;

void BM_BotanRawVerify(benchmark::State& state) {
  const auto key = fiscal_core::sig::TillKey::generate();
  const auto spki = key.spki_der();
  Botan::DataSource_Memory src(spki.data(), spki.size());
  std::unique_ptr<Botan::Public_Key> pub(Botan::X509::load_key(src));
  Botan::PK_Verifier verifier(*pub, "EMSA1(SHA-256)", Botan::IEEE_1363);
  const auto hash = fiscal_core::chain::sha256(std::string_view("checkpoint"));
  const auto sig = key.sign_hash(hash);
  std::uint64_t n = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    bool ok = verifier.verify_message(hash.data(), hash.size(), sig.data(), sig.size());
    if (!ok) throw std::runtime_error("raw verify failed");
    ++n;
  }
  raw_verify_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
                  static_cast<double>(n ? n : 1);
  state.counters["per_s"] = 1e9 / raw_verify_ns;
}
BENCHMARK(BM_BotanRawVerify)->Unit(benchmark::kMicrosecond);

// The whole chain of the 10,000-entry journal: every hash recomputed and
// every signature checked, reported as entries per second against the raw
// verify rate.
void BM_VerifyJournal(benchmark::State& state) {
  auto& j = journal(10000);
  const auto spki = j.key.spki_der();
  std::uint64_t entries = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto r = marlune::journal::store::verify_journal(*j.store, spki);
    if (!r) throw std::runtime_error(marlune::to_wire(r.error()));
    entries += *r;
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
                    static_cast<double>(entries ? entries : 1);
  state.counters["entries_per_s"] = 1e9 / ns;
  if (raw_verify_ns > 0)
    bench::report_ratio("journal verification rate / raw verify rate", raw_verify_ns / ns, 0.9, true);
}
// Registered after the raw rate, so the ratio uses this run's figure.
BENCHMARK(BM_VerifyJournal)->Unit(benchmark::kMillisecond);

}  // namespace
