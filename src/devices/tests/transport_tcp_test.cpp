#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "devices/transport.hpp"
#include "fiscal_device/stream.hpp"
#include "support/tcp_listener.hpp"

namespace {

using marlune::devices::fiscal_detect;
using marlune::devices::fiscal_print;
using marlune::devices::open_transport;
using marlune::devices::TransportArgs;

using testkit::Bytes;
using testkit::TcpListener;

class TcpTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    auto l = TcpListener::open();
    ASSERT_TRUE(l) << marlune::to_wire(l.error());
    listener = std::move(*l);
    args = {.transport = "tcp", .host = "127.0.0.1", .port = listener->port()};
  }
  std::unique_ptr<TcpListener> listener;
  TransportArgs args;
};

TEST_F(TcpTransport, PrintDeliversExactlyTheDecodedBytes) {
  ASSERT_TRUE(fiscal_print(args, "G0AcLht0Ew=="));
  auto peer = listener->accept();
  ASSERT_TRUE(peer);
  // Reading to the end also proves that fiscal_print closed its connection, since the end only
  // comes once the stream is dropped.
  EXPECT_EQ(peer->read_to_end(), (Bytes{0x1B, 0x40, 0x1C, 0x2E, 0x1B, 0x74, 0x13}));
  EXPECT_FALSE(listener->pending());

  // An empty text still connects and writes nothing.
  ASSERT_TRUE(fiscal_print(args, ""));
  // The empty text decodes to no bytes, yet the connection is still opened, so there is a peer to
  // accept here.
  peer = listener->accept();
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->read_to_end(), Bytes{});
}

TEST_F(TcpTransport, BadBase64IsRefusedBeforeAnyConnection) {
  // Each text breaks one rule: three characters are no full group, padding stands before a data
  // character, a space is not in the alphabet, and one padding sign is short. In the last, `x` is
  // 49 (110001), so the four bits left over after 0x13 are not zero as they are with `w` (110000).
  for (const char* text : {"G0A", "G0=A", "G0Ac Lht0Ew==", "G0AcLht0Ew=", "G0AcLht0Ex=="}) {
    SCOPED_TRACE(text);
    auto r = fiscal_print(args, text);
    ASSERT_FALSE(r);
    EXPECT_FALSE(marlune::to_wire(r.error()).empty());
  }
  EXPECT_EQ(fiscal_print(args, "G0A").error(), "Invalid input length");
  // Decoding comes before opening, so bad text must leave no connection waiting in the listener's
  // queue.
  EXPECT_FALSE(listener->pending());
}

TEST_F(TcpTransport, DetectOnlyConnects) {
  EXPECT_EQ(fiscal_detect(args), true);
  // A connection is there, but it ends without a byte: detection must never make a printer act.
  auto peer = listener->accept();
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->read_to_end(), Bytes{});
}

TEST_F(TcpTransport, SilentPeerGivesNothingAndAnswersFlowBothWays) {
  auto stream = open_transport(args);
  ASSERT_TRUE(stream) << marlune::to_wire(stream.error());
  auto peer = listener->accept();
  ASSERT_TRUE(peer);

  auto b = marlune::fiscal_device::read_byte(**stream);  // waits out the 1 s read time-out
  ASSERT_TRUE(b) << marlune::to_wire(b.error());
  EXPECT_EQ(*b, std::nullopt);
  ASSERT_TRUE(peer->write("\x06"));
  // The time-out before this did not end the stream: the same connection still takes the late
  // answer.
  b = marlune::fiscal_device::read_byte(**stream);
  ASSERT_TRUE(b) << marlune::to_wire(b.error());
  EXPECT_EQ(*b, std::optional<std::uint8_t>(0x06));
  ASSERT_TRUE((*stream)->write_all(std::string_view("\x05")));
  EXPECT_EQ(peer->read(1), Bytes{0x05});
}

TEST_F(TcpTransport, ClosedPeerIsEndOfStreamAndWritingToItLeavesUsAlive) {
  auto stream = open_transport(args);
  ASSERT_TRUE(stream) << marlune::to_wire(stream.error());
  auto peer = listener->accept();
  ASSERT_TRUE(peer);
  peer.reset();  // the printer hangs up

  // A closed connection is an error here, unlike silence, which gives an empty optional. A caller
  // waiting for an answer can so stop at once.
  auto r = marlune::fiscal_device::read_byte(**stream);
  ASSERT_FALSE(r);
  EXPECT_EQ(marlune::to_wire(r.error()), "Connection closed by the fiscal device");

  // The first write may still be taken; once the reset is back, writes fail
  // with an error instead of a signal that would end the process.
  std::optional<IoError> failure;
  // Up to 200 tries with 5 ms between them allow about one second for the peer's reset to come
  // back. The loop stops at the first failed write.
  for (int i = 0; i < 200 && !failure; ++i) {
    if (auto w = (*stream)->write_all(std::string_view("\x1b@")); !w)
      failure = w.error();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(failure);
  // The exact text is left open, because the failure can be a reset connection or a broken pipe
  // depending on timing.
  EXPECT_FALSE(failure->text.empty());
}

TEST_F(TcpTransport, RefusedConnectionGivesTheSystemText) {
  // A port that was ours and is closed now: nobody listens there.
  const std::uint16_t port = listener->port();
  listener.reset();
  const TransportArgs closed{.transport = "tcp", .host = "127.0.0.1", .port = port};
  auto s = open_transport(closed);
  // Once the listener is closed its port is free for other programs, and a successful connection
  // then says nothing about this code.
  if (s) GTEST_SKIP() << "the freed port was taken by another process meanwhile";
  EXPECT_EQ(marlune::to_wire(s.error()), "Connection refused");
  EXPECT_EQ(fiscal_detect(closed), false);
  EXPECT_EQ(fiscal_print(closed, "G0AcLht0Ew==").error(), "Connection refused");
}

}  // namespace
