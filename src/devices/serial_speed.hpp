#pragma once
// Baud rates without a Bnnn constant. Apart from serial.cpp because the
// kernel's termios2 header clashes with <termios.h>; this header includes
// neither.

#include <cstdint>

namespace marlune::devices {

// Sets `baud` as the port's input and output speed; 0 or the errno.
int set_custom_serial_speed(int fd, std::uint32_t baud);

}  // namespace marlune::devices
