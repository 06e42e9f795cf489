// The detection commands through the real command table.
#include <future>

#include <gtest/gtest.h>

#include "devices_detect.hpp"
#include "lib.hpp"

namespace {

using marlune::Answer;
using nlohmann::json;

// Turns the callback answer into a blocking call. The callback holds a reference to the local
// promise, which stays alive because get() waits for the answer; a command that never answered
// would hang the test here.
Answer call(marlune::Dispatcher& d, std::string_view cmd, const json& args) {
  std::promise<Answer> done;
  auto fut = done.get_future();
  d.invoke(cmd, args, [&](Answer a) { done.set_value(std::move(a)); });
  return fut.get();
}

TEST(DetectCommands, ArgumentsAnswersAndErrors) {
  marlune::Dispatcher d(marlune::command_table({}));

  // 70000 is above 65535, the largest u16, so the arguments are refused before a connection is
  // tried.
  Answer refused = call(d, "fiscal_auto_detect", {{"args", {{"transport", "tcp"}, {"port", 70000}}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "invalid args `args` for command `fiscal_auto_detect`: invalid value: integer `70000`, expected u16");

  // A network printer nobody listens for: only that address is tried.
  Answer none = call(d, "fiscal_auto_detect", {{"args", {{"transport", "tcp"}, {"host", "127.0.0.1"}, {"port", 1}}}});
  // Finding no printer is a successful answer of null, not an error.
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, nullptr);

  Answer unknown = call(d, "fiscal_device_detect", {{"protocol", "escpos"}, {"transport", "tcp"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unsupported fiscal protocol 'escpos'");
  Answer unreachable =
      call(d, "fiscal_device_detect", {{"protocol", "tremol-zfp"}, {"transport", "tcp"}, {"host", "127.0.0.1"}, {"port", 1}});
  // An unreachable printer is likewise a plain false; only the unknown protocol above is an error.
  ASSERT_TRUE(unreachable) << unreachable.error();
  EXPECT_EQ(*unreachable, false);

  Answer usb = call(d, "fiscal_list_usb_printers", json::object());
  ASSERT_TRUE(usb) << usb.error();
  EXPECT_TRUE(usb->is_array());

  // Runs only where serial ports can be listed. The path given to the diagnosis is not a listed
  // port, so its result is empty.
  if (detect::list_serial_ports()) {
    Answer diag = call(d, "fiscal_diagnose", {{"args", {{"device", "/dev/marlune-unlisted"}}}});
    ASSERT_TRUE(diag) << diag.error();
    EXPECT_EQ(diag->dump(), "[]");
    Answer ports = call(d, "fiscal_list_ports", json::object());
    ASSERT_TRUE(ports) << ports.error();
    EXPECT_TRUE(ports->is_array());
  }
}

}  // namespace
