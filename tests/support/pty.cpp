/*
 * Opens a pseudo-terminal pair in raw mode, gives the master to an FdPeer for the test and keeps
 * the slave descriptor itself until destruction.
 */
#include "support/pty.hpp"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testkit {

std::expected<std::unique_ptr<Pty>, std::string> Pty::open() {
  int master = -1;
  int slave = -1;
  char name[256] = {};
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    return std::unexpected(std::string("openpty: ") + std::strerror(errno));
  }
  // Raw mode turns off echo and line-end translation, so binary protocol bytes pass through
  // unchanged.
  termios raw{};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  return std::unique_ptr<Pty>(new Pty(master, slave, name));
}

Pty::Pty(int master, int slave, std::string path)
    : master_(std::make_unique<FdPeer>(master)), slave_(slave), path_(std::move(path)) {}

Pty::~Pty() {
  master_.reset();
  ::close(slave_);
}

bool Pty::settings(::termios& out) const { return ::tcgetattr(slave_, &out) == 0; }

}  // namespace testkit
