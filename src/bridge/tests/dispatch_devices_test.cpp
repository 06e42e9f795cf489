// Device commands through the real table: the decoded transport arguments
// reach a printer on a loopback socket.
#include <future>

#include <gtest/gtest.h>

#include "bridge/commands.hpp"
#include "support/tcp_listener.hpp"

namespace {

using marlune::bridge::Answer;
using nlohmann::json;

Answer call(marlune::bridge::Dispatcher& d, std::string_view cmd, const json& args) {
  std::promise<Answer> done;
  auto fut = done.get_future();
  d.invoke(cmd, args, [&](Answer a) { done.set_value(std::move(a)); });
  return fut.get();
}

TEST(DispatchDevices, PrintAndDetectOverTcp) {
  auto listener = testkit::TcpListener::open();
  ASSERT_TRUE(listener.has_value()) << marlune::to_wire(listener.error());
  marlune::bridge::Dispatcher d(marlune::bridge::command_table({}));

  // All eight keys as the front end sends them; vendor and model ride along.
  json args{{"transport", "tcp"}, {"host", "127.0.0.1"}, {"port", (*listener)->port()},
            {"device", nullptr},  {"baud", nullptr},     {"vendor", "epson"},
            {"model", nullptr},   {"parity", nullptr},   {"base64", "G0AcLht0Ew=="}};
  Answer printed = call(d, "fiscal_print", args);
  ASSERT_TRUE(printed.has_value()) << marlune::to_wire(printed.error());
  EXPECT_EQ(*printed, nullptr);
  auto peer = (*listener)->accept();
  ASSERT_NE(peer, nullptr);
  const auto bytes = peer->read_to_end();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("\x1b@\x1c.\x1bt\x13"));

  Answer found = call(d, "fiscal_detect", args);
  ASSERT_TRUE(found.has_value()) << marlune::to_wire(found.error());
  EXPECT_EQ(*found, true);
  ASSERT_NE((*listener)->accept(), nullptr);

  // Bad Base64 is refused before anything opens.
  args["base64"] = "not base64!";
  Answer bad = call(d, "fiscal_print", args);
  ASSERT_FALSE(bad.has_value());
  // A port beyond 16 bits is refused by the decoder: nothing connects.
  args["port"] = 65536;
  Answer refused = call(d, "fiscal_detect", args);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(marlune::to_wire(refused.error()),
            "invalid args `port` for command `fiscal_detect`: invalid value: integer `65536`, expected u16");
  EXPECT_FALSE((*listener)->pending());
}

}  // namespace
