// marlune-invoke: runs the front end's commands from standard input through
// the real dispatcher and fiscal state, for tests and for reproducing a case.
//
//   marlune-invoke [--secrets=os|memory]
//
// Input: one request per line, {"cmd": "...", "args": {...}}; blank lines are
// skipped. A request with "plugin": "sql" goes to the page's SQL bridge,
// confined as in the window to the file that ensure_db_file answers; one with
// "plugin": "journal" and "cmd": "verify" ({"adminId"}) checks the business's
// whole journal (chain, hashes, till signatures) and answers the number of
// entries checked, for tests that must see a journal intact. Output:
// one line per answer, {"line": N, "ok": value} or {"line": N, "err": "text"},
// N being the request's line number (from 1). Synchronous commands and SQL
// requests answer before the next line is read; tasks answer when they end.
// At the end of input the tool waits for running tasks.
//
// The data folder is $XDG_DATA_HOME/com.marlune-sales (or
// ~/.local/share/com.marlune-sales); the log goes to its logs folder.
// --secrets=memory keeps secrets in memory for the life of the process
// instead of the desktop's secret store.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "bridge/commands.hpp"
#include "bridge/log.hpp"
#include "bridge/request.hpp"
#include "secrets/secret_store.hpp"
#include "journal/fiscal_state.hpp"
#include "journal/store.hpp"
#include "sql/db_key.hpp"
#include "sql/sql_bridge.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view kAppId = "com.marlune-sales";
constexpr std::string_view kVersion = "0.2.0";

std::expected<fs::path, std::string> data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
    return fs::path(xdg) / kAppId;
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".local" / "share" / kAppId;
  return std::unexpected(std::string("no data folder: neither XDG_DATA_HOME nor HOME is set"));
}

std::mutex out_mu;

// The whole journal of a business checked under its till's own key.
marlune::bridge::Answer verify_journal(marlune::journal::FiscalState& state, const json& args) {
  const json* admin = args.is_object() && args.contains("adminId") ? &args["adminId"] : nullptr;
  if (!admin || !admin->is_string()) return std::unexpected(std::string("invalid args: adminId must be a text"));
  const std::string id = admin->get<std::string>();
  auto key = state.till_key(id);
  if (!key) return std::unexpected(marlune::to_wire(key.error()));
  const auto spki = key->spki_der();
  auto checked = state.with_store(id, [&](marlune::journal::store::FiscalStore& store) {
    return marlune::journal::store::verify_journal(store, spki);
  });
  if (!checked) return std::unexpected(marlune::to_wire(checked.error()));
  if (!*checked) return std::unexpected(std::string("NOT_REGISTERED"));
  return ordered_json(**checked);
}

void print(std::size_t line, const marlune::bridge::Answer& answer) {
  ordered_json out;
  out["line"] = line;
  if (answer)
    out["ok"] = *answer;
  else
    out["err"] = answer.error();
  std::string text = out.dump(-1, ' ', false, json::error_handler_t::replace);
  std::lock_guard lock(out_mu);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool memory_secrets = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--secrets=memory") {
      memory_secrets = true;
    } else if (a == "--secrets=os") {
      memory_secrets = false;
    } else {
      std::fprintf(stderr, "usage: marlune-invoke [--secrets=os|memory] < requests\n");
      return 2;
    }
  }

  auto data = data_dir();
  if (!data) {
    std::fprintf(stderr, "marlune-invoke: %s\n", data.error().c_str());
    return 1;
  }
  if (auto logged = marlune::bridge::init_logging(*data / "logs"); !logged) {
    std::fprintf(stderr, "marlune-invoke: log file: %s\n", logged.error().c_str());
    return 1;
  }

  std::unique_ptr<marlune::secrets::SecretStore> secrets;
  if (memory_secrets)
    secrets = std::make_unique<marlune::secrets::MemoryStore>();
  else
    secrets = std::make_unique<marlune::secrets::OsKeystore>();
  auto made = marlune::journal::init_state(*data, std::string(kVersion), std::move(secrets));
  if (!made) {
    std::fprintf(stderr, "marlune-invoke: %s\n", marlune::to_wire(made.error()).c_str());
    return 1;
  }
  std::shared_ptr<marlune::journal::FiscalState> state = std::move(*made);

  {
    marlune::bridge::Dispatcher dispatcher(marlune::bridge::command_table({state, *data, *data / "logs"}));
    marlune::sql::SqlBridge sql(
        [dirs = marlune::sql::db_key::AppDirs{*data, *data}]() -> std::expected<fs::path, std::string> {
          auto path = marlune::sql::db_key::ensure_db_file_cmd(dirs);
          if (!path) return std::unexpected(marlune::to_wire(path.error()));
          return fs::path(*path);
        });
    std::string text;
    for (std::size_t line = 1; std::getline(std::cin, text); ++line) {
      if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
      auto request = marlune::bridge::read_request(text);
      if (!request) {
        print(line, std::unexpected(std::move(request.error())));
        continue;
      }
      if (request->plugin) {
        if (*request->plugin == "journal" && request->cmd == "verify") {
          print(line, verify_journal(*state, request->args));
          continue;
        }
        if (*request->plugin != "sql") {
          print(line, std::unexpected(std::string("invalid request: the plugins here are sql and journal")));
          continue;
        }
        // Answered before the next line is read, like the synchronous commands.
        print(line, sql.call(request->cmd, request->args));
        continue;
      }
      dispatcher.invoke(request->cmd, request->args, [line](marlune::bridge::Answer a) { print(line, a); });
    }
    // Leaving the scope waits for the tasks still running.
  }
  return 0;
}
