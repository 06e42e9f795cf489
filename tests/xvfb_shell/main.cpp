// The till's shell with a test page in place of the front end, plus a few
// commands of its own: a rejection, an answer from another thread, the
// database path, the page's mode ($MARLUNE_TEST_MODE), its readiness for
// input ($MARLUNE_TEST_READY), and the page's final report, which is
// written to $MARLUNE_TEST_REPORT and ends the program.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "shell/run.hpp"
#include "shell/shell.hpp"

namespace {

bool test_commands(std::string_view cmd, const nlohmann::json& args, marlune::bridge::Reply& reply) {
  if (cmd == "test_fail") {
    reply(std::unexpected(std::string("TEST_CODE: it failed")));
    return true;
  }
  if (cmd == "test_async") {
    nlohmann::ordered_json value = args.value("value", nlohmann::json());
    std::thread([reply = std::move(reply), value] { reply(marlune::bridge::Answer(value)); }).detach();
    return true;
  }
  if (cmd == "test_later") {
    nlohmann::ordered_json value = args.value("value", nlohmann::json());
    int ms = args.value("ms", 0);
    std::thread([reply = std::move(reply), value, ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      reply(marlune::bridge::Answer(value));
    }).detach();
    return true;
  }
  if (cmd == "test_echo") {
    reply(marlune::bridge::Answer(args.value("value", nlohmann::json())));
    return true;
  }
  if (cmd == "test_db_path") {
    // Where the page's database lives; the folder is made as ensure_db_file would.
    std::filesystem::path dir =
        std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "com.marlune-sales" / "marlune_sales";
    std::filesystem::create_directories(dir);
    reply(marlune::bridge::Answer((dir / "marlune_sales.db").string()));
    return true;
  }
  if (cmd == "test_mode") {
    const char* mode = std::getenv("MARLUNE_TEST_MODE");
    reply(marlune::bridge::Answer(mode != nullptr ? mode : ""));
    return true;
  }
  if (cmd == "test_ready") {
    // The test program waits for this file before it sends input.
    const char* path = std::getenv("MARLUNE_TEST_READY");
    if (path != nullptr) std::ofstream(path) << "ready";
    reply(marlune::bridge::Answer(nullptr));
    return true;
  }
  if (cmd == "test_report") {
    const char* path = std::getenv("MARLUNE_TEST_REPORT");
    if (path != nullptr) std::ofstream(path) << args.dump(2);
    reply(marlune::bridge::Answer(nullptr));
    marlune::shell::quit();
    return true;
  }
  return false;
}

}  // namespace

int main() {
  marlune::shell::launch(marlune::shell::LaunchOptions{&marlune::shell::embedded_assets(), test_commands});
  return 0;
}
