// A large print on a slow serial port: the port takes bytes only as fast as
// its reader drains them, with pauses of seconds between wake-ups, and the
// print still arrives whole.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "devices/transport.hpp"
#include "base/bytes.hpp"
#include "support/pty.hpp"

namespace {

using marlune::devices::fiscal_print;
using marlune::devices::TransportArgs;

using testkit::Bytes;

// Drains the far side at a fixed, slow rate (about 10 KB/s): a pseudo
// terminal wakes its writer only once the reader has nearly emptied its
// buffer, which then takes about two seconds.
class SlowReader {
 public:
  explicit SlowReader(int fd) : fd_(fd), thread_([this] { run(); }) {}
  ~SlowReader() {
    stop_ = true;
    thread_.join();
  }
  Bytes wait_for(std::size_t n) {
    for (int i = 0; i < 3000 && size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lock(mu_);
    return got_;
  }

 private:
  std::size_t size() {
    std::lock_guard lock(mu_);
    return got_.size();
  }
  void run() {
    std::uint8_t buf[512];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
          std::lock_guard lock(mu_);
          got_.insert(got_.end(), buf, buf + n);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  int fd_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  Bytes got_;
  std::thread thread_;
};

TEST(SerialTransportSlow, LargePrintArrivesWholeOnASlowlyDrainingPort) {
  auto pty = testkit::Pty::open();
  ASSERT_TRUE(pty) << marlune::to_wire(pty.error());
  Bytes raster(40'000);
  for (std::size_t i = 0; i < raster.size(); ++i) raster[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  const std::string b64 = marlune::base::base64_encode(std::span<const std::uint8_t>(raster));

  SlowReader reader((*pty)->device().fd());
  TransportArgs args{.transport = "serial", .device = (*pty)->path(), .baud = 9600};
  auto printed = fiscal_print(args, b64);
  ASSERT_TRUE(printed) << marlune::to_wire(printed.error());
  EXPECT_EQ(reader.wait_for(raster.size()), raster);
}

}  // namespace
