// A counter sale as the till runs it: the quote of a 10-line draft and its
// commit through the command path (keys, lock, checks, signed append, receipt
// rebuilt from the stored text), against a bare single-row INSERT + COMMIT of
// the same size in the same kind of database, measured in the same run. The
// commit benchmark reports the ratio as x_bare_insert.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include <fiscal_core/chain.hpp>
#include <fiscal_core/sig.hpp>

#include "fiscal/atk/http.hpp"
#include "fiscal/keystore.hpp"
#include "fiscal/mod.hpp"
#include "fiscal/sale.hpp"
#include "fiscal/store.hpp"
#include "fiscal/util.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kBusiness = "bench";

struct SaleBench {
    fs::path dir = fs::temp_directory_path() / ("marlune-sale-bench-" + std::to_string(::getpid()));
    std::unique_ptr<fiscal::FiscalState> state;
    std::unique_ptr<fiscal::store::FiscalStore> bare;  // baseline database
    json draft;
    std::uint64_t refs = 0;
    double bare_ns = 0;

    SaleBench() {
        fs::remove_all(dir);
        auto secrets = std::make_unique<fiscal::keystore::MemoryStore>();
        const auto key = fiscal_core::sig::TillKey::generate();
        const std::string db_key = fiscal::util::random_hex();
        check(secrets->set(std::string("fiscal-db-key:") + kBusiness, db_key));
        check(secrets->set(std::string("till-key:") + kBusiness, fiscal::util::base64_encode(key.to_pkcs8_der().value())));
        auto transport = fiscal::atk::http::HttpTransport::create();
        if (!transport) throw std::runtime_error(transport.error());
        state = std::make_unique<fiscal::FiscalState>(dir / "fiscal", "0.2.0", std::move(secrets), std::move(*transport));
        {
            auto store = fiscal::store::FiscalStore::open(state->db_path(kBusiness).value(), db_key);
            if (!store) throw std::runtime_error(store.error());
            check(store->set_meta("tillId", "till-bench"));
            check(store->set_meta("tillNumber", "2"));
            check(store->set_genesis(fiscal_core::chain::genesis("till-bench", key.spki_der())));
        }
        auto b = fiscal::store::FiscalStore::open(dir / "bare" / "fiscal.db", db_key);
        if (!b) throw std::runtime_error(b.error());
        bare = std::make_unique<fiscal::store::FiscalStore>(std::move(*b));
        check(fiscal::store::sql::exec(bare->handle(), "CREATE TABLE bare(id INTEGER PRIMARY KEY, payload TEXT)"));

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
        bare.reset();
        state.reset();
        fs::remove_all(dir);
    }

    template <class E>
    static void check(const E& r) {
        if (!r) throw std::runtime_error(r.error());
    }
};

SaleBench& bench() {
    static SaleBench b;
    return b;
}

void BM_SaleBareInsertCommit(benchmark::State& st) {
    auto& b = bench();
    // About the size of the stored payload of the benchmark's sale.
    const std::string text(2400, 'x');
    std::uint64_t n = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : st) {
        auto begin = fiscal::store::sql::exec(b.bare->handle(), "BEGIN IMMEDIATE");
        auto s = fiscal::store::sql::Statement::prepare(b.bare->handle(), "INSERT INTO bare(payload) VALUES (?1)");
        auto bound = s->bind_text(1, text);
        auto run = s->run();
        auto commit = fiscal::store::sql::exec(b.bare->handle(), "COMMIT");
        if (!begin || !bound || !run || !commit) st.SkipWithError("bare insert failed");
        ++n;
    }
    const auto t1 = std::chrono::steady_clock::now();
    if (n) b.bare_ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(n);
}
BENCHMARK(BM_SaleBareInsertCommit)->Unit(benchmark::kMicrosecond);

void BM_QuoteAndCommit10Lines(benchmark::State& st) {
    auto& b = bench();
    std::uint64_t n = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : st) {
        json d = b.draft;
        d["clientRef"] = "bench-" + std::to_string(++b.refs);
        auto draft = fiscal::sale::read_draft(d);
        if (!draft) st.SkipWithError(draft.error().c_str());
        auto q = fiscal::sale::quote(*draft);
        if (!q) st.SkipWithError(q.error().c_str());
        auto r = fiscal::fiscal_commit_sale(*b.state, kBusiness, *draft);
        if (!r) st.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r->to_json());
        ++n;
    }
    const auto t1 = std::chrono::steady_clock::now();
    const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(n ? n : 1);
    if (b.bare_ns > 0) st.counters["x_bare_insert"] = ns / b.bare_ns;
}
// Registered after the bare insert, so the ratio uses this run's baseline.
BENCHMARK(BM_QuoteAndCommit10Lines)->Unit(benchmark::kMicrosecond);

}  // namespace
