// Against a real print service: a private cupsd on a unix socket in a temp
// folder, one queue whose device hands each job to a capture backend that
// writes it to a file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "bridge/commands.hpp"
#include "bridge/log.hpp"
#include "devices/transport.hpp"
#include "base/bytes.hpp"
#include "osprint/osprint.hpp"

namespace {

using marlune::devices::fiscal_print;

namespace fs = std::filesystem;

// Binary mode keeps the bytes unchanged; a file that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test its own daemon. SetUp builds the folder tree, backend and configuration, starts
// cupsd and points CUPS_SERVER at its socket; the tools started by the code under test inherit
// that variable. TearDown undoes this and also runs after a skip, when pid_ is still -1 and dir_
// empty.
class CupsServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "cupsd needs root to start its jobs";
    if (!fs::exists("/usr/sbin/cupsd") || !fs::exists("/usr/lib/cups/daemon/cups-exec")) {
      GTEST_SKIP() << "cupsd is not installed";
    }
    // The process id keeps parallel runs apart, and leftovers under the same id are removed first.
    dir_ = fs::temp_directory_path() / ("marlune-cupsd-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    for (const char* d : {"conf", "spool", "cache", "state", "log", "tmp", "bin/backend"}) {
      fs::create_directories(dir_ / d);
    }
    // Mode 755: the configuration below names user lp, which has to be able to enter this folder.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    // ServerBin will point at the private bin folder, so the system's helpers are linked in while
    // the backend folder holds nothing but the capture script.
    fs::create_directory_symlink("/usr/lib/cups/daemon", dir_ / "bin/daemon");
    fs::create_directory_symlink("/usr/lib/cups/filter", dir_ / "bin/filter");
    // A raw queue on a file: device runs no filter and so writes nothing;
    // this backend (root-only mode, so it runs as root) writes each job.
    const auto backend = dir_ / "bin/backend/capture";
    // Called without arguments the script describes itself, as a backend must for device
    // discovery. Otherwise it takes the job from the file in its sixth argument or from standard
    // input. Writing to a .tmp name and renaming it means that job() never sees a half-written
    // file. With the device capture:/x/out the jobs become /x/out.0, /x/out.1 and so on.
    std::ofstream(backend)
        << "#!/bin/sh\n"
           "[ $# -eq 0 ] && { echo 'direct capture \"Unknown\" \"Capture\"'; exit 0; }\n"
           "out=${DEVICE_URI#capture:}\n"
           "n=0; while [ -e \"$out.$n\" ]; do n=$((n+1)); done\n"
           "if [ -n \"$6\" ]; then cat \"$6\"; else cat; fi > \"$out.tmp\" && mv \"$out.tmp\" \"$out.$n\"\n";
    fs::permissions(backend, fs::perms::owner_all);

    const std::string d = dir_.string();
    socket_ = d + "/cups.sock";
    std::ofstream(dir_ / "conf/cupsd.conf") << "Listen " << socket_ << "\n"
                                            << "LogLevel warn\nWebInterface No\nBrowsing No\n"
                                               "DefaultAuthType None\n"
                                               "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                               "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                                               "</Policy>\n";
    std::ofstream(dir_ / "conf/cups-files.conf") << "ServerRoot " << d << "/conf\nServerBin " << d << "/bin\n"
                                                 << "RequestRoot " << d << "/spool\nCacheDir " << d << "/cache\n"
                                                 << "StateDir " << d << "/state\nTempDir " << d << "/tmp\n"
                                                 << "AccessLog " << d << "/log/access_log\nErrorLog " << d
                                                 << "/log/error_log\nPageLog " << d << "/log/page_log\n"
                                                 << "User lp\nGroup lp\n";

    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    // The -f option keeps cupsd in the foreground, so pid_ is the daemon itself and TearDown can
    // signal it. If exec fails, _exit leaves without running the test program's own cleanup in the
    // child.
    if (pid_ == 0) {
      const std::string c = d + "/conf/cupsd.conf", s = d + "/conf/cups-files.conf";
      ::execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", c.c_str(), "-s", s.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Up to 200 waits of 50 ms, so 10 seconds; if no socket appears, the daemon's error log is
    // shown.
    for (int i = 0; i < 200 && !fs::exists(socket_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(socket_)) << slurp(dir_ / "log/error_log");
    ::setenv("CUPS_SERVER", socket_.c_str(), 1);
  }

  void TearDown() override {
    // The check matters: kill with -1 would signal every process the caller may reach. The daemon
    // is waited for before its folder is deleted, since it may still be writing there.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    ::unsetenv("CUPS_SERVER");
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The n-th job's bytes once the backend wrote them (bounded wait).
  std::optional<std::string> job(int n) {
    const auto p = dir_ / ("out." + std::to_string(n));
    // At most 400 waits of 50 ms, so 20 seconds, because lp returns once the job is queued, not
    // when the backend has finished.
    for (int i = 0; i < 400 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!fs::exists(p)) return std::nullopt;
    return slurp(p);
  }

  fs::path dir_;
  std::string socket_;
  pid_t pid_ = -1;
};

TEST_F(CupsServer, SystemTransportPutsExactlyTheSentBytesInAJob) {
  // The -E after the queue name enables the queue and lets it accept jobs; without it the print
  // below would not get through.
  auto added =
      marlune::osprint::cups::run("lpadmin", {"-p", "Receipt_80", "-v", "capture:" + (dir_ / "out").string(), "-E"});
  ASSERT_TRUE(added) << marlune::to_wire(added.error());

  const auto printers = marlune::osprint::cups::list();
  ASSERT_EQ(printers.size(), 1u);
  EXPECT_EQ(printers[0].name, "Receipt_80");
  EXPECT_EQ(printers[0].port, "capture:" + (dir_ / "out").string());
  EXPECT_FALSE(printers[0].offline);
  // The same queue through the listing command, as the page gets it.
  marlune::bridge::Dispatcher d(marlune::bridge::command_table({}), 1);
  // The answer comes through a callback, so the promise makes the test wait for it.
  std::promise<marlune::bridge::Answer> listed;
  d.invoke("fiscal_list_printers", nlohmann::json::object(),
           [&](marlune::bridge::Answer a) { listed.set_value(std::move(a)); });
  auto answer = listed.get_future().get();
  ASSERT_TRUE(answer) << marlune::to_wire(answer.error());
  // Compared as exact text, which also fixes the key order. The receipt flag is true because the
  // upper-case name and driver contain "RECEIPT" and "RAW PRINTER".
  EXPECT_EQ(answer->dump(), R"([{"name":"Receipt_80","driver":"Local Raw Printer","port":"capture:)" +
                                (dir_ / "out").string() + R"(","receipt":true,"offline":false}])");

  std::string bytes;
  // Every byte value from 0 to 255 occurs once here, so a text conversion or filter on the way
  // would show up as a difference.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  bytes += "\x1b@Receipt \xc3\xab\n\x1dV\x00";
  // The queue is asked for in lower case although it was created as Receipt_80, so this passes
  // only if case is ignored.
  ASSERT_TRUE(fiscal_print({.transport = "system", .device = "receipt_80"}, marlune::base::base64_encode(bytes)));
  EXPECT_EQ(job(0), bytes);

  // With no bytes to send, no write can fail first, and the error comes from lp refusing the
  // unknown queue.
  auto nope = marlune::osprint::cups::print_raw("Missing_Queue", {});
  ASSERT_FALSE(nope);
  EXPECT_TRUE(marlune::to_wire(nope.error()).starts_with("lp: ")) << marlune::to_wire(nope.error());
}

}  // namespace
