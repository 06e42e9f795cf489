/*
 * Gives each test its own directory, with links named lpstat, lpoptions and lp that lead to a
 * single stub. Test and tools talk through files there: answers go in under reply, and the calls
 * file and the numbered stdin files come back. SetUp has to run before a tool is started, because
 * child processes inherit PATH and STUB_DIR from it.
 */
#pragma once
// The CUPS tools replaced by a recording stub on PATH (see stubs/cups-tool).

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace stubs {

namespace fs = std::filesystem;

struct Call {
  std::string tool;
  std::vector<std::string> args;
  std::string lc_all;
  std::string lang;
};

// A file that can't be opened gives an empty string, so calls() before the first tool run is an
// empty list.
inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Puts the stubs first on PATH for the life of the fixture.
class CupsStubs : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("marlune-cups-stub-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    // Leftovers of an earlier process with the same id would otherwise be counted as calls of this
    // test.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "reply");
    const fs::path tool = fs::path(MARLUNE_SOURCE_DIR) / "src/osprint/tests/stubs/cups-tool";
    for (const char* name : {"lpstat", "lpoptions", "lp"}) fs::create_symlink(tool, dir_ / "bin" / name);
    const char* path = std::getenv("PATH");
    // Copied before setenv runs, which may invalidate the pointer that getenv returned.
    old_path_ = path ? path : "";
    ::setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
    ::setenv("STUB_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("STUB_DIR");
    fs::remove_all(dir_);
  }

  // The answer of one tool call: key "lpstat-e", "lpstat-a", "lp-d" or
  // "lpoptions-p.<queue>".
  void reply(const std::string& key, const std::string& out, const std::string& err = "", int rc = 0) {
    // All three files are written each time, so a later reply for the same key fully replaces an
    // earlier fail, exit code included.
    write_file(dir_ / "reply" / (key + ".out"), out);
    write_file(dir_ / "reply" / (key + ".err"), err);
    write_file(dir_ / "reply" / (key + ".rc"), std::to_string(rc));
  }
  void fail(const std::string& key, const std::string& err = "failed", int rc = 1) { reply(key, "", err, rc); }

  // A record is the tool's name, then tagged lines, then "--": "lpstat", "arg:-e", "LC_ALL:C",
  // "LANG:C", "--" gives one Call. An argument "--" is stored as "arg:--" and so does not end the
  // record. A record without its closing line is left out.
  std::vector<Call> calls() const {
    std::vector<Call> out;
    std::istringstream in(read_file(dir_ / "calls"));
    std::string line;
    Call c;
    bool fresh = true;
    while (std::getline(in, line)) {
      if (fresh) {
        c = Call{line, {}, {}, {}};
        fresh = false;
      } else if (line == "--") {
        out.push_back(c);
        fresh = true;
      } else if (line.starts_with("arg:")) {
        c.args.push_back(line.substr(4));
      } else if (line.starts_with("LC_ALL:")) {
        c.lc_all = line.substr(7);
      } else if (line.starts_with("LANG:")) {
        c.lang = line.substr(5);
      }
    }
    return out;
  }
  std::vector<std::string> tools() const {
    std::vector<std::string> t;
    for (const auto& c : calls()) t.push_back(c.tool + (c.args.empty() ? "" : " " + c.args[0]));
    return t;
  }
  // Standard input of the n-th lp run.
  std::string lp_stdin(int n) const { return read_file(dir_ / ("stdin." + std::to_string(n))); }
  // Counts up from stdin.0 to the first missing number, so it relies on runs being numbered
  // without gaps.
  int lp_runs() const {
    int n = 0;
    while (fs::exists(dir_ / ("stdin." + std::to_string(n)))) ++n;
    return n;
  }

  fs::path dir_;
  std::string old_path_;
};

}  // namespace stubs
