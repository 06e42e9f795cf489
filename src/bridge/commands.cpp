// The command table: each of the front end's 34 commands with how it runs,
// its arguments in decoding order, and the operation that serves it.
//
// Records passed to an operation get their reader in the argument list.
#include <fmt/format.h>

#include "bridge/commands.hpp"
#include "bridge/log.hpp"
#include "devices/detect.hpp"
#include "devices/fiscal_print.hpp"
#include "devices/transport.hpp"
#include "journal/atk_status.hpp"
#include "journal/drafts.hpp"
#include "journal/fiscal_state.hpp"
#include "journal/outbox.hpp"
#include "base/json_reader.hpp"
#include "journal/receipts.hpp"
#include "journal/refund.hpp"
#include "journal/registration.hpp"
#include "journal/sale.hpp"
#include "osprint/osprint.hpp"
#include "sql/db_key.hpp"

namespace marlune::bridge {

namespace {

using nlohmann::json;
using K = ArgKind;

// A record read by its own reader.
template <class T>
RecordReader record(marlune::base::Result<T> (*read)(const json&)) {
  // The std::any holds exactly the T that `read` returns, and Args::record must ask for that same
  // type: any_cast does no conversion, so a different type throws std::bad_any_cast when the
  // command runs. The reader's own error is turned into text here, and decode_args passes it on as
  // the call's failure.
  return [read](const json& v) -> std::expected<std::any, std::string> {
    auto r = read(v);
    if (!r) return std::unexpected(to_wire(r.error()));
    return std::any(std::move(*r));
  };
}

// An operation's result as the page's answer: records by their own writers.
template <class T, class E>
Answer answer(std::expected<T, E> r) {
  if (!r) return std::unexpected(to_wire(r.error()));
  // The branch is picked at compile time by the result's type: a 64-bit count becomes a bare
  // number, anything with begin() a JSON array, and the rest must offer to_json(). The number
  // needs its own test because an integer has neither. A std::string has begin() too, so a text
  // result would be taken for a list.
  if constexpr (std::is_same_v<T, std::uint64_t>)
    return nlohmann::ordered_json(*r);
  else if constexpr (requires { r->begin(); })
    return journal::to_json_array(*r);
  else
    return r->to_json();
}

// A fiscal operation: the fiscal state is handed in, never read from the
// arguments.
Operation fiscal_op(std::shared_ptr<journal::FiscalState> state,
                    std::function<Answer(journal::FiscalState&, const Args&)> op) {
  // The closure shares ownership of the state, so the reference handed to `op` stays valid for the
  // whole call. A null state is noticed when the command is called, not while the table is built,
  // so the table can be made without one. Arguments are decoded before this runs, so a bad
  // argument is reported ahead of a missing state.
  return [state = std::move(state), op = std::move(op)](const Args& a) -> Answer {
    if (!state) return std::unexpected(std::string("the fiscal state is not available"));
    return op(*state, a);
  };
}

// The front end's database folders, as the key and file commands want them.
sql::db_key::AppDirs app_dirs(const Services& s) {
  // Both folders are filled either way: with data_dir /a and an empty local_data_dir the pair is
  // /a, /a; with local_data_dir /b it is /a, /b.
  return {s.data_dir, s.local_data_dir.empty() ? s.data_dir : s.local_data_dir};
}

// The transport arguments of the device commands, in their fixed order.
std::vector<ArgSpec> transport_args(bool vendor, bool model) {
  // The list order is the decoding order, and decoding stops at the first failure, so it also
  // decides which bad argument the page hears about. With vendor false and model true the keys are
  // transport, host, port, device, baud, model, parity. Only transport is required.
  std::vector<ArgSpec> out{
      {"transport", K::Text}, {"host", K::OptText}, {"port", K::OptU16}, {"device", K::OptText}, {"baud", K::OptU32}};
  if (vendor) out.push_back({"vendor", K::OptText});
  if (model) out.push_back({"model", K::OptText});
  out.push_back({"parity", K::OptText});
  return out;
}

// The transport named by the decoded transport arguments; keys a command
// does not declare stay absent.
devices::TransportArgs transport_of(const Args& a, bool vendor, bool model) {
  // The two flags must equal those passed to transport_args for the same command. Asking for a key
  // that was not declared makes Args::find throw, and the call would answer that error rather than
  // run.
  devices::TransportArgs t;
  t.transport = a.text("transport");
  t.host = a.opt_text("host");
  // The narrowing loses nothing: `port` is declared OptU16, so it was read as a 16-bit number
  // before being widened for Args; `baud` below is likewise read as 32 bits.
  if (auto p = a.opt_number("port")) t.port = static_cast<std::uint16_t>(*p);
  t.device = a.opt_text("device");
  if (auto b = a.opt_number("baud")) t.baud = static_cast<std::uint32_t>(*b);
  if (vendor) t.vendor = a.opt_text("vendor");
  if (model) t.model = a.opt_text("model");
  t.parity = a.opt_text("parity");
  return t;
}

// The tax-authority tasks: each holds its own handle on the fiscal state.
Operation atk_send_pending(std::shared_ptr<journal::FiscalState> state) {
  return [state](const Args& a) -> Answer {
    if (!state) return std::unexpected(std::string("the fiscal state is not available"));
    // Runs on a worker thread, and the captured shared_ptr keeps the state alive as long as the
    // closure exists. `max` is declared U32, so casting it back from the 64-bit form drops
    // nothing.
    auto r = state->atk_send_pending(a.text("adminId"), static_cast<std::uint32_t>(a.number("max")),
                                     a.boolean("retryRejected"));
    if (!r) return std::unexpected(to_wire(r.error()));
    return r->to_json();
  };
}

Operation atk_onboard(std::shared_ptr<journal::FiscalState> state) {
  return [state](const Args& a) -> Answer {
    if (!state) return std::unexpected(std::string("the fiscal state is not available"));
    auto r = state->atk_onboard(a.text("adminId"), a.record<journal::OnboardInput>("input"));
    if (!r) return std::unexpected(to_wire(r.error()));
    return r->to_json();
  };
}

// A device operation's outcome: true/false for a detection, null for a print.
Answer device_answer(Result<bool> r) {
  if (!r) return std::unexpected(to_wire(r.error()));
  return *r;
}
Answer device_answer(Result<void> r) {
  if (!r) return std::unexpected(to_wire(r.error()));
  // nullptr turns into a JSON null held as a value, so a finished print is a success answer and
  // not an error text.
  return nullptr;
}

// The order matters: `head` is decoded before `tail`. With `protocol` in front of
// transport_args(false, false) the result is protocol, transport, host, port, device, baud,
// parity.
std::vector<ArgSpec> with(std::vector<ArgSpec> head, std::vector<ArgSpec> tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

}  // namespace

// Closures copy what they need from `services`, because the parameter is gone when the table is
// used. Names and argument keys are string literals, which matters since Command, ArgSpec and Args
// keep only string_views of them. Runs::Sync entries run on the thread that calls the dispatcher
// and hold it until they return; Runs::Task entries run on a worker, possibly several at once. A
// new command must use the same keys and types in its argument list and in its lambda, since a
// mismatch shows only at run time.
std::vector<Command> command_table(Services services) {
  const auto fs = services.fiscal;
  const ArgSpec admin{"adminId", K::Text};
  const ArgSpec seq{"seq", K::U64};
  const RecordReader datecs_print_args = record(fiscal_device::fp::read_print_args);
  // Used by both fiscal_quote and fiscal_commit_sale, so a draft that can be read for a quote can
  // also be read for the sale.
  const RecordReader sale_draft = record(journal::sale::read_draft);

  std::vector<Command> t;
  t.push_back({"get_db_key", Runs::Sync, {}, fiscal_op(fs, [services](journal::FiscalState& st, const Args&) -> Answer {
                 auto key = sql::db_key::get_machine_db_key(app_dirs(services), st.secrets());
                 if (!key) return std::unexpected(to_wire(key.error()));
                 return *key;
               })});
  // Not wrapped in fiscal_op, so it can run even when there is no fiscal state; get_db_key above
  // needs the state for its secrets.
  t.push_back({"ensure_db_file", Runs::Sync, {}, [services](const Args&) -> Answer {
                 auto path = sql::db_key::ensure_db_file_cmd(app_dirs(services));
                 if (!path) return std::unexpected(to_wire(path.error()));
                 return *path;
               }});
  t.push_back({"read_log_file_cmd", Runs::Sync, {}, [log_dir = services.log_dir](const Args&) {
                 return read_log_file(log_dir);
               }});

  // Device commands: each a task of its own.
  t.push_back({"fiscal_detect", Runs::Task, transport_args(true, true),
               [](const Args& a) { return device_answer(devices::fiscal_detect(transport_of(a, true, true))); }});
  t.push_back({"fiscal_print", Runs::Task, with(transport_args(true, true), {{"base64", K::Text}}), [](const Args& a) {
                 return device_answer(devices::fiscal_print(transport_of(a, true, true), a.text("base64")));
               }});
  // The vendor flag is false in both calls: decoding walks only the declared keys, so a `vendor`
  // sent by the page is not looked at.
  t.push_back({"datecs_fiscal_detect", Runs::Task, transport_args(false, true), [](const Args& a) {
                 return device_answer(devices::datecs_fiscal_detect(transport_of(a, false, true)));
               }});
  // The command takes a single record under the key `args`, nested inside the call's own arguments
  // object.
  t.push_back({"datecs_fiscal_print", Runs::Task, {{"args", K::Record, datecs_print_args}}, [](const Args& a) {
                 return device_answer(
                     devices::datecs_fiscal_print(a.record<fiscal_device::fp::DatecsPrintArgs>("args")));
               }});
  t.push_back({"fiscal_auto_detect",
               Runs::Task,
               {{"args", K::Record, record(devices::detect::read_auto_detect_args)}},
               [](const Args& a) -> Answer {
                 auto found = devices::detect::fiscal_auto_detect(a.record<devices::detect::AutoDetectArgs>("args"));
                 if (!found) return std::unexpected(to_wire(found.error()));
                 // Two layers are unpacked: the outer one carries a failure, the inner one whether
                 // a device was found. Finding nothing is a normal result and answers null.
                 if (!*found) return nullptr;
                 return devices::detect::to_json(**found);
               }});
  t.push_back({"fiscal_list_ports", Runs::Task, {}, [](const Args&) -> Answer {
                 auto ports = devices::detect::fiscal_list_ports();
                 if (!ports) return std::unexpected(to_wire(ports.error()));
                 // Starts as an explicit array because a default-constructed JSON value is null;
                 // with no ports the page still gets [].
                 auto out = nlohmann::ordered_json::array();
                 for (const auto& p : *ports) out.push_back(devices::detect::to_json(p));
                 return out;
               }});
  t.push_back({"fiscal_list_printers", Runs::Task, {}, [](const Args&) -> Answer {
                 auto out = nlohmann::ordered_json::array();
                 for (const auto& p : osprint::cups::list()) out.push_back(osprint::to_json(p));
                 return out;
               }});
  t.push_back({"fiscal_list_usb_printers", Runs::Task, {}, [](const Args&) -> Answer {
                 return devices::detect::fiscal_list_usb_printers();
               }});
  t.push_back({"fiscal_diagnose",
               Runs::Task,
               {{"args", K::Record, record(devices::detect::read_diagnose_args)}},
               [](const Args& a) -> Answer {
                 auto found = devices::detect::fiscal_diagnose(a.record<devices::detect::DiagnoseArgs>("args"));
                 if (!found) return std::unexpected(to_wire(found.error()));
                 auto out = nlohmann::ordered_json::array();
                 for (const auto& d : *found) out.push_back(devices::detect::to_json(d));
                 return out;
               }});
  t.push_back({"fiscal_device_detect", Runs::Task, with({{"protocol", K::Text}}, transport_args(false, false)),
               [](const Args& a) {
                 return device_answer(
                     devices::detect::fiscal_device_detect(a.text("protocol"), transport_of(a, false, false)));
               }});
  t.push_back({"fiscal_device_print",
               Runs::Task,
               {{"protocol", K::Text}, {"args", K::Record, datecs_print_args}},
               [](const Args& a) {
                 return device_answer(devices::fiscal_device_print(
                     a.text("protocol"), a.record<fiscal_device::fp::DatecsPrintArgs>("args")));
               }});

  // Tax-authority link: onboarding and send rounds block on HTTPS, so tasks.
  t.push_back({"fiscal_atk_log",
               Runs::Sync,
               {admin, {"limit", K::U32}},
               fiscal_op(fs, [](journal::FiscalState& st, const Args& a) {
                 return answer(
                     journal::fiscal_atk_log(st, a.text("adminId"), static_cast<std::uint32_t>(a.number("limit"))));
               })});
  t.push_back({"fiscal_atk_coupons",
               Runs::Sync,
               {admin, {"limit", K::U32}, {"openOnly", K::Bool}},
               fiscal_op(fs, [](journal::FiscalState& st, const Args& a) {
                 return answer(journal::fiscal_atk_coupons(
                     st, a.text("adminId"), static_cast<std::uint32_t>(a.number("limit")), a.boolean("openOnly")));
               })});
  // Written out instead of going through answer(), because an optional sits inside the result.
  // There are three outcomes: an error text, null when there is no coupon, or the coupon's record.
  t.push_back({"fiscal_atk_coupon",
               Runs::Sync,
               {admin, seq},
               fiscal_op(fs, [](journal::FiscalState& st, const Args& a) -> Answer {
                 auto coupon = st.atk_coupon(a.text("adminId"), a.number("seq"));
                 if (!coupon) return std::unexpected(to_wire(coupon.error()));
                 if (!*coupon) return nullptr;
                 return (*coupon)->to_json();
               })});
  t.push_back({"fiscal_atk_send_pending",
               Runs::Task,
               {admin, {"max", K::U32}, {"retryRejected", K::Bool}},
               atk_send_pending(services.fiscal)});
  // fiscal_atk_onboard below uses the key `input` as well, but with another reader and record
  // type; the type named in record<...> has to follow the reader, not the key.
  t.push_back({"fiscal_atk_update_settings",
               Runs::Sync,
               {admin, {"input", K::Record, record(journal::read_settings_input)}},
               fiscal_op(fs, [](journal::FiscalState& st, const Args& a) {
                 return answer(
                     journal::fiscal_atk_update_settings(st, a.text("adminId"), a.record<atk::SettingsInput>("input")));
               })});
  t.push_back({"fiscal_atk_onboard",
               Runs::Task,
               {admin, {"input", K::Record, record(journal::read_onboard_input)}},
               atk_onboard(services.fiscal)});
  t.push_back({"fiscal_atk_status", Runs::Sync, {admin}, fiscal_op(fs, [](journal::FiscalState& st, const Args& a) {
                 return answer(st.atk_status(a.text("adminId")));
               })});

  // Journal commands.
  t.push_back({"fiscal_totals",
               Runs::Sync,
               {admin, {"fromTs", K::Text}},
               fiscal_op(fs, [](journal::FiscalState& st, const Args& a) {
                 return answer(journal::fiscal_totals(st, a.text("adminId"), a.text("fromTs")));
               })});
  t.push_back({"fiscal_commit_refund",
               Runs::Sync,
               {admin, {"draft", K::Record, record(journal::refund::read_draft)}},
               fiscal_op(fs, [](journal::FiscalState& st, const Args& a) {
                 return answer(journal::fiscal_commit_refund(st, a.text("adminId"),
                                                             a.record<journal::refund::RefundDraft>("draft")));
               })});
  // `seq` is U64, the type Args stores, so it needs no cast, unlike the U32 limits.
  t.push_back(
      {"fiscal_refundable", Runs::Sync, {admin, seq}, fiscal_op(fs, [](journal::FiscalState& st, const Args& a) {
         return answer(journal::fiscal_refundable(st, a.text("adminId"), a.number("seq")));
       })});
  t.push_back(
      {"fiscal_record_duplicate", Runs::Sync, {admin, seq}, fiscal_op(fs, [](journal::FiscalState& st, const Args& a) {
         return answer(journal::fiscal_record_duplicate(st, a.text("adminId"), a.number("seq")));
       })});
  t.push_back(
      {"fiscal_get_receipt", Runs::Sync, {admin, seq}, fiscal_op(fs, [](journal::FiscalState& st, const Args& a) {
         return answer(journal::fiscal_get_receipt(st, a.text("adminId"), a.number("seq")));
       })});
  // `beforeSeq` is passed on as an optional, so the journal can tell an absent value from 0.
  t.push_back({"fiscal_list_receipts",
               Runs::Sync,
               {admin, {"limit", K::U32}, {"beforeSeq", K::OptU64}},
               fiscal_op(fs, [](journal::FiscalState& st, const Args& a) {
                 return answer(journal::fiscal_list_receipts(
                     st, a.text("adminId"), static_cast<std::uint32_t>(a.number("limit")), a.opt_number("beforeSeq")));
               })});
  t.push_back({"fiscal_apply_checkpoint",
               Runs::Sync,
               {admin, {"checkpoint", K::Text}, {"checkpointSig", K::Text}},
               fiscal_op(fs, [](journal::FiscalState& st, const Args& a) {
                 return answer(journal::fiscal_apply_checkpoint(st, a.text("adminId"), a.text("checkpoint"),
                                                                a.text("checkpointSig")));
               })});
  t.push_back({"fiscal_outbox_next",
               Runs::Sync,
               {admin, {"limit", K::U32}},
               fiscal_op(fs, [](journal::FiscalState& st, const Args& a) {
                 return answer(
                     journal::fiscal_outbox_next(st, a.text("adminId"), static_cast<std::uint32_t>(a.number("limit"))));
               })});
  t.push_back({"fiscal_commit_sale",
               Runs::Sync,
               {admin, {"draft", K::Record, sale_draft}},
               fiscal_op(fs, [](journal::FiscalState& st, const Args& a) {
                 return answer(
                     journal::fiscal_commit_sale(st, a.text("adminId"), a.record<journal::sale::SaleDraft>("draft")));
               })});
  t.push_back(
      {"fiscal_quote",
       Runs::Sync,
       {{"draft", K::Record, sale_draft}},
       // A quote is arithmetic only: no fiscal state.
       [](const Args& a) { return answer(journal::sale::quote(a.record<journal::sale::SaleDraft>("draft"))); }});
  // All four arguments are decoded before the operation starts, so a bad `serverKey` stops the
  // call without touching the fiscal state.
  t.push_back({"fiscal_complete_registration",
               Runs::Sync,
               {admin,
                {"registration", K::Text},
                {"regSig", K::Text},
                {"serverKey", K::Record, record(journal::registration::read_server_key)}},
               fiscal_op(fs, [](journal::FiscalState& st, const Args& a) {
                 return answer(journal::fiscal_complete_registration(
                     st, a.text("adminId"), a.text("registration"), a.text("regSig"),
                     a.record<journal::registration::ServerKey>("serverKey")));
               })});
  t.push_back(
      {"fiscal_prepare_registration", Runs::Sync, {admin}, fiscal_op(fs, [](journal::FiscalState& st, const Args& a) {
         return answer(journal::fiscal_prepare_registration(st, a.text("adminId")));
       })});
  t.push_back({"fiscal_status", Runs::Sync, {admin}, fiscal_op(fs, [](journal::FiscalState& st, const Args& a) {
                 return answer(st.status(a.text("adminId")));
               })});
  // Row order has no effect while names are unique, but the dispatcher takes the first match, so a
  // second row with a name already in use would not be reached.
  return t;
}

}  // namespace marlune::bridge
