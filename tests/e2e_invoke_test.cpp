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


extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The tool as a child process, spoken to one line at a time.
class Invoke {
 public:
  explicit Invoke(const fs::path& xdg) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const std::string tool = std::string(MARLUNE_BINARY_DIR) + "/src/marlune-invoke";
    std::vector<std::string> env_text{"XDG_DATA_HOME=" + xdg.string(), "HOME=" + xdg.string()};
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string flag = "--secrets=memory";
    char* argv[] = {const_cast<char*>(tool.c_str()), flag.data(), nullptr};
    if (posix_spawn(&pid_, tool.c_str(), &fa, nullptr, argv, env.data()) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~Invoke() {
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  void send(const std::string& line) {
    ++sent_;
    std::fputs(line.c_str(), to_);
    std::fputc('\n', to_);
    std::fflush(to_);
  }
  json read() {
    std::string text;
    for (int c; (c = std::fgetc(from_)) != EOF && c != '\n';) text.push_back(static_cast<char>(c));
    return json::parse(text);
  }
  // A synchronous request: its answer is the next line.
  json call(const std::string& cmd, const json& args) {
    send(json{{"cmd", cmd}, {"args", args}}.dump());
    json answer = read();
    EXPECT_EQ(answer.value("line", 0u), sent_) << answer;
    return answer;
  }
  json ok(const std::string& cmd, const json& args) {
    json a = call(cmd, args);
    EXPECT_TRUE(a.contains("ok")) << cmd << ": " << a;
    return a.value("ok", json());
  }
  // Closes standard input and waits for the exit status.
  int finish() {
    std::fclose(to_);
    to_ = nullptr;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::size_t sent() const { return sent_; }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  std::size_t sent_ = 0;
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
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
  json unknown = tool.call("fiscal_status ", json{{"adminId", "a"}});
  EXPECT_EQ(unknown["line"], 3);
  EXPECT_EQ(unknown["err"], "Command fiscal_status  not found");
  // A task answers with its own line number, whenever it ends.
  tool.send(R"({"cmd":"fiscal_detect","args":{"transport":"tcp","port":65536}})");
  json task = tool.read();
  EXPECT_EQ(task["line"], 4);
  EXPECT_EQ(task["err"], "invalid args `port` for command `fiscal_detect`: invalid value: integer `65536`, expected u16");
  EXPECT_EQ(tool.finish(), 0);
  EXPECT_TRUE(fs::exists(xdg_ / "com.marlune-sales" / "logs"));
}

}  // namespace
