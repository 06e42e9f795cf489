// The detection commands through the real command table.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "bridge/commands.hpp"
#include "support/pty.hpp"

namespace {

namespace fs = std::filesystem;
using marlune::bridge::Answer;
using nlohmann::json;

Answer call(marlune::bridge::Dispatcher& d, std::string_view cmd, const json& args) {
  std::promise<Answer> done;
  auto fut = done.get_future();
  d.invoke(cmd, args, [&](Answer a) { done.set_value(std::move(a)); });
  return fut.get();
}

TEST(DetectCommands, ArgumentsAnswersAndErrors) {
  marlune::bridge::Dispatcher d(marlune::bridge::command_table({}));

  Answer refused = call(d, "fiscal_auto_detect", {{"args", {{"transport", "tcp"}, {"port", 70000}}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(marlune::to_wire(refused.error()),
            "invalid args `args` for command `fiscal_auto_detect`: invalid value: integer `70000`, expected u16");

  // A network printer nobody listens for: only that address is tried.
  Answer none = call(d, "fiscal_auto_detect", {{"args", {{"transport", "tcp"}, {"host", "127.0.0.1"}, {"port", 1}}}});
  ASSERT_TRUE(none) << marlune::to_wire(none.error());
  EXPECT_EQ(*none, nullptr);

  Answer unknown = call(d, "fiscal_device_detect", {{"protocol", "escpos"}, {"transport", "tcp"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(marlune::to_wire(unknown.error()), "Unsupported fiscal protocol 'escpos'");
  Answer unreachable = call(d, "fiscal_device_detect",
                            {{"protocol", "tremol-zfp"}, {"transport", "tcp"}, {"host", "127.0.0.1"}, {"port", 1}});
  ASSERT_TRUE(unreachable) << marlune::to_wire(unreachable.error());
  EXPECT_EQ(*unreachable, false);
}

// Gives this process a machine whose hardware is known: /sys/class/tty holds
// one USB serial adapter (vendor 1a86, no texts) named ttyUSB7, /dev holds
// only ttyUSB7, which is the pseudo-terminal `pty`, and the USB bus shows no
// device. Needs a mount namespace of its own (src/CMakeLists.txt runs the
// case under unshare).
marlune::Result<void> known_machine(const std::string& pty, const fs::path& stage) {
  auto fail = [](const std::string& what) { return std::unexpected(what + ": " + std::strerror(errno)); };
  auto mount_tmpfs = [](const fs::path& at) { return ::mount("none", at.c_str(), "tmpfs", 0, nullptr) == 0; };
  auto bind = [](const fs::path& from, const fs::path& to) {
    std::ofstream{to};
    return ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
  };
  fs::create_directories(stage);
  if (!mount_tmpfs(stage)) return fail("tmpfs on " + stage.string());
  // The terminal stays reachable from here once /dev is covered.
  if (!bind(pty, stage / "pty")) return fail("bind " + pty);

  const fs::path usb = stage / "devices/pci0000:00/usb1/1-1";
  const fs::path tty = usb / "1-1:1.0/ttyUSB7/tty/ttyUSB7";
  fs::create_directories(tty);
  fs::create_directory_symlink(usb / "1-1:1.0", tty / "device");
  for (const auto& [file, text] :
       {std::pair{"busnum", "1"}, {"devnum", "7"}, {"idVendor", "1a86"}, {"idProduct", "7523"}})
    std::ofstream(usb / file) << text << "\n";

  if (!mount_tmpfs("/sys/class/tty")) return fail("tmpfs on /sys/class/tty");
  fs::create_directory_symlink(tty, "/sys/class/tty/ttyUSB7");
  if (!mount_tmpfs("/dev")) return fail("tmpfs on /dev");
  if (fs::exists("/sys/bus/usb/devices") && !mount_tmpfs("/sys/bus/usb/devices"))
    return fail("tmpfs on /sys/bus/usb/devices");
  if (!bind(stage / "pty", "/dev/ttyUSB7")) return fail("bind /dev/ttyUSB7");
  return {};
}

TEST(DetectCommands, ListingsOfAKnownMachine) {
  if (!std::getenv("MARLUNE_KNOWN_MACHINE")) GTEST_SKIP() << "runs in a mount namespace of its own (ctest)";
  auto pty = testkit::Pty::open();
  ASSERT_TRUE(pty) << marlune::to_wire(pty.error());
  // The staging folder is the one trace left outside the namespace.
  struct Stage {
    fs::path path = fs::temp_directory_path() / ("marlune-machine-" + std::to_string(::getpid()));
    ~Stage() {
      ::umount2(path.c_str(), MNT_DETACH);
      std::error_code ec;
      fs::remove(path, ec);
    }
  } stage;
  auto made = known_machine((*pty)->path(), stage.path);
  ASSERT_TRUE(made) << marlune::to_wire(made.error());
  marlune::bridge::Dispatcher d(marlune::bridge::command_table({}));

  Answer ports = call(d, "fiscal_list_ports", json::object());
  ASSERT_TRUE(ports) << marlune::to_wire(ports.error());
  EXPECT_EQ(ports->dump(),
            R"([{"device":"/dev/ttyUSB7","vendor":null,"model":null,"usb":true,"label":"QinHeng CH340"}])");
  Answer unlisted = call(d, "fiscal_diagnose", {{"args", {{"device", "/dev/marlune-unlisted"}}}});
  ASSERT_TRUE(unlisted) << marlune::to_wire(unlisted.error());
  EXPECT_EQ(unlisted->dump(), "[]");
  // No USB device: no printers, and no error either.
  Answer usb = call(d, "fiscal_list_usb_printers", json::object());
  ASSERT_TRUE(usb) << marlune::to_wire(usb.error());
  EXPECT_EQ(usb->dump(), "[]");

  // The listed path is the terminal: a byte written there reaches its far side.
  {
    std::ofstream port("/dev/ttyUSB7");
    port << 'x' << std::flush;
  }
  EXPECT_EQ((*pty)->device().read(1), (testkit::Bytes{'x'}));
}

}  // namespace
