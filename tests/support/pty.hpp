#pragma once
// A pseudo-terminal pair standing in for a serial device: the till opens
// path() as its serial port, the test (or a simulator) sits on the master.

#include <expected>
#include <memory>
#include <string>

#include <termios.h>

#include "support/fd_peer.hpp"

namespace testkit {

class Pty {
 public:
  static std::expected<std::unique_ptr<Pty>, std::string> open();
  ~Pty();

  // The terminal device the till opens.
  const std::string& path() const { return path_; }
  // The far side: reads what the till wrote, writes what the device says.
  FdPeer& device() { return *master_; }
  // The terminal's settings as the till left them (shared by both sides).
  bool settings(::termios& out) const;

 private:
  Pty(int master, int slave, std::string path);
  std::unique_ptr<FdPeer> master_;
  int slave_;  // held open so the master keeps working between the till's opens
  std::string path_;
};

}  // namespace testkit
