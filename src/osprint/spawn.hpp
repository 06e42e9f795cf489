#pragma once
// Child processes of the printer tools: an argument vector through
// posix_spawnp (never a shell), chosen environment entries, and all pipes
// serviced together so that neither side can block the other.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marlune::osprint::spawn {

struct Request {
  std::string program;            // looked up in PATH
  std::vector<std::string> args;  // without the program name
  // Added to the inherited environment, replacing entries of the same name.
  std::vector<std::pair<std::string, std::string>> env;
  // Standard input: a pipe fed with these bytes, or empty (/dev/null).
  std::optional<std::span<const std::uint8_t>> input;
  bool capture_stdout = true;  // else /dev/null
  std::chrono::milliseconds timeout{60'000};
};

struct Outcome {
  bool exited_zero = false;
  std::string out;  // raw bytes
  std::string err;  // raw bytes
};

// Which step failed; `text` is the system's error text.
struct Failure {
  enum class Step { start, write, wait, timeout } step;
  std::string text;
};

std::expected<Outcome, Failure> run(const Request& req);

}  // namespace marlune::osprint::spawn
