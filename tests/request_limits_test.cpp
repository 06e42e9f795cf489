// A hostile request line reaches the command tool's reader: 10^5 levels of
// nesting are answered with the reader's error and the tool goes on.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

// The tool runs as a separate process with files for its standard input and output, so a crash on
// deep nesting shows up as a signal in its wait status and does not take the test runner down.
TEST(InvokeTool, DeeplyNestedRequestIsAnsweredWithAnError) {
  fs::path dir = fs::temp_directory_path() / ("marlune-deep-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // 100,000 opening and as many closing brackets: the value is balanced, valid JSON, so depth is
  // the one reason to refuse it.
  const std::string levels = std::string(100'000, '[') + std::string(100'000, ']');
  {
    std::ofstream in(dir / "in.txt");
    in << R"({"cmd":"fiscal_status","args":)" << levels << "}\n";
    in << R"({"cmd":"fiscal_status","args":{"adminId":)" << levels << "}}\n";
    in << R"({"cmd":"fiscal_detect","args":{"transport":)" << levels << "}}\n";  // a task
    in << R"({"cmd":"fiscal_status","args":{"adminId":"b1"}})"
       << "\n";
  }
  const std::string tool = std::string(MARLUNE_BINARY_DIR) + "/src/marlune-invoke";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, (dir / "in.txt").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, (dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string xdg = "XDG_DATA_HOME=" + dir.string();
  std::string home = "HOME=" + dir.string();
  // The child gets these two variables and nothing else, which points its home and data
  // directories into the temporary directory.
  char* env[] = {xdg.data(), home.data(), nullptr};
  char flag[] = "--secrets=memory";
  char* argv[] = {const_cast<char*>(tool.c_str()), flag, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, tool.c_str(), &fa, nullptr, argv, env), 0);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the tool died with signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::ifstream out(dir / "out.txt");
  std::string line;
  std::map<int, nlohmann::json> answers;
  while (std::getline(out, line)) {
    auto a = nlohmann::json::parse(line);
    // Keyed by the line number in the answer, so the checks below don't depend on the order in
    // which answers were written.
    answers[a["line"].get<int>()] = a;
  }
  // This must hold before the lookups: operator[] would insert a null entry for a line without an
  // answer.
  ASSERT_EQ(answers.size(), 4u);
  for (int n : {1, 2, 3}) EXPECT_EQ(answers[n]["err"], "request nested too deeply: more than 128 levels") << n;
  EXPECT_TRUE(answers[4].contains("ok")) << answers[4];
  fs::remove_all(dir);
}

}  // namespace
