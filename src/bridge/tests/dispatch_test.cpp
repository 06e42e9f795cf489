/*
 * Checks how calls travel through the dispatcher with the real command table: name lookup,
 * argument decoding, the thread that answers, and the texts failures turn into. Except in the
 * quote test, operations are swapped for small test ones before the table is handed to a
 * Dispatcher. Recorder supplies operations that count their runs and keep the decoded arguments,
 * while call sends one command and blocks until its reply has come. Tests read the recorded
 * arguments only after call has returned, because only then has the operation finished writing
 * them. A Recorder is declared before the Dispatcher that uses it, so the workers are gone before
 * the state they write to.
 */
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/commands.hpp"
#include "journal/atk_onboard.hpp"
#include "journal/drafts.hpp"
#include "fiscal_device/fp.hpp"

namespace {

using marlune::bridge::Answer;
using marlune::bridge::Args;
using marlune::bridge::Command;
using marlune::bridge::Dispatcher;
using marlune::bridge::Runs;
using nlohmann::json;

// The thread is the one the reply ran on; comparing it with the caller's tells a task from a
// synchronous command.
struct Outcome {
  Answer answer;
  std::thread::id thread;
};

// Invokes and waits for the one answer.
Outcome call(Dispatcher& d, std::string_view cmd, const json& args) {
  std::promise<Outcome> done;
  auto fut = done.get_future();
  // Atomic because a task's reply raises it on a worker thread while this function reads it.
  std::atomic<int> replies{0};
  d.invoke(cmd, args, [&](Answer a) {
    // Counted before the promise is fulfilled, so that once get returns the increment is visible
    // and the check cannot read 0.
    ++replies;
    // Taken inside the reply, so it names the thread that delivered the answer.
    done.set_value({std::move(a), std::this_thread::get_id()});
  });
  Outcome out = fut.get();
  EXPECT_EQ(replies.load(), 1);
  return out;
}

// Accepted by the record reader although it has no lines and no payments. The arrays are spelled
// out because empty braces would not make a JSON array. Tests that need more fields change a copy.
const json kSaleDraft{{"clientRef", "c-1"},
                      {"lines", json::array()},
                      {"orderDiscount", {{"type", "none"}}},
                      {"payments", json::array()},
                      {"expectedTotal", 0}};
// originalSeq 2 and the reason "broken" are read back in DecodedValuesReachTheOperation, so a
// change here must be made there too.
const json kRefundDraft{{"clientRef", "r-1"}, {"originalSeq", 2},   {"lines", json::array()},
                        {"method", "CASH"},   {"reason", "broken"}, {"expectedTotal", 0}};

// One record serves both datecs_fiscal_print and fiscal_device_print; its tax_code and transport
// are read back after decoding.
const json kPrintArgs{{"transport", "tcp"}, {"operator", 1},   {"password", "0000"},     {"till", 1},
                      {"tax_code", "A"},    {"department", 1}, {"items", json::array()}, {"total", 0},
                      {"amount_paid", 0}};

// The real table with every operation replaced by one that records the
// decoded arguments it was given.
struct Recorder {
  // Guards the writes to runs and last, which come from the test's thread for synchronous commands
  // and from workers for tasks.
  std::mutex mu;
  std::map<std::string, int> runs;
  // A copy of the latest run's arguments, overwritten by the next one. Tests read it without the
  // lock, which is in order because call returns only after the operation has finished and no
  // other call is under way.
  Args last;

  std::vector<Command> table() {
    auto t = marlune::bridge::command_table({});
    for (auto& c : t) {
      // The operation keeps a bare pointer to this Recorder, which must therefore outlive every
      // Dispatcher given the table. The name is copied into a string to serve as the map key.
      c.run = [this, name = std::string(c.name)](const Args& a) -> Answer {
        std::lock_guard lock(mu);
        ++runs[name];
        last = a;
        // Repeating the name in the answer shows that the dispatcher ran the entry that was asked
        // for and not another one.
        return json("ran " + name);
      };
    }
    return t;
  }
  int count(const std::string& name) {
    std::lock_guard lock(mu);
    // A name that never ran gives 0, but the lookup then inserts it; reading therefore changes the
    // map and needs the lock as well.
    return runs[name];
  }
};

// The whole table is compared, so a missing command, an additional one or a changed mode each
// fail. Adding a command means adding its entry here and raising the 34, and the 13 at the end too
// when it is a task.
TEST(DispatchTable, AllCommandsWithTheirMode) {
  const std::map<std::string, Runs> expected{
      {"get_db_key", Runs::Sync},
      {"ensure_db_file", Runs::Sync},
      {"read_log_file_cmd", Runs::Sync},
      {"fiscal_detect", Runs::Task},
      {"fiscal_print", Runs::Task},
      {"datecs_fiscal_detect", Runs::Task},
      {"datecs_fiscal_print", Runs::Task},
      {"fiscal_auto_detect", Runs::Task},
      {"fiscal_list_ports", Runs::Task},
      {"fiscal_list_printers", Runs::Task},
      {"fiscal_list_usb_printers", Runs::Task},
      {"fiscal_diagnose", Runs::Task},
      {"fiscal_device_detect", Runs::Task},
      {"fiscal_device_print", Runs::Task},
      {"fiscal_atk_log", Runs::Sync},
      {"fiscal_atk_coupons", Runs::Sync},
      {"fiscal_atk_coupon", Runs::Sync},
      {"fiscal_atk_send_pending", Runs::Task},
      {"fiscal_atk_update_settings", Runs::Sync},
      {"fiscal_atk_onboard", Runs::Task},
      {"fiscal_atk_status", Runs::Sync},
      {"fiscal_totals", Runs::Sync},
      {"fiscal_commit_refund", Runs::Sync},
      {"fiscal_refundable", Runs::Sync},
      {"fiscal_record_duplicate", Runs::Sync},
      {"fiscal_get_receipt", Runs::Sync},
      {"fiscal_list_receipts", Runs::Sync},
      {"fiscal_apply_checkpoint", Runs::Sync},
      {"fiscal_outbox_next", Runs::Sync},
      {"fiscal_commit_sale", Runs::Sync},
      {"fiscal_quote", Runs::Sync},
      {"fiscal_complete_registration", Runs::Sync},
      {"fiscal_prepare_registration", Runs::Sync},
      {"fiscal_status", Runs::Sync},
  };
  // A map silently drops a name listed twice, so the size confirms that all entries written above
  // are distinct.
  ASSERT_EQ(expected.size(), 34u);

  const auto table = marlune::bridge::command_table({});
  std::map<std::string, Runs> got;
  for (const auto& c : table) {
    // emplace reports false for a name already present. Without this check a command listed twice
    // would vanish in the map and the comparison below could still pass.
    EXPECT_TRUE(got.emplace(std::string(c.name), c.runs).second) << "twice: " << c.name;
    // An empty std::function converts to false, so this catches a table entry without an
    // operation.
    EXPECT_TRUE(c.run) << c.name;
  }
  EXPECT_EQ(got, expected);

  // Each command is reached, and the tasks answer on a worker thread.
  Recorder rec;
  Dispatcher d(rec.table());
  int tasks = 0;
  for (const auto& [name, runs] : expected) {
    SCOPED_TRACE(name);
    const Command* c = d.find(name);
    ASSERT_NE(c, nullptr);
    // Arguments that satisfy every declared key.
    json args = json::object();
    // Builds the arguments from the command's own declarations, so a new key of a plain kind needs
    // no change in this test.
    for (const auto& spec : c->args) {
      using K = marlune::bridge::ArgKind;
      switch (spec.kind) {
        case K::Text:
          args[std::string(spec.key)] = "x";
          break;
        case K::Bool:
          args[std::string(spec.key)] = true;
          break;
        case K::U16:
        case K::U32:
        case K::U64:
          // 1 fits all three widths.
          args[std::string(spec.key)] = 1;
          break;
        case K::Record:
          // Enough only for a reader without required fields; the commands whose records need more
          // are given them by name below.
          args[std::string(spec.key)] = json::object();
          break;
        default:
          // The four optional kinds are left out, since absence is a valid value for them.
          break;
      }
    }
    // From here on, whole records replace the empty objects. A record its reader refuses would
    // stop the call before the operation, and the expected "ran" answer would not come.
    if (name == "fiscal_quote" || name == "fiscal_commit_sale") args["draft"] = kSaleDraft;
    if (name == "fiscal_commit_refund") args["draft"] = kRefundDraft;
    if (name == "fiscal_atk_update_settings") args["input"] = {{"location", "Peja"}};
    if (name == "fiscal_atk_onboard")
      args["input"] = {{"env", "TEST"},      {"businessId", 1},        {"branchId", 2},     {"posId", 3},
                       {"applicationId", 4}, {"fiscalizationNo", "F"}, {"location", "Peja"}};
    // The name occurs at two levels: the outer args is the call's argument object, the inner one a
    // key in it that holds the print record.
    if (name == "datecs_fiscal_print" || name == "fiscal_device_print") args["args"] = kPrintArgs;
    if (name == "fiscal_complete_registration") args["serverKey"] = {{"kid", "k"}, {"spki", "AA=="}};
    Outcome out = call(d, name, args);
    ASSERT_TRUE(out.answer.has_value()) << out.answer.error();
    EXPECT_EQ(*out.answer, "ran " + name);
    // Each name is called once on this Recorder, so a higher count would mean that one call ran
    // its operation twice.
    EXPECT_EQ(rec.count(name), 1);
    if (runs == Runs::Task) {
      ++tasks;
      EXPECT_NE(out.thread, std::this_thread::get_id());
    } else {
      // The same thread shows that the answer came from inside invoke, before it returned.
      EXPECT_EQ(out.thread, std::this_thread::get_id());
    }
  }
  // 34 commands less the 21 synchronous ones.
  EXPECT_EQ(tasks, 13);
}

TEST(DispatchTable, NameMatchesByteForByte) {
  Recorder rec;
  Dispatcher d(rec.table());
  // Near misses of one real name. The last is 14 bytes long, the 13 characters of fiscal_status
  // and a zero byte kept by the explicit length; a comparison that stopped at the zero byte would
  // accept it.
  for (const std::string& name :
       std::vector<std::string>{"fiscal_status ", " fiscal_status", "Fiscal_status", "FISCAL_STATUS", "fiscal_statu",
                                "", std::string("fiscal_status\0", 14)}) {
    SCOPED_TRACE(name);
    // The arguments are valid for fiscal_status, so only the name can be the reason for the
    // refusal.
    Outcome out = call(d, name, {{"adminId", "a"}});
    ASSERT_FALSE(out.answer.has_value());
    EXPECT_EQ(out.answer.error(), "Command " + name + " not found");
  }
  // The real command must not have run for any of the seven names.
  EXPECT_EQ(rec.count("fiscal_status"), 0);
}

// Compares the complete error text of each refused call and checks that its operation stayed
// untouched. The texts tell a wrong JSON type ("invalid type") from a number outside the range
// ("invalid value").
TEST(DispatchArgs, RefusalsNameKeyAndCommand) {
  struct Case {
    std::string cmd;
    json args;
    std::string error;
  };
  // The numbers sit just past their limits: 4294967296 is 2^32, one above the largest u32, 65536
  // is one above the largest u16, and -1 is one below zero. 3.0 is refused although it is whole,
  // because the JSON type decides and not the value.
  const std::vector<Case> cases{
      {"fiscal_list_receipts",
       {{"adminId", "a"}},
       "invalid args `limit` for command `fiscal_list_receipts`: command fiscal_list_receipts missing required key "
       "limit"},
      {"fiscal_status",
       {{"adminId", 5}},
       "invalid args `adminId` for command `fiscal_status`: invalid type: integer `5`, expected a string"},
      {"fiscal_get_receipt",
       {{"adminId", "a"}, {"seq", "5"}},
       "invalid args `seq` for command `fiscal_get_receipt`: invalid type: string \"5\", expected u64"},
      {"fiscal_get_receipt",
       {{"adminId", "a"}, {"seq", -1}},
       "invalid args `seq` for command `fiscal_get_receipt`: invalid value: integer `-1`, expected u64"},
      {"fiscal_get_receipt",
       {{"adminId", "a"}, {"seq", 1.5}},
       "invalid args `seq` for command `fiscal_get_receipt`: invalid type: floating point `1.5`, expected u64"},
      {"fiscal_get_receipt",
       {{"adminId", "a"}, {"seq", 3.0}},
       "invalid args `seq` for command `fiscal_get_receipt`: invalid type: floating point `3.0`, expected u64"},
      {"fiscal_outbox_next",
       {{"adminId", "a"}, {"limit", 4294967296}},
       "invalid args `limit` for command `fiscal_outbox_next`: invalid value: integer `4294967296`, expected u32"},
      {"fiscal_atk_coupons",
       {{"adminId", "a"}, {"limit", 5}, {"openOnly", nullptr}},
       "invalid args `openOnly` for command `fiscal_atk_coupons`: invalid type: null, expected a boolean"},
      // The first failing key in table order wins; later keys are not read.
      {"fiscal_apply_checkpoint",
       {{"checkpointSig", 1}},
       "invalid args `adminId` for command `fiscal_apply_checkpoint`: command fiscal_apply_checkpoint missing "
       "required key adminId"},
      // Arguments that are not an object lack every key.
      {"fiscal_status", nullptr,
       "invalid args `adminId` for command `fiscal_status`: command fiscal_status missing required key adminId"},
      // An optional key may be null or absent, but not of the wrong type.
      {"fiscal_list_receipts",
       {{"adminId", "a"}, {"limit", 5}, {"beforeSeq", "7"}},
       "invalid args `beforeSeq` for command `fiscal_list_receipts`: invalid type: string \"7\", expected u64"},
      {"fiscal_quote", json::object(),
       "invalid args `draft` for command `fiscal_quote`: command fiscal_quote missing required key draft"},
      {"fiscal_commit_sale",
       {{"adminId", "a"}, {"draft", nullptr}},
       "invalid args `draft` for command `fiscal_commit_sale`: invalid type: null, expected struct SaleDraft"},
      // Tasks refuse with the same texts, from their worker.
      {"fiscal_detect",
       {{"transport", "tcp"}, {"host", "127.0.0.1"}, {"port", 65536}},
       "invalid args `port` for command `fiscal_detect`: invalid value: integer `65536`, expected u16"},
      {"fiscal_detect",
       {{"transport", "serial"}, {"baud", -9600}},
       "invalid args `baud` for command `fiscal_detect`: invalid value: integer `-9600`, expected u32"},
      {"fiscal_atk_send_pending",
       {{"adminId", "a"}, {"retryRejected", false}},
       "invalid args `max` for command `fiscal_atk_send_pending`: command fiscal_atk_send_pending missing required "
       "key max"},
      {"fiscal_atk_send_pending",
       {{"adminId", "a"}, {"max", 5}},
       "invalid args `retryRejected` for command `fiscal_atk_send_pending`: command fiscal_atk_send_pending missing "
       "required key retryRejected"},
      {"datecs_fiscal_print",
       {{"args", "{}"}},
       "invalid args `args` for command `datecs_fiscal_print`: invalid type: string \"{}\", expected struct "
       "DatecsPrintArgs"},
  };
  // Shared by all cases: since none of them may run an operation, the counts have to stay 0
  // throughout.
  Recorder rec;
  Dispatcher d(rec.table());
  for (const auto& c : cases) {
    // Several cases share a command, so the trace adds the arguments to tell them apart.
    SCOPED_TRACE(c.cmd + " " + c.args.dump());
    Outcome out = call(d, c.cmd, c.args);
    ASSERT_FALSE(out.answer.has_value());
    EXPECT_EQ(out.answer.error(), c.error);
    EXPECT_EQ(rec.count(c.cmd), 0) << "the operation ran";
    // A refused task must not be answered early on the caller's thread: the reply has to come from
    // a worker even though no operation runs.
    if (d.find(c.cmd)->runs == Runs::Task) {
      EXPECT_NE(out.thread, std::this_thread::get_id());
    }
  }
}

TEST(DispatchArgs, DecodedValuesReachTheOperation) {
  Recorder rec;
  Dispatcher d(rec.table());

  // Absent and null optionals are none; undeclared keys are ignored.
  for (bool null_given : {false, true}) {
    json args{{"adminId", "biz-1"}, {"limit", 25}, {"extra", {1, 2}}};
    // The first pass leaves beforeSeq out and the second sends null; both must read as nullopt.
    if (null_given) args["beforeSeq"] = nullptr;
    ASSERT_TRUE(call(d, "fiscal_list_receipts", args).answer.has_value());
    EXPECT_EQ(rec.last.text("adminId"), "biz-1");
    EXPECT_EQ(rec.last.number("limit"), 25u);
    EXPECT_EQ(rec.last.opt_number("beforeSeq"), std::nullopt);
  }
  ASSERT_TRUE(
      call(d, "fiscal_list_receipts", {{"adminId", "b"}, {"limit", 4294967295u}, {"beforeSeq", 18446744073709551615u}})
          .answer.has_value());
  // The largest u32, 2^32 - 1, and below it the largest u64, 2^64 - 1. Both must come back
  // exactly; a detour through double would round the second one.
  EXPECT_EQ(rec.last.number("limit"), 4294967295u);
  EXPECT_EQ(rec.last.opt_number("beforeSeq"), 18446744073709551615u);

  // The front end sends all eight transport keys to every detection; the
  // ones a command does not declare are never read.
  const json eight{{"transport", "serial"}, {"host", nullptr}, {"port", 0},     {"device", "/dev/ttyUSB0"},
                   {"baud", 115200},        {"vendor", 7},     {"model", "DP"}, {"parity", "none"}};
  ASSERT_TRUE(call(d, "fiscal_device_detect",
                   [&] {
                     // Works on a copy, because the unchanged eight is sent to two more commands
                     // below.
                     json a = eight;
                     a["protocol"] = "tremol-zfp";
                     a["model"] = 42;  // not declared here
                     return a;
                   }())
                  .answer.has_value());
  EXPECT_EQ(rec.last.text("protocol"), "tremol-zfp");
  EXPECT_EQ(rec.last.opt_text("host"), std::nullopt);
  // A port of 0 that was sent is a value and not an absence, so it arrives as 0 and not as
  // nullopt.
  EXPECT_EQ(rec.last.opt_number("port"), 0u);
  EXPECT_EQ(rec.last.opt_text("device"), "/dev/ttyUSB0");
  EXPECT_EQ(rec.last.opt_number("baud"), 115200u);
  EXPECT_EQ(rec.last.opt_text("parity"), "none");

  // The vendor of 7 that fiscal_device_detect ignored is refused here, because fiscal_detect
  // declares that key as a text.
  Outcome vendor_wrong = call(d, "fiscal_detect", eight);
  ASSERT_FALSE(vendor_wrong.answer.has_value());
  EXPECT_EQ(vendor_wrong.answer.error(),
            "invalid args `vendor` for command `fiscal_detect`: invalid type: integer `7`, expected a string");
  // The same object passes once more: vendor is not read for this command, while model is.
  ASSERT_TRUE(call(d, "datecs_fiscal_detect", eight).answer.has_value());
  EXPECT_EQ(rec.last.opt_text("model"), "DP");

  // fiscal_detect with host null and no device leaves both to the device layer.
  ASSERT_TRUE(call(d, "fiscal_detect", {{"transport", "tcp"}, {"host", nullptr}, {"port", 9100}}).answer.has_value());
  EXPECT_EQ(rec.last.opt_text("host"), std::nullopt);
  EXPECT_EQ(rec.last.opt_text("device"), std::nullopt);
  EXPECT_EQ(rec.last.opt_number("port"), 9100u);

  // Record arguments reach the operation as their readers decoded them.
  json sale = kSaleDraft;
  // The base draft has no rounding, so the reader accepts the draft with or without it, and
  // negative amounts are allowed.
  sale["rounding"] = -2;
  ASSERT_TRUE(call(d, "fiscal_commit_sale", {{"adminId", "b"}, {"draft", sale}}).answer.has_value());
  // record throws when the stored type is not exactly the one named, so this also pins the type
  // the reader produces.
  EXPECT_EQ(rec.last.record<marlune::journal::sale::SaleDraft>("draft").client_ref, "c-1");
  EXPECT_EQ(rec.last.record<marlune::journal::sale::SaleDraft>("draft").rounding, -2);
  ASSERT_TRUE(call(d, "fiscal_commit_refund", {{"adminId", "b"}, {"draft", kRefundDraft}}).answer.has_value());
  EXPECT_EQ(rec.last.record<marlune::journal::refund::RefundDraft>("draft").original_seq, 2u);
  EXPECT_EQ(rec.last.record<marlune::journal::refund::RefundDraft>("draft").reason, "broken");
  ASSERT_TRUE(call(d, "fiscal_device_print", {{"protocol", "datecs-isl"}, {"args", kPrintArgs}}).answer.has_value());
  EXPECT_EQ(rec.last.text("protocol"), "datecs-isl");
  EXPECT_EQ(rec.last.record<marlune::fiscal_device::fp::DatecsPrintArgs>("args").tax_code, "A");
  EXPECT_EQ(rec.last.record<marlune::fiscal_device::fp::DatecsPrintArgs>("args").transport, "tcp");
  ASSERT_TRUE(
      call(d, "fiscal_atk_update_settings", {{"adminId", "b"}, {"input", {{"location", "Peja"}, {"unit", "KGN"}}}})
          .answer.has_value());
  // The input in the table test had no unit and was accepted too, so unit may be left out.
  EXPECT_EQ(rec.last.record<marlune::atk::SettingsInput>("input").location, "Peja");
  EXPECT_EQ(rec.last.record<marlune::atk::SettingsInput>("input").unit, "KGN");
}

TEST(DispatchAnswers, FailuresBecomeErrorTexts) {
  auto table = marlune::bridge::command_table({});
  // Swaps the operation of the entry with that name; a name not in the table would change nothing.
  auto set = [&](std::string_view name, marlune::bridge::Operation op) {
    for (auto& c : table)
      if (c.name == name) c.run = std::move(op);
  };
  set("fiscal_status", [](const Args&) -> Answer { throw std::runtime_error("disk on fire"); });
  set("fiscal_list_ports", [](const Args&) -> Answer { throw 42; });
  set("fiscal_atk_status", [](const Args&) -> Answer { return std::unexpected(std::string("NOT_REGISTERED")); });
  set("fiscal_totals", [](const Args&) -> Answer { return json(std::string("\xff\xfe")); });
  // The table is moved away here, so set must not be used after this line.
  Dispatcher d(std::move(table));

  // The text of a std::exception becomes the error text unchanged.
  EXPECT_EQ(call(d, "fiscal_status", {{"adminId", "a"}}).answer.error(), "disk on fire");
  // A thrown int carries no text, so a fixed one is answered. The command is a task, so this also
  // shows the exception is caught on the worker, where an uncaught one would end the process.
  EXPECT_EQ(call(d, "fiscal_list_ports", {}).answer.error(), "unknown error");
  EXPECT_EQ(call(d, "fiscal_atk_status", {{"adminId", "a"}}).answer.error(), "NOT_REGISTERED");
  // A value the writer cannot write answers the writer's description.
  Outcome bad = call(d, "fiscal_totals", {{"adminId", "a"}, {"fromTs", "t"}});
  // Must stop the test on failure, since error() may not be read on an answer that holds a value.
  ASSERT_FALSE(bad.answer.has_value());
  // 0xFF and 0xFE never occur in UTF-8. Only a part of the text is compared, because the wording
  // is the JSON library's.
  EXPECT_NE(bad.answer.error().find("UTF-8"), std::string::npos) << bad.answer.error();
}

// Sends 200 calls to 4 workers, so that replies overlap and tasks can pile up in the queue, and
// counts the replies per call.
TEST(DispatchAnswers, ManyTasksEachAnsweredOnce) {
  auto table = marlune::bridge::command_table({});
  for (auto& c : table)
    if (c.name == "fiscal_list_ports") c.run = [](const Args&) -> Answer { return json::array(); };
  constexpr int kCalls = 200;
  // Up to four workers may reply at the same time, so the map needs a lock. Both are declared
  // outside the block below so that they outlive the dispatcher.
  std::mutex mu;
  std::map<int, int> answers;
  {
    Dispatcher d(std::move(table), 4);
    // The reply takes i by value, since the loop has moved on, or ended, by the time a worker
    // calls it.
    for (int i = 0; i < kCalls; ++i)
      d.invoke("fiscal_list_ports", json::object(), [&, i](Answer a) {
        EXPECT_TRUE(a.has_value());
        std::lock_guard lock(mu);
        ++answers[i];
      });
    // Destruction waits for every task still queued.
  }
  // No lock is needed any more, as the dispatcher and its workers are gone. 200 keys mean that no
  // call was lost, and a count of 1 for each that none was answered twice.
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kCalls));
  for (const auto& [i, n] : answers) EXPECT_EQ(n, 1) << i;
}

// A quote is arithmetic only: it answers with no fiscal state at all, where
// every other fiscal command needs one.
TEST(DispatchAnswers, QuoteNeedsNoFiscalState) {
  Dispatcher d(marlune::bridge::command_table({}));
  json draft = kSaleDraft;
  // The extra pair of braces makes this an array holding one line object.
  draft["lines"] = {{{"productId", "p"},
                     {"label", "Tea"},
                     {"quantityMilli", 3000},
                     {"unitPrice", 150},
                     {"discount", {{"type", "percent"}, {"bp", 1000}}},
                     {"vatBp", 800}}};
  // adminId is a number here and still does no harm: the command does not declare it, so it is
  // never read.
  Outcome quote = call(d, "fiscal_quote", {{"draft", draft}, {"adminId", 17}});
  ASSERT_TRUE(quote.answer.has_value()) << quote.answer.error();
  // 3000 thousandths of a unit at 150 make 450; the discount of 1000 basis points is 10 percent,
  // or 45, which leaves 405.
  EXPECT_EQ((*quote.answer)["ttc"], 405);
  EXPECT_EQ((*quote.answer)["discount"], 45);
  std::vector<std::string> keys;
  for (const auto& [k, v] : quote.answer->items()) keys.push_back(k);
  // Compared as a list, so the order of the keys counts as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"lines", "vat", "ttc", "ht", "tva", "discount"}));

  // The counterpart on the same dispatcher: with valid arguments, fiscal_status fails for want of
  // the state.
  Outcome status = call(d, "fiscal_status", {{"adminId", "a"}});
  ASSERT_FALSE(status.answer.has_value());
  EXPECT_EQ(status.answer.error(), "the fiscal state is not available");
}

// A reply that throws cannot make the dispatcher answer twice or crash.
TEST(DispatchAnswers, ThrowingReplyIsContained) {
  Recorder rec;
  Dispatcher d(rec.table());
  // A plain int is enough, because fiscal_status is synchronous and its reply runs on this thread
  // before invoke returns.
  int calls = 0;
  d.invoke("fiscal_status", {{"adminId", "a"}}, [&](Answer) {
    ++calls;
    throw std::runtime_error("shell gone");
  });
  // Were the reply's exception taken for a failed operation, the dispatcher would answer again
  // with an error and the count would be 2.
  EXPECT_EQ(calls, 1);
}

}  // namespace
