/*
 * Feeds raw fuzz bytes to the decoders of requests, drafts, service answers, keys, device replies
 * and SQL calls, and lists these entry points with their length limits in one table. Inputs meant
 * as JSON values share a depth check and a parser, while device replies are replayed through a
 * fake stream and clock. Results are mostly thrown away: what counts is a crash, a trap on a
 * broken round trip, or an abort when a target's own setup fails. The targets for checkpoints,
 * registration, onboarding and SQL keep static state between calls, so an outcome there can depend
 * on earlier inputs.
 */
#include "fuzz/targets.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <fiscal_core/canon.hpp>
#include <fiscal_core/sig.hpp>
#include <nlohmann/json.hpp>

#include "bridge/request.hpp"
#include "atk/answer.hpp"
#include "atk/http.hpp"
#include "journal/atk_onboard.hpp"
#include "journal/drafts.hpp"
#include "secrets/secret_store.hpp"
#include "journal/fiscal_state.hpp"
#include "journal/outbox.hpp"
#include "journal/registration.hpp"
#include "journal/sale.hpp"
#include "base/bytes.hpp"
#include "fiscal_device/fp.hpp"
#include "fiscal_device/isl.hpp"
#include "fiscal_device/zfp.hpp"
#include "sql/sql_bridge.hpp"
#include "support/server_key.hpp"

namespace marlune_fuzz {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Input = std::span<const std::uint8_t>;

// A view of the same bytes, not a copy, so it must not outlive the input.
std::string_view text(Input in) { return {reinterpret_cast<const char*>(in.data()), in.size()}; }

// The way outside JSON reaches a decoder: through the request reader's
// limits, then nlohmann's parser.
json parse(Input in) {
  // Checked before parsing, so text nested deeper than the request limit never reaches the parser
  // and comes out as a null value.
  if (!fiscal_core::canon::nesting_within(text(in), marlune::bridge::kMaxRequestDepth)) return json();
  // The false switches exceptions off: malformed text gives a discarded value, which is then
  // turned into null so that the decoders see an ordinary JSON value.
  json v = json::parse(text(in), nullptr, false);
  return v.is_discarded() ? json() : v;
}

// A folder for the targets that need files, removed at exit.
const fs::path& work_dir() {
  // Built on first use. Statics whose initializers call work_dir() finish after this one and are
  // therefore destroyed before it, so the folder goes last.
  static struct Dir {
    fs::path path;
    Dir() {
      // The process id keeps fuzzers running side by side out of each other's files; a folder left
      // by an earlier process with the same id is cleared first.
      path = fs::temp_directory_path() / ("marlune-fuzz-" + std::to_string(::getpid()));
      fs::remove_all(path);
      fs::create_directories(path);
    }
    ~Dir() { fs::remove_all(path); }
  } dir;
  return dir.path;
}

// ---------------------------------------------------------------------------

void request(Input in) { (void)marlune::bridge::read_request(text(in)); }

void canonical_json(Input in) {
  auto c = fiscal_core::canon::canonicalize_str(text(in));
  (void)fiscal_core::canon::is_canonical(text(in));
  // Input that canonicalize_str turns down is not a failure; only an accepted text has output to
  // check.
  if (c && !fiscal_core::canon::is_canonical(*c)) __builtin_trap();  // its own output must be canonical
}

void sale_draft(Input in) {
  json v = parse(in);
  auto d = marlune::journal::sale::read_draft(v);
  // Quoting needs a draft that passed the reader, so it runs on accepted input alone.
  if (d) (void)marlune::journal::sale::quote(*d);
}

void refund_draft(Input in) { (void)marlune::journal::refund::read_draft(parse(in)); }

void device_print_args(Input in) { (void)marlune::fiscal_device::fp::read_print_args(parse(in)); }

void onboard_input(Input in) {
  json v = parse(in);
  (void)marlune::journal::read_onboard_input(v);
  (void)marlune::journal::registration::read_server_key(v);
  (void)marlune::journal::registration::read_pending(text(in));
}

void service_answer(Input in) {
  (void)marlune::atk::error_text(text(in));
  json v = parse(in);
  (void)marlune::atk::number_text(v);
  // Besides the whole value, each member of a top-level object is tried, since number_text itself
  // does not look inside objects.
  if (v.is_object())
    for (auto& [k, m] : v.items()) (void)marlune::atk::number_text(m);
}

void base64(Input in) {
  auto d = marlune::base::base64_decode(text(in));
  // Traps unless the decoder accepts exactly the spelling the encoder writes. In padded base64,
  // "QQ==" is the byte 0x41 and encodes back to itself; were "QR==" accepted for the same byte, it
  // would come back as "QQ==" and trap here.
  if (d && marlune::base::base64_encode(std::span<const std::uint8_t>(*d)) != text(in)) __builtin_trap();
}

void pkcs8_spki(Input in) {
  (void)fiscal_core::sig::TillKey::from_pkcs8_der(in);
  // Message and signature stay fixed, so the public key bytes are the one thing that varies in the
  // verification.
  static const std::uint8_t msg[] = {'m'};
  static const std::vector<std::uint8_t> sig(64, 1);
  (void)fiscal_core::sig::verify_message(in, msg, sig);
}

// A device that answers with the input's bytes, then stays silent; the
// clock moves only when the protocol waits.
class ReplayClock final : public marlune::fiscal_device::Clock {
 public:
  time_point now() override { return now_; }
  void sleep_for(duration d) override { now_ += d; }
  void advance(duration d) { now_ += d; }

 private:
  time_point now_{};
};

class ReplayStream final : public ReadWrite {
 public:
  ReplayStream(Input in, ReplayClock& clock) : in_(in), clock_(clock) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    // The read count goes up only while bytes are left. After 4096 such reads the stream times out
    // for good, which also ends a caller that keeps reading without consuming anything.
    if (in_.empty() || ++reads_ > 4096) {
      // Time has to pass on a timeout: a caller that loops until a deadline on this clock would
      // otherwise never reach it.
      clock_.advance(std::chrono::seconds(1));
      return std::unexpected(IoError{IoErrorKind::timed_out, "Operation timed out"});
    }
    // A long reply is handed out in pieces: ten bytes read through a four-byte buffer arrive as 4,
    // 4 and 2.
    const std::size_t n = std::min(buf.size(), in_.size());
    std::copy_n(in_.begin(), n, buf.begin());
    in_ = in_.subspan(n);
    return n;
  }
  // Claims the whole request was sent and drops it, so the replayed reply does not depend on what
  // the protocol wrote.
  IoResult<std::size_t> write(std::span<const std::uint8_t> buf) override { return buf.size(); }
  IoResult<void> flush() override { return {}; }

 private:
  Input in_;
  ReplayClock& clock_;
  std::size_t reads_ = 0;
};

void zfp_reply(Input in) {
  // Clock and stream are new for each input, so a reply's result does not hang on the inputs
  // before it.
  ReplayClock clock;
  ReplayStream s(in, clock);
  marlune::fiscal_device::zfp::Zfp zfp(s, clock);
  (void)zfp.command(0x20, std::string_view());
}

void isl_reply(Input in) {
  ReplayClock clock;
  ReplayStream s(in, clock);
  marlune::fiscal_device::isl::Isl isl(s, clock);
  (void)isl.command(0x4A, std::string_view());
}

void fp_reply(Input in) {
  ReplayClock clock;
  ReplayStream s(in, clock);
  // Starts from the same value on every run, which keeps a failing input reproducible by itself.
  std::uint8_t seq = 0x20;
  (void)marlune::fiscal_device::fp::exchange_datecs(s, seq, 74, {}, 2, clock);
}

// A registered till whose journal takes the signed texts of the back end.
struct Till {
  testkit::TestServer server;
  testkit::TestState made;
  Till() : made(testkit::make_state(work_dir() / "till")) {
    if (!testkit::register_till(*made.state, server, "biz", "till-1", 7)) std::abort();
  }
};

void checkpoint(Input in) {
  // Registered once and kept, because registration is too much setup to repeat per input; the
  // journal state carries over from one input to the next.
  static Till till;
  // Signed as the back end signs, so that the reader behind the signature
  // check sees the bytes.
  (void)marlune::journal::fiscal_apply_checkpoint(*till.made.state, "biz", text(in), till.server.sign(text(in)));
}

void registration_answer(Input in) {
  static testkit::TestServer server;
  static testkit::TestState made = testkit::make_state(work_dir() / "reg");
  // Completing a registration needs a prepared proposal, so one must exist before the first answer
  // is tried.
  static bool prepared = marlune::journal::fiscal_prepare_registration(*made.state, "biz").has_value();
  // Also catches a failed preparation from the restart below, one call later, because that result
  // is stored in the same static.
  if (!prepared) std::abort();
  auto done = marlune::journal::fiscal_complete_registration(*made.state, "biz", text(in), server.sign(text(in)),
                                                             server.server_key());
  if (done) {  // a valid answer: start over with a new proposal
    static int round = 0;
    // Each round gets a folder of its own, "reg-1", "reg-2" and so on, so the new state finds no
    // files of the registered one. The old folders stay until the work folder is removed.
    made = testkit::make_state(work_dir() / ("reg-" + std::to_string(++round)));
    prepared = marlune::journal::fiscal_prepare_registration(*made.state, "biz").has_value();
  }
}

// The service's two onboarding answers, split at the first NUL byte.
class AnswerTransport final : public marlune::atk::http::Transport {
 public:
  std::vector<std::string> answers;
  std::size_t next = 0;
  // Ignores the address and the body and gives the answers strictly in order, each with status
  // 200. Once they are used up, a further request fails as if the network were down.
  marlune::Result<marlune::atk::http::Response> post_json(std::string_view, const json&) override {
    if (next >= answers.size()) return std::unexpected(std::string("offline"));
    return marlune::atk::http::Response{answers[next++], 200};
  }
};

void onboarding_answers(Input in) {
  static testkit::TestServer server;
  static AnswerTransport* transport = nullptr;
  static std::unique_ptr<marlune::journal::FiscalState> state = [] {
    auto t = std::make_unique<AnswerTransport>();
    // Taken before the transport is moved into the state. The state is static and never replaced,
    // so this pointer is kept for loading new answers on every call.
    transport = t.get();
    auto s = std::make_unique<marlune::journal::FiscalState>(
        work_dir() / "onboard", "0.2.0", std::make_unique<marlune::secrets::MemoryStore>(), std::move(t));
    s->set_atk_endpoints_for_tests({"https://prod.test", "https://test.test"});
    if (!testkit::register_till(*s, server, "biz", "till-1", 7)) std::abort();
    return s;
  }();
  const std::string_view t = text(in);
  // With no NUL byte the whole input is the first answer and the second is empty; "ab", NUL, "cd"
  // gives "ab" and "cd".
  const auto cut = t.find('\0');
  transport->answers = {std::string(t.substr(0, cut)),
                        cut == std::string_view::npos ? std::string() : std::string(t.substr(cut + 1))};
  // Rewinds the transport, since the previous input may have used up one or both answers.
  transport->next = 0;
  // Fixed valid settings, read once: the fuzzed part is the service's answers, not the form.
  static const auto input = marlune::journal::read_onboard_input(json{{"env", "TEST"},
                                                                      {"businessId", 810000001},
                                                                      {"branchId", 12},
                                                                      {"posId", 3},
                                                                      {"applicationId", 1},
                                                                      {"fiscalizationNo", "F-1"},
                                                                      {"location", "Prishtina"}});
  if (!input) std::abort();
  (void)state->atk_onboard("biz", *input);
}

// The page's SQL: the first line is the statement list, the rest its values.
void sql_statements(Input in) {
  static std::uint64_t runs = 0;
  // Left alive at exit on purpose: OpenSSL's exit clean-up, registered when
  // the first keyed connection opens, runs before this static would be
  // destroyed, and closing the connection after it crashes.
  static marlune::sql::SqlBridge* bridge = nullptr;
  static std::string alias;
  const fs::path file = work_dir() / "marlune_sales.db";
  // The count includes inputs that the filter below skips, as it goes up before the filter runs.
  if (!bridge || ++runs % 20000 == 0) {  // a fresh file now and then, so it stays small
    // The bridge goes before its files are removed, so that they are not deleted under its open
    // connections.
    delete bridge;
    bridge = nullptr;
    fs::remove(file);
    // SQLite keeps its write-ahead log and shared memory beside the database; left behind, they
    // would belong to a database that no longer exists.
    fs::remove(fs::path(file.string() + "-wal"));
    fs::remove(fs::path(file.string() + "-shm"));
    std::ofstream(file).close();
    bridge = new marlune::sql::SqlBridge([file]() -> marlune::Result<fs::path> { return file; }, 1);
    // A raw key: a passphrase would be stretched for every connection, and
    // under the sanitizers that stretching is most of the run.
    const std::string key = "x'" + std::string(64, 'a') + "'";
    auto a = bridge->call("load", {{"db", "sqlite:" + key + ":" + file.string()}, {"extensions", json::array()}});
    if (!a) std::abort();
    // Later calls name the database by the alias that load returned, not by its path.
    alias = a->get<std::string>();
    (void)bridge->call("execute", {{"dbAlias", alias},
                                   {"query",
                                    "CREATE TABLE t(a, b TEXT, c INTEGER PRIMARY KEY); "
                                    "INSERT INTO t(a, b) VALUES (1, 'x'), (2.5, NULL)"},
                                   {"values", json::array()}});
  }
  std::string_view t = text(in);
  // Statements that only burn time or memory tell us nothing about the bridge.
  std::string lower(t);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A plain substring search over the whole input, values included, so even a harmless text
  // containing "joined" is skipped.
  for (const char* heavy :
       {"recursive", "blob", "printf", "format", "replace", "repeat", "join", "from t,", "from t ,", "sqlite_"})
    if (lower.find(heavy) != std::string::npos) return;
  const auto nl = t.find('\n');
  const std::string query(t.substr(0, nl));
  // Without a newline the values are an empty array; with a newline and nothing after it they are
  // null, because parse gets empty text.
  json values = nl == std::string_view::npos ? json::array() : parse(in.subspan(nl + 1));
  // The same text goes down both roads. What execute changes here stays in the file for later
  // inputs until the next fresh one.
  for (const char* cmd : {"select", "execute"})
    (void)bridge->call(cmd, {{"dbAlias", alias}, {"query", query}, {"values", values}});
  // A transaction opens a connection of its own: one input in 64 takes that road.
  if (in.size() % 64 != 0) return;
  auto tx = bridge->call("begin_transaction", {{"dbAlias", alias}});
  // Rolled back whether or not the statement succeeded, so that no transaction is left open to
  // block the next input.
  if (tx) {
    (void)bridge->call("execute", {{"dbAlias", alias}, {"query", query}, {"values", values}, {"txId", *tx}});
    (void)bridge->call("rollback_transaction", {{"txId", *tx}});
  }
}

}  // namespace

const std::vector<Target>& targets() {
  // Static, so the reference stays valid for callers through the run.
  static const std::vector<Target> all = {
      {"request", request, 4096},
      {"canonical_json", canonical_json, 4096},
      {"sale_draft", sale_draft, 4096},
      {"refund_draft", refund_draft, 4096},
      {"device_print_args", device_print_args, 4096},
      {"onboard_input", onboard_input, 2048},
      {"service_answer", service_answer, 2048},
      {"base64", base64, 1024},
      {"pkcs8_spki", pkcs8_spki, 1024},
      {"zfp_reply", zfp_reply, 512},
      {"isl_reply", isl_reply, 512},
      {"fp_reply", fp_reply, 512},
      {"checkpoint", checkpoint, 1024},
      {"registration_answer", registration_answer, 2048},
      {"onboarding_answers", onboarding_answers, 4096},
      {"sql_statements", sql_statements, 1024},
  };
  return all;
}

}  // namespace marlune_fuzz
