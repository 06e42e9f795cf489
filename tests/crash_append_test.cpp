// Crash safety of the journal: a child process appends in a loop and is
// killed with SIGKILL at a random moment; the journal must reopen whole, with
// every entry whose append had returned.
#include "journal/store.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fiscal_core/canon.hpp>
#include <fiscal_core/chain.hpp>
#include <fiscal_core/sig.hpp>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fiscal_core::sig::TillKey;
using marlune::journal::store::FiscalStore;

// Each round forks a child that appends signed sales to one shared journal file and sends the seq
// of each append that returned down a pipe; the parent kills it, reopens the journal and walks it
// from the first entry. The genesis is set once before the first fork, and the reported seqs
// gather across rounds, so later rounds also recheck what earlier kills left behind.
constexpr const char* kKey = "crash-test-key";

// The child: append sales until killed, reporting each returned seq.
[[noreturn]] void append_forever(const fs::path& path, const TillKey& key, int round, int fd) {
  // Opened after the fork, so the child shares no connection with the parent, whose own store is
  // closed by then. Exit codes 2, 3 and 4 tell a failed open, append and report apart.
  auto store = FiscalStore::open(path, kKey);
  if (!store) _exit(2);
  for (int i = 0; i < 1'000'000; ++i) {
    // The round is part of the reference because `i` restarts at 0 in each child: without it,
    // round 1 would repeat references that round 0 had already journaled.
    const std::string ref = "r" + std::to_string(round) + "-" + std::to_string(i);
    auto r = store->append_signed(key, "SALE", "TICKET", ref, "2026-12-15T09:05:03Z",
                                  [&](std::uint64_t seq, std::uint64_t dn, const std::string& ts) {
                                    auto p = marlune::journal::store::envelope({.kind = "SALE",
                                                                                .doc_type = "TICKET",
                                                                                .till_id = "till-crash",
                                                                                .till_no = 1,
                                                                                .seq = seq,
                                                                                .doc_no = dn,
                                                                                .ts = ts,
                                                                                .business_date = "2026-12-15",
                                                                                .app_version = "0.2.0"});
                                    p["clientRef"] = ref;
                                    p["lines"] = nlohmann::json::array({{{"lbl", "Espresso é"}, {"pu", 150}}});
                                    return p;
                                  });
    if (!r) _exit(3);
    std::uint64_t seq = r->seq;
    // Sent only after the append returned, so a seq in the pipe is one the journal must still
    // hold. A write this small to a pipe is atomic, so the kill cannot leave half a number.
    if (::write(fd, &seq, sizeof seq) != sizeof seq) _exit(4);
  }
  _exit(0);
}

TEST(CrashSafety, JournalSurvivesSigkillDuringAppends) {
  const fs::path dir = fs::temp_directory_path() / ("marlune-crash-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const fs::path path = dir / "fiscal.db";
  const TillKey key = TillKey::generate();
  const auto spki = key.spki_der();
  const auto genesis = fiscal_core::chain::genesis("till-crash", spki);
  {
    auto s = FiscalStore::open(path, kKey);
    ASSERT_TRUE(s.has_value()) << marlune::to_wire(s.error());
    ASSERT_TRUE(s->set_genesis(genesis).has_value());
  }

  std::mt19937 rng(20261215);  // fixed seed: the same kill schedule every run
  std::vector<std::uint64_t> acked;
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      append_forever(path, key, round, fds[1]);
    }
    ::close(fds[1]);

    // Let a few appends return, then kill at a random point of the next one.
    const int wait_for = std::uniform_int_distribution<int>(1, 12)(rng);
    std::uint64_t seq = 0;
    for (int i = 0; i < wait_for; ++i) {
      // The parent has closed its write end, so a child that exits early gives end of file and
      // fails here instead of blocking the test.
      ASSERT_EQ(::read(fds[0], &seq, sizeof seq), static_cast<ssize_t>(sizeof seq));
      acked.push_back(seq);
    }
    const auto spin = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(rng));
    const auto until = std::chrono::steady_clock::now() + spin;
    while (std::chrono::steady_clock::now() < until) {
    }
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    // With the child reaped, the pipe has no writer left, so the drain below ends at end of file
    // after collecting the seqs reported during the spin.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child ended by itself: " << status;
    while (::read(fds[0], &seq, sizeof seq) == static_cast<ssize_t>(sizeof seq)) acked.push_back(seq);
    ::close(fds[0]);

    // Reopen and check the whole journal.
    auto s = FiscalStore::open(path, kKey);
    ASSERT_TRUE(s.has_value()) << marlune::to_wire(s.error());
    auto rows = s->entries_after(0, 1'000'000);
    ASSERT_TRUE(rows.has_value()) << marlune::to_wire(rows.error());
    auto prev = genesis;
    for (std::size_t i = 0; i < rows->size(); ++i) {
      const auto& r = (*rows)[i];
      // Seqs must run 1, 2, 3 without a gap; the row count can therefore stand for the last seq
      // further down.
      ASSERT_EQ(r.seq, i + 1);
      ASSERT_EQ(r.prev_hash, prev);
      ASSERT_EQ(r.hash, fiscal_core::chain::next_hash(prev, std::string_view(r.payload)));
      ASSERT_TRUE(fiscal_core::sig::verify_message(spki, r.hash, r.sig).has_value()) << r.seq;
      ASSERT_TRUE(fiscal_core::canon::is_canonical(r.payload)) << r.payload;
      auto ref = nlohmann::json::parse(r.payload)["clientRef"].get<std::string>();
      ASSERT_EQ(s->seq_for_client_ref(ref)->value_or(0), r.seq) << ref;
      prev = r.hash;
    }
    // The journal may hold more than was reported, since the kill can fall between the commit and
    // the pipe write: 15 rows with 14 as the last reported seq is fine, 14 rows with 15 reported
    // is a lost entry.
    for (auto a : acked) ASSERT_LE(a, rows->size()) << "a returned append is missing";
    auto head = s->head();
    ASSERT_TRUE(head.has_value()) << marlune::to_wire(head.error());
    EXPECT_EQ(head->seq, rows->size());
  }
  EXPECT_GE(acked.size(), static_cast<std::size_t>(kRounds));
  fs::remove_all(dir);
}

}  // namespace
