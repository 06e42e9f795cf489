// Two processes committing the same client references at the same moment:
// for every reference exactly one of them journals the document and the
// other answers that same entry as a repeat, for sales and refunds alike.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "journal/drafts.hpp"
#include "journal/refund.hpp"
#include "journal/sale.hpp"
#include "support/server_key.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kRefs = 60;

json sale_json(const std::string& ref) {
  return {{"clientRef", ref},
          {"lines", json::array({{{"productId", "p-1"},
                                  {"label", "Tea"},
                                  {"quantityMilli", 2000},
                                  {"unitPrice", 250},
                                  {"discount", {{"type", "none"}}},
                                  {"vatBp", 1800}}})},
          {"orderDiscount", {{"type", "none"}}},
          {"payments", json::array({{{"method", "CARD"}, {"amount", 500}}})},
          {"expectedTotal", 500}};
}

json refund_json(const std::string& ref, std::uint64_t seq) {
  return {{"clientRef", ref}, {"originalSeq", seq}, {"lines", json::array({{{"index", 0}, {"quantityMilli", 1000}}})},
          {"method", "CASH"}, {"reason", "broken"}, {"expectedTotal", 250}};
}

// One child: its own fiscal state and connection on the shared journal.
// Before each reference it meets its twin (one byte each way), so both
// commit it at the same moment. Writes one line per commit:
// "<kind> <k> <seq> <duplicate>" or "<kind> <k> ERR <text>".
[[noreturn]] void child(const fs::path& base, const std::string& db_key, const std::string& till_key, int to_twin,
                        int from_twin, const fs::path& out_path) {
  ::alarm(120);  // a twin that never comes ends this one instead of hanging the test
  auto t = testkit::make_state(base);
  (void)t.secrets->set("fiscal-db-key:biz", db_key);
  (void)t.secrets->set("till-key:biz", till_key);
  auto& state = *t.state;
  if (!state.status("biz")) _exit(2);  // opens the store before the race starts
  auto meet = [&] {
    char byte = 0;
    if (::write(to_twin, "x", 1) != 1 || ::read(from_twin, &byte, 1) != 1) _exit(3);
  };
  std::ofstream out(out_path);
  for (int k = 0; k < kRefs; ++k) {
    meet();  // both start the sale together, then the refund
    auto sale_draft = marlune::journal::sale::read_draft(sale_json("sale-" + std::to_string(k)));
    if (!sale_draft) _exit(4);
    auto sale = marlune::journal::fiscal_commit_sale(state, "biz", *sale_draft);
    meet();
    if (!sale) {
      out << "sale " << k << " ERR " << marlune::to_wire(sale.error()) << "\n";
      out << "refund " << k << " ERR no sale to refund\n";
      continue;
    }
    out << "sale " << k << " " << sale->seq << " " << sale->duplicate << "\n";
    // Both refund the sale as journaled; a twin whose sale failed
    // refunds nothing, and the pair check below reports it.
    auto refund_draft = marlune::journal::refund::read_draft(refund_json("refund-" + std::to_string(k), sale->seq));
    if (!refund_draft) _exit(5);
    auto note = marlune::journal::fiscal_commit_refund(state, "biz", *refund_draft);
    if (!note)
      out << "refund " << k << " ERR " << marlune::to_wire(note.error()) << "\n";
    else
      out << "refund " << k << " " << note->seq << " " << note->duplicate << "\n";
  }
  out.close();
  _exit(out ? 0 : 6);
}

TEST(ConcurrentCommit, TwoProcessesSameClientRefsOneEntryEach) {
  testkit::TempDir dir(testkit::unique_name());
  testkit::TestServer server;
  std::string db_key, till_key;
  {
    auto t = testkit::make_state(dir.path() / "fiscal");
    ASSERT_TRUE(testkit::register_till(*t.state, server, "biz"));
    db_key = t.secrets->get("fiscal-db-key:biz").value().value();
    till_key = t.secrets->get("till-key:biz").value().value();
  }
  int a_to_b[2], b_to_a[2];
  ASSERT_EQ(::pipe(a_to_b), 0);
  ASSERT_EQ(::pipe(b_to_a), 0);
  pid_t pids[2];
  for (int i = 0; i < 2; ++i) {
    pids[i] = ::fork();
    ASSERT_GE(pids[i], 0);
    if (pids[i] == 0) {
      const int to = i == 0 ? a_to_b[1] : b_to_a[1];
      const int from = i == 0 ? b_to_a[0] : a_to_b[0];
      child(dir.path() / "fiscal", db_key, till_key, to, from, dir.path() / ("child-" + std::to_string(i)));
    }
  }
  for (int fd : {a_to_b[0], a_to_b[1], b_to_a[0], b_to_a[1]}) ::close(fd);
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  // (kind, k) -> the two answers
  std::map<std::pair<std::string, int>, std::vector<std::string>> answers;
  for (int i = 0; i < 2; ++i) {
    std::ifstream in(dir.path() / ("child-" + std::to_string(i)));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string kind;
      int k = 0;
      words >> kind >> k;
      std::string rest;
      std::getline(words, rest);
      answers[{kind, k}].push_back(rest);
    }
  }
  ASSERT_EQ(answers.size(), 2u * kRefs);
  for (const auto& [key, pair] : answers) {
    SCOPED_TRACE(key.first + " " + std::to_string(key.second));
    ASSERT_EQ(pair.size(), 2u);
    for (const auto& a : pair) EXPECT_EQ(a.find("ERR"), std::string::npos) << a;
    std::istringstream a(pair[0]), b(pair[1]);
    std::uint64_t seq_a = 0, seq_b = 0;
    bool dup_a = false, dup_b = false;
    a >> seq_a >> dup_a;
    b >> seq_b >> dup_b;
    EXPECT_EQ(seq_a, seq_b);
    EXPECT_NE(dup_a, dup_b);
  }
  // One entry per reference, after the registration's.
  auto t = testkit::make_state(dir.path() / "fiscal");
  ASSERT_TRUE(t.secrets->set("fiscal-db-key:biz", db_key));
  auto status = t.state->status("biz");
  ASSERT_TRUE(status) << marlune::to_wire(status.error());
  EXPECT_EQ(status->last_seq, 1u + 2u * kRefs);
}

}  // namespace
