/*
 * Checks how single-byte reads, whole-buffer writes and errno mapping turn stream events into
 * results, using a stream whose reads and writes follow a script. Queued events are consumed in
 * order, so each expectation depends on the ones before it. Time comes from a manual clock that
 * the stream moves on a silent read, so nothing really waits. The helper folds the three possible
 * outcomes of a read into one string to keep expectations on one line.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fiscal_device/stream.hpp"
#include "support/scripted_stream.hpp"

namespace {

using marlune::fiscal_device::read_byte;
using testkit::ManualClock;
using testkit::ScriptedStream;

// read_byte's answer as one comparable text: "06", "none" or the error.
std::string got(ReadWrite& s) {
  const auto r = read_byte(s);
  if (!r) return marlune::to_wire(r.error());
  // The outer result holds the error and the inner optional the byte, so an empty optional is a
  // quiet read, not a failure.
  if (!*r) return "none";
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", **r);
  return buf;
}

TEST(ReadByte, AnswersByteNothingOrErrorByWhatTheReadGave) {
  ManualClock clock;
  ScriptedStream s(&clock);
  // Each call queues one step. The interrupted error has no expectation of its own below, because
  // the same read goes on to return 02.
  s.bytes({0x06, 0x15})
      .silence()
      .read_error(IoErrorKind::would_block, "Resource temporarily unavailable")
      .read_error(IoErrorKind::interrupted, "Interrupted system call")
      .bytes({0x02})
      .read_error(IoErrorKind::other, "Input/output error")
      .read_error(IoErrorKind::unsupported, "Operation not supported")
      .end();

  EXPECT_EQ(got(s), "06");
  EXPECT_EQ(got(s), "15");
  const auto t0 = clock.now();
  EXPECT_EQ(got(s), "none");  // timed out
  EXPECT_EQ(clock.now() - t0, std::chrono::seconds(1));
  EXPECT_EQ(got(s), "none");  // would block
  EXPECT_EQ(got(s), "02");    // interrupted read is repeated
  EXPECT_EQ(got(s), "Input/output error");
  EXPECT_EQ(got(s), "Operation not supported");
  EXPECT_EQ(got(s), "Connection closed by the fiscal device");
  // The end of the stream is lasting: a second read reports it again instead of turning into
  // silence.
  EXPECT_EQ(got(s), "Connection closed by the fiscal device");
}

TEST(ReadByte, ScriptThatRanOutIsSilence) {
  ScriptedStream s;
  EXPECT_EQ(got(s), "none");
  EXPECT_EQ(got(s), "none");
}

TEST(WriteAll, KeepsWritingPartialWritesAndRetriesInterruptions) {
  ScriptedStream s;
  // Seven bytes at three per write go out as 3, 3 and 1. The interrupted attempt takes no bytes
  // and is not counted among the three writes.
  s.max_write(3).fail_write(IoErrorKind::interrupted, "Interrupted system call");
  const std::vector<std::uint8_t> data{1, 2, 3, 4, 5, 6, 7};
  ASSERT_TRUE(s.write_all(data));
  EXPECT_EQ(s.written(), data);
  EXPECT_EQ(s.writes().size(), 3u);
}

TEST(WriteAll, FailsOnAnErrorOrWhenTheDeviceTakesNothing) {
  ScriptedStream failing;
  failing.fail_write(IoErrorKind::other, "Broken pipe");
  auto r = failing.write_all(std::string_view("abc"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Broken pipe");

  ScriptedStream stuck;
  // A write that takes zero bytes without an error has to end the loop, or write_all would spin
  // forever.
  stuck.max_write(0);
  r = stuck.write_all(std::string_view("abc"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::write_zero);
}

TEST(ScriptedStream, SimulatorAnswersAfterEachWrite) {
  ScriptedStream s;
  s.on_write([](ScriptedStream& self, std::span<const std::uint8_t> bytes) {
    if (!bytes.empty() && bytes[0] == 0x05) self.bytes({0x06});
  });
  // Nothing has been written yet, so the callback has not queued an answer.
  EXPECT_EQ(got(s), "none");
  ASSERT_TRUE(s.write_all(std::span<const std::uint8_t>(std::vector<std::uint8_t>{0x05})));
  ASSERT_TRUE(s.flush());
  EXPECT_EQ(got(s), "06");
  EXPECT_EQ(s.flushes(), std::vector<std::size_t>{1});
}

TEST(IoErrorFromErrno, MapsTimeOutKinds) {
  EXPECT_EQ(IoError::from_errno(EAGAIN).kind, IoErrorKind::would_block);
  EXPECT_EQ(IoError::from_errno(ETIMEDOUT).kind, IoErrorKind::timed_out);
  EXPECT_EQ(IoError::from_errno(EINTR).kind, IoErrorKind::interrupted);
  const IoError pipe = IoError::from_errno(EPIPE);
  EXPECT_EQ(pipe.kind, IoErrorKind::other);
  EXPECT_EQ(pipe.text, "Broken pipe");
}

}  // namespace
