// A serial path from the page must name a terminal device under /dev: a
// device node made elsewhere is refused even when it is a working terminal,
// while a link into /dev is followed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

#include "devices/transport.hpp"
#include "support/pty.hpp"

namespace {

using marlune::devices::open_transport;

namespace fs = std::filesystem;

TEST(SerialPath, OnlyTerminalsUnderDevAreOpened) {
  auto pty = testkit::Pty::open();
  ASSERT_TRUE(pty) << marlune::to_wire(pty.error());
  const fs::path dir = fs::temp_directory_path() / ("marlune-serial-path-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);

  // A link to the real terminal resolves under /dev: it opens.
  fs::create_symlink((*pty)->path(), dir / "link");
  auto linked = open_transport({.transport = "serial", .device = (dir / "link").string()});
  EXPECT_TRUE(linked) << marlune::to_wire(linked.error());
  linked = std::unexpected(std::string());

  // The same terminal as a node outside /dev is refused before it is opened.
  struct stat st {};
  ASSERT_EQ(::stat((*pty)->path().c_str(), &st), 0);
  const std::string node = (dir / "ttyS9").string();
  if (::mknod(node.c_str(), S_IFCHR | 0600, st.st_rdev) != 0) {
    fs::remove_all(dir);
    GTEST_SKIP() << "cannot make device nodes here";
  }
  for (const std::string& path : {node, (dir / "." / "ttyS9").string()}) {
    SCOPED_TRACE(path);
    auto r = open_transport({.transport = "serial", .device = path});
    ASSERT_FALSE(r);
    EXPECT_EQ(marlune::to_wire(r.error()), "Not a serial port: " + path);
  }
  fs::create_symlink(node, dir / "link2");
  auto r = open_transport({.transport = "serial", .device = (dir / "link2").string()});
  ASSERT_FALSE(r);
  EXPECT_EQ(marlune::to_wire(r.error()), "Not a serial port: " + (dir / "link2").string());
  fs::remove_all(dir);
}

}  // namespace
