/*
 * Checks the bridge's logging through the files it leaves: the form of a record, which levels are
 * written, rotation, reading the log back, and writing from several threads. The tests share a
 * fixture that gives each one an empty folder of its own. Apart from the reading cases that need
 * no logger, a test calls init_logging on a folder below it, logs through spdlog or page_log, and
 * then reads Marlune.log from disk. The default spdlog logger belongs to the whole process, so the
 * fixture swaps it out before the folder is deleted.
 */
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "bridge/log.hpp"

namespace {

namespace fs = std::filesystem;

class LogDir : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id, suite and test name together keep test processes that run side by side out of
    // each other's folders.
    root_ = fs::temp_directory_path() /
            ("marlune-log-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    // Process ids are reused, so a folder left by an aborted run could still be here with old
    // records in it.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    // Detach spdlog from the folder before it goes.
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("none"));
    fs::remove_all(root_);
  }
  // Binary mode keeps the bytes as written. A file that cannot be opened gives an empty text, not
  // a failure.
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The final newline adds no empty entry, so the size of the result is the number of records. A
  // stray carriage return would stay in the line and show up in the comparisons.
  static std::vector<std::string> lines(const fs::path& p) {
    std::vector<std::string> out;
    std::istringstream in(slurp(p));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  fs::path root_;
};

TEST_F(LogDir, RecordsAreOneLineEachInUtcAndInfoAndAbove) {
  // A local time zone far from UTC shows whether the time is UTC.
  ::setenv("TZ", "XYZ-14", 1);
  ::tzset();
  // Only root_ exists at this point, so init_logging has to create both levels.
  const fs::path dir = root_ / "data" / "logs";
  ASSERT_TRUE(marlune::bridge::init_logging(dir).has_value());

  // Taken on both sides of the logging calls, because the run may cross a full hour.
  const std::time_t before = std::time(nullptr);
  // The line break must come out as the visible characters \r\n. Written raw, it would split this
  // record in two and break the count below.
  spdlog::info("sale {} committed\r\nnext line", 7);
  spdlog::debug("native debug");
  spdlog::trace("native trace");
  spdlog::warn("coupon late");
  spdlog::error("ATK coupon for entry {} not created: {}", 3, "no key");
  // Levels 1 to 5 run from trace to error. The two lowest report success although they leave no
  // line, while 6 is outside the range and is refused.
  ASSERT_TRUE(marlune::bridge::page_log(1, "page trace", "f@a.js:1:1").has_value());
  ASSERT_TRUE(marlune::bridge::page_log(2, "page debug", "f@a.js:1:1").has_value());
  ASSERT_TRUE(marlune::bridge::page_log(3, "page info", "onSale@index.js:12:5").has_value());
  ASSERT_TRUE(marlune::bridge::page_log(4, "page warn", "").has_value());
  ASSERT_TRUE(marlune::bridge::page_log(5, "page\nerror", "x").has_value());
  EXPECT_FALSE(marlune::bridge::page_log(6, "what", "").has_value());
  const std::time_t after = std::time(nullptr);

  const auto got = lines(dir / "Marlune.log");
  // Three native and three page records remain. A page record names its location after "page:",
  // and an empty location leaves plain "[page]".
  const std::vector<std::string> tails{
      "[marlune][INFO] sale 7 committed\\r\\nnext line",
      "[marlune][WARN] coupon late",
      "[marlune][ERROR] ATK coupon for entry 3 not created: no key",
      "[page:onSale@index.js:12:5][INFO] page info",
      "[page][WARN] page warn",
      "[page:x][ERROR] page\\nerror",
  };
  // Must stop the test on a mismatch, since the loop below uses the same index for both lists.
  ASSERT_EQ(got.size(), tails.size()) << slurp(dir / "Marlune.log");
  const std::regex stamp(R"(^\[(\d{4}-\d{2}-\d{2})\]\[(\d{2}):\d{2}:\d{2}\](.*)$)");
  auto utc = [](std::time_t t) {
    char buf[32];
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H", &tm);
    return std::string(buf);
  };
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(got[i]);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(got[i], m, stamp));
    EXPECT_EQ(m[3].str(), tails[i]);
    // With the zone set above, local time is 14 hours ahead: 12:30 UTC would be stamped 02 on the
    // next day and match neither hour.
    const std::string hour = m[1].str() + " " + m[2].str();
    EXPECT_TRUE(hour == utc(before) || hour == utc(after)) << hour;
  }
  ::unsetenv("TZ");
  ::tzset();
}

TEST_F(LogDir, RotatesAtFortyThousandBytesKeepingOne) {
  const fs::path dir = root_ / "logs";
  ASSERT_TRUE(marlune::bridge::init_logging(dir).has_value());
  const std::string filler(200, 'x');
  // A record takes about 240 bytes, so 600 of them come to more than 140,000, enough to rotate
  // more than once and show that only one old file is kept.
  for (int i = 0; i < 600; ++i) spdlog::info("{} {}", i, filler);

  ASSERT_TRUE(fs::exists(dir / "Marlune.1.log"));
  EXPECT_FALSE(fs::exists(dir / "Marlune.2.log"));
  EXPECT_LE(fs::file_size(dir / "Marlune.log"), marlune::bridge::kLogMaxBytes);
  EXPECT_LE(fs::file_size(dir / "Marlune.1.log"), marlune::bridge::kLogMaxBytes);
  // A record is at most 243 bytes here. A file that is rotated only when the next record no longer
  // fits therefore ends less than 300 bytes below the limit.
  EXPECT_GT(fs::file_size(dir / "Marlune.1.log"), marlune::bridge::kLogMaxBytes - 300);
  // The newest record is in the current file, whole.
  const auto current = lines(dir / "Marlune.log");
  ASSERT_FALSE(current.empty());
  EXPECT_NE(current.back().find("] 599 xxx"), std::string::npos) << current.back();
}

TEST_F(LogDir, ReadLogFileCases) {
  // Missing folder: created, and no logs yet.
  const fs::path dir = root_ / "a" / "logs";
  auto missing = marlune::bridge::read_log_file(dir);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, "No logs yet.");
  EXPECT_TRUE(fs::is_directory(dir));

  // An empty file is an empty text.
  std::ofstream(dir / "Marlune.log").close();
  // An existing empty log differs from a missing one, which gives the "No logs yet." text.
  EXPECT_EQ(marlune::bridge::read_log_file(dir).value(), "");

  // The file the logging writes is the one read back.
  ASSERT_TRUE(marlune::bridge::init_logging(dir).has_value());
  spdlog::info("till opened – ready");
  // Nothing is flushed by hand before this read, so the record must already be in the file. The
  // dash takes several bytes in UTF-8 and must come back unescaped.
  auto text = marlune::bridge::read_log_file(dir);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->get<std::string>().find("[marlune][INFO] till opened – ready\n"), std::string::npos);

  // Content that is not UTF-8 is an error.
  std::ofstream(dir / "Marlune.log", std::ios::binary | std::ios::trunc) << "ok\xc3\x28";
  // The byte c3 opens a two-byte sequence, but 28 is no continuation byte.
  auto bad = marlune::bridge::read_log_file(dir);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(marlune::to_wire(bad.error()), "log file is not valid UTF-8");

  // Unreadable: the name taken by a folder.
  const fs::path other = root_ / "b";
  fs::create_directories(other / "Marlune.log");
  auto unreadable = marlune::bridge::read_log_file(other);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(marlune::to_wire(unreadable.error()), "Is a directory");

  // A folder that cannot be created answers the system's text.
  std::ofstream(root_ / "plain").close();
  // The parent is a regular file here, so no folder can be made below it.
  auto blocked = marlune::bridge::read_log_file(root_ / "plain" / "logs");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(marlune::to_wire(blocked.error()), "Not a directory");
}

TEST_F(LogDir, LoggingFromManyThreadsKeepsLinesWhole) {
  const fs::path dir = root_ / "logs";
  ASSERT_TRUE(marlune::bridge::init_logging(dir).has_value());
  std::vector<std::thread> threads;
  // Four threads with 50 records each give the 200 lines expected below. Odd threads log natively
  // and even ones as the page, so both paths compete for the same file. At under 60 bytes a line
  // the total stays near 11,000 bytes, far from a rotation.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        if (t % 2)
          spdlog::info("thread {} record {}", t, i);
        else
          (void)marlune::bridge::page_log(3, "thread " + std::to_string(t) + " record " + std::to_string(i), "");
      }
    });
  // All writers must be done before the file is counted, and a thread destroyed while still
  // joinable would end the process.
  for (auto& th : threads) th.join();
  const auto got = lines(dir / "Marlune.log");
  ASSERT_EQ(got.size(), 200u);
  const std::regex record(
      R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[(marlune|page)\]\[INFO\] thread \d record \d+$)");
  for (const auto& l : got) EXPECT_TRUE(std::regex_match(l, record)) << l;
}

}  // namespace
