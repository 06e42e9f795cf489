// The till's whole fiscal road through the real marlune-invoke process: a
// registration signed by a test server key, quote, sale, replay, refund,
// receipts, duplicate, totals, outbox and checkpoint.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fiscal_core/canon.hpp>
#include <fiscal_core/chain.hpp>
#include <fiscal_core/sig.hpp>

#include "atk/coupon.hpp"
#include "secrets/secret_store.hpp"
#include "journal/store.hpp"
#include "base/bytes.hpp"

// Spawns the tool, writes one JSON request per line to its standard input and compares the JSON
// lines it answers. `Invoke` owns the process and counts the lines sent, so an answer can be
// matched to its request, and the fixture gives each test its own data directory. The tests also
// play the server: they generate its key, sign with it and hand the tool the public half. The
// calls depend on their order, because the expected seqs and counts follow from the entries
// journaled before.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The tool as a child process, spoken to one line at a time.
class Invoke {
 public:
  // `os_secrets`: the desktop's secret store on the session bus this test
  // runs on, instead of the tool's own memory.
  explicit Invoke(const fs::path& xdg, bool os_secrets = false) {
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. If the tool inherited `in[1]`,
    // it would hold its own input open and never see end of file. The copies made by dup2 onto 0
    // and 1 do not carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const std::string tool = std::string(MARLUNE_BINARY_DIR) + "/src/marlune-invoke";
    // The environment is built from nothing, and both data locations point into the test's
    // directory, so the tool does not pick up the user's own settings through inherited variables.
    std::vector<std::string> env_text{"XDG_DATA_HOME=" + xdg.string(), "HOME=" + xdg.string()};
    if (os_secrets)
      for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
        if (const char* v = std::getenv(name)) env_text.push_back(std::string(name) + "=" + v);
    std::vector<char*> env;
    // These pointers lead into the strings of `env_text`, which must not grow or go away before
    // the spawn.
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string flag = os_secrets ? "--secrets=os" : "--secrets=memory";
    char* argv[] = {const_cast<char*>(tool.c_str()), flag.data(), nullptr};
    if (posix_spawn(&pid_, tool.c_str(), &fa, nullptr, argv, env.data()) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    // From here the streams own the descriptors, and fclose closes them.
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~Invoke() {
    // Input is closed before the wait, because its end is what lets the tool exit; waiting first
    // could block forever. After `finish()`, `to_` is null and `pid_` is -1, so neither step is
    // repeated.
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  void send(const std::string& line) {
    // Counts each line sent, blank or malformed ones too, to stay in step with the tool's own
    // numbering from 1.
    ++sent_;
    std::fputs(line.c_str(), to_);
    std::fputc('\n', to_);
    // Without the flush the request could stay in the stdio buffer while `read()` waits for its
    // answer.
    std::fflush(to_);
  }
  json read() {
    std::string text;
    // End of file ends the loop like a newline does, so a tool that has died shows up as a parse
    // exception rather than a hang.
    for (int c; (c = std::fgetc(from_)) != EOF && c != '\n';) text.push_back(static_cast<char>(c));
    return json::parse(text);
  }
  // A synchronous request: its answer is the next line.
  json call(const std::string& cmd, const json& args) {
    send(json{{"cmd", cmd}, {"args", args}}.dump());
    json answer = read();
    // An answer without a line number counts as 0, which cannot match, as `sent_` is at least 1
    // here.
    EXPECT_EQ(answer.value("line", 0u), sent_) << answer;
    return answer;
  }
  json ok(const std::string& cmd, const json& args) {
    json a = call(cmd, args);
    EXPECT_TRUE(a.contains("ok")) << cmd << ": " << a;
    // On an error answer the expectation is recorded and null is returned, so the test goes on to
    // the checks that follow.
    return a.value("ok", json());
  }
  // Closes standard input and waits for the exit status.
  int finish() {
    std::fclose(to_);
    to_ = nullptr;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Keeps the destructor from waiting for a process that has already been reaped.
    pid_ = -1;
    // -1 stands for a tool ended by a signal, which no exit status can be mistaken for.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::size_t sent() const { return sent_; }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  std::size_t sent_ = 0;
};

// r then s, 32 bytes each, from a DER ECDSA signature.
std::vector<std::uint8_t> raw_signature(const std::vector<std::uint8_t>& der) {
  std::vector<std::uint8_t> out;
  // `i` stands on the tag of an INTEGER, with its length at `i + 1` and its bytes from `i + 2`. If
  // r takes 33 bytes, `i` moves from 2 to 37, where s begins.
  std::size_t i = 2;  // SEQUENCE, length (always short form for P-256)
  for (int n = 0; n < 2; ++n) {
    std::size_t len = der.at(i + 1);
    // DER integers are signed and of minimal length, so a value with its top bit set has a leading
    // zero (33 bytes) and a small one may be short. The zero is dropped, and a 31-byte value gets
    // one zero in front, which makes the result 64 bytes.
    std::vector<std::uint8_t> v(der.begin() + static_cast<long>(i + 2), der.begin() + static_cast<long>(i + 2 + len));
    while (v.size() > 32 && v.front() == 0) v.erase(v.begin());
    out.insert(out.end(), 32 - v.size(), 0);
    out.insert(out.end(), v.begin(), v.end());
    i += 2 + len;
  }
  return out;
}

std::string sign_b64(const fiscal_core::sig::TillKey& key, const std::string& text) {
  // The key signs in DER form; the signature is sent as the base64 of the raw r and s pair, so it
  // is converted first.
  auto der = key.sign_message_der(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return marlune::base::base64_encode(std::span<const std::uint8_t>(raw_signature(der)));
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test name keep tests that run at the same time out of each other's
    // data.
    xdg_ = fs::temp_directory_path() / ("marlune-e2e-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(xdg_);
    fs::create_directories(xdg_);
  }
  void TearDown() override { fs::remove_all(xdg_); }
  fs::path xdg_;
};

TEST_F(EndToEnd, ToolAnswersEveryLineWithItsNumber) {
  Invoke tool(xdg_);
  tool.send("not json");
  json bad = tool.read();
  EXPECT_EQ(bad["line"], 1);
  EXPECT_TRUE(bad.contains("err"));
  tool.send("");  // skipped, but counted
  // The trailing space is deliberate: the name is matched exactly and echoed as sent, hence the
  // two spaces in the expected error. The number is 3 because the malformed and the blank line
  // took 1 and 2.
  json unknown = tool.call("fiscal_status ", json{{"adminId", "a"}});
  EXPECT_EQ(unknown["line"], 3);
  EXPECT_EQ(unknown["err"], "Command fiscal_status  not found");
  // A task answers with its own line number, whenever it ends.
  tool.send(R"({"cmd":"fiscal_detect","args":{"transport":"tcp","port":65536}})");
  json task = tool.read();
  EXPECT_EQ(task["line"], 4);
  // 65536 is one more than a u16 can hold, so the request fails on its arguments.
  EXPECT_EQ(task["err"],
            "invalid args `port` for command `fiscal_detect`: invalid value: integer `65536`, expected u16");
  EXPECT_EQ(tool.finish(), 0);
  EXPECT_TRUE(fs::exists(xdg_ / "com.marlune-sales" / "logs"));
}

std::vector<std::uint8_t> unb64(const std::string& text) { return marlune::base::base64_decode(text).value(); }

std::string hex(std::span<const std::uint8_t> bytes) { return marlune::base::to_hex(bytes); }

TEST_F(EndToEnd, RegisterSellRefundAndUpload) {
  const std::string biz = "biz-7";
  const auto server = fiscal_core::sig::TillKey::generate();
  const auto server_spki = server.spki_der();
  Invoke tool(xdg_);

  EXPECT_EQ(tool.ok("fiscal_status", {{"adminId", biz}})["registered"], false);

  // Registration: the proposal, the server's signed answer, completion.
  json proposal = tool.ok("fiscal_prepare_registration", {{"adminId", biz}});
  ASSERT_TRUE(proposal.is_object());
  // Asking again before completion must give the same key and install id; otherwise a registration
  // signed for the first proposal would no longer fit the till.
  EXPECT_EQ(tool.ok("fiscal_prepare_registration", {{"adminId", biz}}), proposal);
  const auto till_spki = unb64(proposal["spki"]);
  const std::string till_id = "till-e2e";
  // The key hash and the genesis are worked out here from the till's public key, so the tool's own
  // values are checked against an independent calculation. Both must come from the same `till_id`
  // and `till_spki`.
  json reg{{"tillId", till_id},
           {"tillNumber", 7},
           {"adminID", biz},
           {"installId", proposal["installId"]},
           {"spkiSha256", hex(fiscal_core::chain::sha256(std::span<const std::uint8_t>(till_spki)))},
           {"genesis", hex(fiscal_core::chain::genesis(till_id, till_spki))},
           {"plan", "test"}};
  // The signature covers exact bytes, so this one string is both signed and sent; serializing
  // `reg` a second time could give other text.
  const std::string reg_text = fiscal_core::canon::canonicalize(reg).value();
  const json server_key{{"kid", "srv-1"},
                        {"spki", marlune::base::base64_encode(std::span<const std::uint8_t>(server_spki))}};
  json status = tool.ok("fiscal_complete_registration", {{"adminId", biz},
                                                         {"registration", reg_text},
                                                         {"regSig", sign_b64(server, reg_text)},
                                                         {"serverKey", server_key}});
  // The registration is itself journal entry 1, and nothing has been acknowledged yet, which
  // leaves one entry pending.
  EXPECT_EQ(status, (json{{"registered", true},
                          {"tillId", till_id},
                          {"tillNumber", 7},
                          {"lastSeq", 1},
                          {"ackedSeq", 0},
                          {"pending", 1}}));

  // Quote, then the sale itself: 2 x 2.50 at 18 %, paid in cash.
  const json line{{"productId", "p-1"},
                  {"label", "Espresso"},
                  {"quantityMilli", 2000},
                  {"unitPrice", 250},
                  {"discount", {{"type", "none"}}},
                  {"vatBp", 1800}};
  // A quote needs neither payments nor the right total, so both are filled in afterwards from its
  // answer: 2000 thousandths at 250 make 500.
  json draft{{"clientRef", "sale-1"},
             {"lines", {line}},
             {"orderDiscount", {{"type", "none"}}},
             {"payments", json::array()},
             {"expectedTotal", 0}};
  json quote = tool.ok("fiscal_quote", {{"draft", draft}});
  EXPECT_EQ(quote["ttc"], 500);
  draft["payments"] = {{{"method", "CASH"}, {"amount", 500}}};
  draft["expectedTotal"] = 500;
  json sale = tool.ok("fiscal_commit_sale", {{"adminId", biz}, {"draft", draft}});
  EXPECT_EQ(sale["seq"], 2);
  // Till number 7 padded to two digits, then the ticket's own count in six. That count is 1
  // although the entry is seq 2, because the registration takes a seq but no ticket number.
  EXPECT_EQ(sale["ticketNo"], "07-000001");
  EXPECT_EQ(sale["quote"], quote);
  EXPECT_EQ(sale["duplicate"], false);
  // This till was never onboarded for coupons, so the sale carries none.
  EXPECT_TRUE(sale["atk"].is_null());
  // The same draft again is the same receipt, replayed.
  json replay = tool.ok("fiscal_commit_sale", {{"adminId", biz}, {"draft", draft}});
  // The repeated client reference returns the stored entry and adds none, which is why the refund
  // below gets seq 3.
  EXPECT_EQ(replay["seq"], 2);
  EXPECT_EQ(replay["hash"], sale["hash"]);
  EXPECT_EQ(replay["duplicate"], true);

  // Refund one of the two.
  json refundable = tool.ok("fiscal_refundable", {{"adminId", biz}, {"seq", 2}});
  ASSERT_EQ(refundable.size(), 1u);
  EXPECT_EQ(refundable[0]["quantityMilli"], 2000);
  // Half of the line's 2000 is refunded, so the expected total is 1000 thousandths at 250, which
  // is 250.
  json refund_draft{
      {"clientRef", "refund-1"}, {"originalSeq", 2},  {"lines", {{{"index", 0}, {"quantityMilli", 1000}}}},
      {"method", "CASH"},        {"reason", "spilt"}, {"expectedTotal", 250}};
  json note = tool.ok("fiscal_commit_refund", {{"adminId", biz}, {"draft", refund_draft}});
  EXPECT_EQ(note["seq"], 3);
  EXPECT_EQ(note["total"], 250);
  EXPECT_EQ(note["originalSeq"], 2);

  // Receipts, a duplicate, totals.
  json list = tool.ok("fiscal_list_receipts", {{"adminId", biz}, {"limit", 10}});
  // The refund is journaled by now but is not listed, so the sale stands alone.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["seq"], 2);
  json detail = tool.ok("fiscal_get_receipt", {{"adminId", biz}, {"seq", 2}});
  EXPECT_EQ(detail["ticketNo"], "07-000001");
  EXPECT_EQ(detail["total"], 500);
  // Recording a duplicate adds a journal entry of its own, seq 4, besides raising the receipt's
  // count.
  json dup = tool.ok("fiscal_record_duplicate", {{"adminId", biz}, {"seq", 2}});
  EXPECT_EQ(dup["duplicateNo"], 1);
  EXPECT_EQ(tool.ok("fiscal_get_receipt", {{"adminId", biz}, {"seq", 2}})["duplicates"], 1);
  // A start this early takes in the whole journal: 500 sold less 250 refunded leaves 250, and the
  // replay does not count as a second sale.
  json totals = tool.ok("fiscal_totals", {{"adminId", biz}, {"fromTs", "2000-01-01T00:00:00Z"}});
  EXPECT_EQ(totals["sales"], 1);
  EXPECT_EQ(totals["refunds"], 1);
  EXPECT_EQ(totals["netTotal"], 250);

  // Outbox and the server's checkpoint.
  json outbox = tool.ok("fiscal_outbox_next", {{"adminId", biz}, {"limit", 25}});
  EXPECT_EQ(outbox["tillId"], till_id);
  // Registration, sale, refund and duplicate; the replayed sale left no entry.
  ASSERT_EQ(outbox["entries"].size(), 4u);
  // The first entry links to the genesis this test calculated, which ties the uploaded chain to
  // the registered key.
  EXPECT_EQ(outbox["entries"][0]["prevHash"], reg["genesis"]);
  const json head = outbox["entries"][3];
  // The checkpoint names the newest entry by seq and hash. As with the registration, the signed
  // text is the very string that is sent.
  const std::string checkpoint = json{{"tid", till_id}, {"seq", head["seq"]}, {"h", head["hash"]}}.dump();
  // The answer is the seq acknowledged up to, so the outbox is empty afterwards and nothing stays
  // pending.
  EXPECT_EQ(tool.ok("fiscal_apply_checkpoint",
                    {{"adminId", biz}, {"checkpoint", checkpoint}, {"checkpointSig", sign_b64(server, checkpoint)}}),
            4);
  EXPECT_EQ(tool.ok("fiscal_outbox_next", {{"adminId", biz}, {"limit", 25}})["entries"], json::array());
  status = tool.ok("fiscal_status", {{"adminId", biz}});
  EXPECT_EQ(status["lastSeq"], 4);
  EXPECT_EQ(status["ackedSeq"], 4);
  EXPECT_EQ(status["pending"], 0);
  EXPECT_EQ(tool.finish(), 0);
}

// Registers `biz` as till 7 with answers signed by `server`.
void register_till(Invoke& tool, const std::string& biz, const fiscal_core::sig::TillKey& server) {
  json proposal = tool.ok("fiscal_prepare_registration", {{"adminId", biz}});
  const auto till_spki = unb64(proposal["spki"]);
  // The till id appears in `tillId` and goes into the genesis; the two must stay the same if it is
  // changed.
  json reg{{"tillId", "till-atk"},
           {"tillNumber", 7},
           {"adminID", biz},
           {"installId", proposal["installId"]},
           {"spkiSha256", hex(fiscal_core::chain::sha256(std::span<const std::uint8_t>(till_spki)))},
           {"genesis", hex(fiscal_core::chain::genesis("till-atk", till_spki))}};
  const std::string reg_text = fiscal_core::canon::canonicalize(reg).value();
  const auto spki = server.spki_der();
  const json server_key{{"kid", "srv-1"}, {"spki", marlune::base::base64_encode(std::span<const std::uint8_t>(spki))}};
  json status = tool.ok("fiscal_complete_registration", {{"adminId", biz},
                                                         {"registration", reg_text},
                                                         {"regSig", sign_b64(server, reg_text)},
                                                         {"serverKey", server_key}});
  EXPECT_EQ(status["registered"], true);
}

// An onboarded till: the client key and settings are written as onboarding
// writes them, into the real secret store and the till's own database.
TEST_F(EndToEnd, OnboardedTillCouponsThroughTheKeyring) {
  if (!std::getenv("MARLUNE_TEST_KEYRING")) GTEST_SKIP() << "needs the test keyring (tests/with-keyring.sh)";
  // The keyring outlives the test's directory, so the process id keeps this run's secrets apart
  // from those of other runs.
  const std::string biz = "biz-atk-" + std::to_string(::getpid());
  // With the desktop's store, the tool and this process see the same secrets; a memory store would
  // hide the key written below from the tool.
  Invoke tool(xdg_, true);
  register_till(tool, biz, fiscal_core::sig::TillKey::generate());
  EXPECT_EQ(tool.ok("fiscal_atk_status", {{"adminId", biz}}),
            json::parse(R"({"onboarded":false,"sefId":null,"pending":0,"rejected":0,"lastError":null})"));

  marlune::secrets::OsKeystore secrets;
  const auto client_key = fiscal_core::sig::TillKey::generate().to_pkcs8_der().value();
  ASSERT_TRUE(secrets.set("atk-key:" + biz, marlune::base::base64_encode(std::span<const std::uint8_t>(client_key))));
  {
    // The tool stored this key while registering, so registration has to come first. Both the
    // lookup and the presence of a value are checked before the double dereference. The block
    // closes this second connection before the tool is asked to sell.
    auto db_key = secrets.get("fiscal-db-key:" + biz);
    ASSERT_TRUE(db_key && *db_key);
    auto store = marlune::journal::store::FiscalStore::open(
        xdg_ / "com.marlune-sales" / "marlune_sales" / "fiscal" / biz / "fiscal.db", **db_key);
    ASSERT_TRUE(store) << marlune::to_wire(store.error());
    // These values come back in later checks: branch 12, business 810000001 and position 3 form
    // the `sefId` "12-810000001-3".
    const marlune::atk::coupon::Config config{.env = "TEST",
                                              .business_id = 810000001,
                                              .branch_id = 12,
                                              .pos_id = 3,
                                              .application_id = 4,
                                              .business_name = "Shop",
                                              .location = "Prishtina",
                                              .zero_group = "C",
                                              .unit = "EA",
                                              .item_type = "G"};
    ASSERT_TRUE(store->set_meta("atk.config", marlune::atk::coupon::config_text(config)));
  }

  const json line{{"productId", "p-1"},
                  {"label", "Espresso"},
                  {"quantityMilli", 2000},
                  {"unitPrice", 250},
                  {"discount", {{"type", "none"}}},
                  {"vatBp", 1800}};
  json draft{{"clientRef", "sale-1"},
             {"lines", {line}},
             {"orderDiscount", {{"type", "none"}}},
             {"payments", {{{"method", "CASH"}, {"amount", 500}}}},
             {"expectedTotal", 500}};
  json sale = tool.ok("fiscal_commit_sale", {{"adminId", biz}, {"draft", draft}});
  const json atk = sale["atk"];
  ASSERT_TRUE(atk.is_object()) << sale;
  // The id is larger than 32 bits can hold, so this also shows that it passes through the JSON
  // unshortened.
  EXPECT_EQ(atk["couponId"], 70'000'000'001u);
  EXPECT_EQ(atk["status"], "PENDING");
  EXPECT_EQ(atk["offline"], true);
  EXPECT_EQ(atk["verificationNo"].get<std::string>().size(), 16u);
  EXPECT_EQ(atk["sefId"], "12-810000001-3");
  // Comparing the whole object shows that a replay, and the lookup by seq below, return the stored
  // coupon with its verification number instead of making a new one.
  EXPECT_EQ(tool.ok("fiscal_commit_sale", {{"adminId", biz}, {"draft", draft}})["atk"], atk);
  EXPECT_EQ(tool.ok("fiscal_atk_coupon", {{"adminId", biz}, {"seq", sale["seq"]}}), atk);

  // A cancellation is sent as a refund draft with `cancel` set, and here it covers the full
  // quantity of 2000 and the full 500.
  json cancel{
      {"clientRef", "cancel-1"}, {"originalSeq", sale["seq"]}, {"lines", {{{"index", 0}, {"quantityMilli", 2000}}}},
      {"method", "CASH"},        {"reason", "wrong order"},    {"expectedTotal", 500},
      {"cancel", true}};
  json note = tool.ok("fiscal_commit_refund", {{"adminId", biz}, {"draft", cancel}});
  EXPECT_EQ(note["atk"]["kind"], "CANCEL");
  // The cancelling coupon must point back to the coupon of the sale it undoes.
  EXPECT_EQ(note["atk"]["reference"]["couponId"], 70'000'000'001u);

  json status = tool.ok("fiscal_atk_update_settings", {{"adminId", biz}, {"input", {{"location", "Peja"}}}});
  EXPECT_EQ(status["onboarded"], true);
  EXPECT_EQ(status["location"], "Peja");
  // The sale's coupon and the cancelling one; neither has been delivered.
  EXPECT_EQ(status["pending"], 2);
  EXPECT_EQ(tool.ok("fiscal_atk_coupons", {{"adminId", biz}, {"limit", 10}, {"openOnly", true}}).size(), 2u);
  // A limit of 0 still returns the one event, so it does not mean an empty answer.
  json log = tool.ok("fiscal_atk_log", {{"adminId", biz}, {"limit", 0}});
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["event"], "SETTINGS_CHANGED");
  // The tool is ended before its client key is removed, and the removal is explicit because
  // deleting the test's directory does not reach the keyring.
  EXPECT_EQ(tool.finish(), 0);
  (void)secrets.remove("atk-key:" + biz);
}

}  // namespace
