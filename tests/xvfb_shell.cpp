// The till's program as a whole process: start-up's fatal paths, and (under
// Xvfb) a test page that drives the real window, its command channel, plugins,
// asset scheme and security policy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kProgram = fs::path(MARLUNE_BINARY_DIR) / "src" / "marlune";
const fs::path kTestShell = fs::path(MARLUNE_BINARY_DIR) / "tests" / "marlune_test_shell";

struct Outcome {
  int status = -1;  // exit status, or -1 when killed
  std::string err;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Starts a program with this process's environment changed by `env` (a
// value of nullopt removes the variable), its standard error to a file in
// `work`; -1 when it cannot be started.
pid_t start_program(const fs::path& program, const fs::path& work,
                    const std::map<std::string, std::optional<std::string>>& env) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : env) {
    if (value)
      vars[key] = *value;
    else
      vars.erase(key);
  }
  std::vector<std::string> entries;
  for (const auto& [key, value] : vars) entries.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  fs::path err_file = work / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits for a program started in `work` to end. One still running after six
// minutes is killed: a guard against a hung window, not a timing check (the
// minute of answers took over two on a loaded machine).
Outcome wait_program(pid_t pid, const fs::path& work) {
  Outcome outcome;
  if (pid < 0) return outcome;
  int status = 0;
  auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(6);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      outcome.err = slurp(work / "stderr.txt");
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.err = slurp(work / "stderr.txt");
  return outcome;
}

Outcome run_program(const fs::path& program, const fs::path& work,
                    const std::map<std::string, std::optional<std::string>>& env) {
  return wait_program(start_program(program, work, env), work);
}

// WebKit's helper processes may still be closing their files when the
// program's exit is seen: a file that vanishes during the walk is not an
// error, the walk is simply made again.
void remove_dir(const fs::path& dir) {
  std::error_code ec;
  for (int i = 0; i < 100; ++i) {
    fs::remove_all(dir, ec);
    if (!ec) return;
  }
  ADD_FAILURE() << "cannot remove " << dir << ": " << ec.message();
}

fs::path fresh_dir(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("marlune-" + name + "-" + std::to_string(getpid()));
  remove_dir(dir);
  fs::create_directories(dir);
  return dir;
}

// This process's children and their names. Made a subreaper, this process
// inherits what a program it ran leaves behind when it ends.
std::map<pid_t, std::string> children_of_this_process() {
  std::map<pid_t, std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
    const std::string stat = slurp(entry.path() / "stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == getpid()) out[std::stoi(name)] = stat.substr(open + 1, close - open - 1);
  }
  return out;
}

bool has_display() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

TEST(ShellStartup, WithoutADisplayEndsWithOneLineAndStatus101) {
  fs::path dir = fresh_dir("no-display");
  auto outcome = run_program(
      kProgram, dir,
      {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"XDG_DATA_HOME", (dir / "data").string()}});
  EXPECT_EQ(outcome.status, 101);
  EXPECT_EQ(outcome.err, "error while running application: cannot open display\n");
  remove_dir(dir);
}

class XvfbShell : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!has_display()) GTEST_SKIP() << "needs a display (runs under xvfb-run)";
    dir_ = fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    if (!dir_.empty()) remove_dir(dir_);
  }

  // One run of the test page (in one of its modes); its report.
  json run_page(const std::string& mode = "") {
    fs::path report = dir_ / "report.json";
    fs::remove(report);
    auto outcome = run_program(kTestShell, dir_,
                               {{"XDG_DATA_HOME", (dir_ / "data").string()},
                                {"MARLUNE_TEST_REPORT", report.string()},
                                {"MARLUNE_TEST_MODE", mode}});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    json parsed = json::parse(slurp(report), nullptr, false);
    EXPECT_TRUE(parsed.is_object()) << "no report; stderr: " << outcome.err;
    EXPECT_FALSE(parsed.contains("crashed")) << parsed.dump(2);
    return parsed.is_object() ? parsed : json::object();
  }

  fs::path log_file() const { return dir_ / "data" / "com.marlune-sales" / "logs" / "Marlune.log"; }

  fs::path dir_;
};

// A failed set-up says its one line and nothing else: no page process was
// started, whose sandbox would complain as the program ends under it.
TEST_F(XvfbShell, UnresolvableDataFolderFailsTheSetupHook) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  auto before = children_of_this_process();
  auto outcome = run_program(kProgram, dir_, {{"HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}});
  std::vector<std::string> left;
  for (const auto& [pid, name] : children_of_this_process()) {
    if (before.contains(pid)) continue;
    left.push_back(name);
    waitpid(pid, nullptr, WNOHANG);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_EQ(outcome.status, 101);
  EXPECT_EQ(outcome.err,
            "Failed to setup app: error encountered during setup hook: unable to resolve the application data "
            "folder: neither XDG_DATA_HOME nor HOME is an absolute path\n");
  for (const auto& name : left) EXPECT_TRUE(name != "bwrap" && !name.starts_with("WebKitWebProces")) << name;
}

TEST_F(XvfbShell, PageDrivesTheWindow) {
  json r = run_page();
  SCOPED_TRACE(r.dump(2));
  EXPECT_EQ(r["origin"], "marlune://app");

  // Answers and rejections: values as JSON, errors as the plain text.
  EXPECT_EQ(r["resolved"]["resolved"], true);
  EXPECT_TRUE(r["resolved"]["value"].is_string());
  EXPECT_EQ(r["rejected"], json({{"resolved", false}, {"type", "string"}, {"error", "TEST_CODE: it failed"}}));
  EXPECT_EQ(r["unknown"],
            json({{"resolved", false}, {"type", "string"}, {"error", "Command no_such_command not found"}}));
  EXPECT_EQ(r["badArgument"]["type"], "string");
  EXPECT_TRUE(
      r["badArgument"]["error"].get<std::string>().starts_with("invalid args `adminId` for command `fiscal_status`: "));
  EXPECT_EQ(r["async"], json::parse(R"([{"resolved":true,"value":{"n":1}},{"resolved":true,"value":[2,"two"]}])"));

  // Plugins: the page's log records (Info reaches the file, Debug does not),
  // the SQL bridge confined to its file, the opener's four schemes.
  EXPECT_EQ(r["logDebug"]["resolved"], true);
  EXPECT_EQ(r["logInfo"]["resolved"], true);
  std::string log = slurp(log_file());
  std::string nonce = r["logNonce"];
  EXPECT_NE(log.find("][INFO] info-record-" + nonce), std::string::npos) << log;
  EXPECT_EQ(log.find("debug-record-" + nonce), std::string::npos) << log;
  EXPECT_EQ(r["sqlOtherFile"]["resolved"], false);
  EXPECT_EQ(r["sqlOtherFile"]["type"], "string");
  EXPECT_EQ(r["sqlRoundTrip"],
            json::parse(R"({"resolved":true,"value":{"inserted":[1,1],"rows":[{"name":"Marlune"}]}})"));
  // The channel: only the top frame's relay holds it; deep requests are refused.
  EXPECT_EQ(r["topChannel"], false);
  EXPECT_EQ(r["frameChannel"], false);
  EXPECT_TRUE(r["frameReached"].is_null()) << "a frame reached a command";
  EXPECT_EQ(r["deepRequest"], json({{"err", "request nested too deeply: more than 128 levels"}}));
  EXPECT_EQ(r["openerRefused"],
            json({{"resolved", false}, {"type", "string"}, {"error", "Not allowed to open file:///etc/passwd"}}));

  // The security policy reaches the page and is enforced.
  EXPECT_EQ(r["fetchBlocked"]["resolved"], false);
  ASSERT_EQ(r["violations"].size(), 1u);
  EXPECT_EQ(r["violations"][0]["directive"], "connect-src");
  std::string csp = r["index"]["csp"].is_string() ? r["index"]["csp"].get<std::string>() : "";
  EXPECT_NE(csp.find("frame-src 'none'"), std::string::npos) << csp;
  EXPECT_NE(csp.find("script-src 'self' " + r["script"]["hash"].get<std::string>()), std::string::npos) << csp;

  EXPECT_EQ(r["navigationRefused"], true);
  EXPECT_EQ(r["originAfterNavigation"], "marlune://app");

  // Paths that name no asset serve index.html; types follow the extension.
  EXPECT_EQ(r["index"]["sameBody"], true);
  EXPECT_EQ(r["index"]["loginType"], "text/html; charset=utf-8");
  EXPECT_EQ(r["script"]["type"], "text/javascript; charset=utf-8");
}

// A day's traffic on the channel in a minute: thousands of answers, large
// and small, from the main loop and from other threads, and answers that
// come after WebKit let its idle script context go. Each reaches the page as
// it was sent, and the program lives to the end (answers once made as script
// values corrupted its memory and crashed it within seconds).
TEST_F(XvfbShell, AnswersOfEveryKindAndTimeReachThePageAndTheProgramLives) {
  json r = run_page("stress");
  EXPECT_EQ(r["answered"], 3602);
  EXPECT_EQ(r["wrong"], json::array());
}

TEST_F(XvfbShell, BrowserStorageOutlivesTheProgram) {
  json first = run_page();
  json second = run_page();
  EXPECT_TRUE(first["storedBefore"].is_null());
  EXPECT_EQ(second["storedBefore"], first["storedNow"]);
}

// Keys and clicks through the X server (XTest), as a person's and a
// scanner's reach the window: the shell tells a scanner's burst from
// typing, asks the page about it once, and hands the rest over in the order
// it was made; a page busy with each key sees a click after the keys typed
// before it.
TEST_F(XvfbShell, InputReachesThePageInTheOrderItWasMadeAndAScanAsOneCode) {
  fs::path report = dir_ / "report.json";
  fs::path ready = dir_ / "ready";
  pid_t pid = start_program(kTestShell, dir_,
                            {{"XDG_DATA_HOME", (dir_ / "data").string()},
                             {"MARLUNE_TEST_REPORT", report.string()},
                             {"MARLUNE_TEST_READY", ready.string()},
                             {"MARLUNE_TEST_MODE", "input"}});
  ASSERT_GT(pid, 0);
  auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!fs::exists(ready) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(ready)) << slurp(dir_ / "stderr.txt");
  auto x = [](const std::string& args) {
    int rc = std::system(("xdotool " + args).c_str());
    EXPECT_EQ(rc, 0) << args;
  };
  // The window has the keyboard; the pointer rests over the button (the lower half).
  x("search --sync --onlyvisible --name '^Marlune$' windowfocus --sync mousemove --window %1 300 600");
  x("type --delay 300 ab");                                         // typed: into the field
  x("key --delay 3 3 8 3 0 0 0 1 0 0 0 0 2 8 Return");              // a scan with Enter: taken
  x("key --delay 3 7 7 7 7 Return");                                // no code: typed, Enter too
  x("sleep 0.3 key --delay 3 8 0 0 0 5 0 0");                       // a scan without Enter: taken at its gap
  x("sleep 0.3 key --delay 20 5 0 sleep 0.02 click 1");             // keys the page is slow with, then a click
  x("sleep 0.3 key End");
  auto outcome = wait_program(pid, dir_);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  json r = json::parse(slurp(report), nullptr, false);
  ASSERT_TRUE(r.is_object()) << outcome.err;
  const json expected = json::array({
      {"key", "a"},
      {"key", "b"},
      {"scan", "3830001000028"},
      {"scan", "7777"},
      {"key", "7"},
      {"key", "7"},
      {"key", "7"},
      {"key", "7"},
      {"key", "Enter"},
      {"scan", "8000500"},
      {"key", "5"},
      {"key", "0"},
      {"press", "button"},
      {"key", "End"},
  });
  EXPECT_EQ(r["seen"], expected) << r.dump();
  EXPECT_EQ(r["field"], "ab777750");
  EXPECT_GE(r["markers"].get<int>(), 1) << "the click waited for the keys before it";
  // Every marker came back: nothing waited out its time.
  EXPECT_EQ(slurp(log_file()).find("without the page's word"), std::string::npos);
}

}  // namespace
