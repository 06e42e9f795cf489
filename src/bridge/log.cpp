// The native side's log file and the command that reads it back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include "bridge/log.hpp"

namespace marlune::bridge {

namespace fs = std::filesystem;

namespace {

// Target of the native side's own records.
constexpr std::string_view kNativeTarget = "marlune";
// Target of the page's records; its location, when given, follows a colon.
constexpr std::string_view kPageTarget = "page";

// One record is one line: CR and LF inside it are written as \r and \n.
void append_escaped(std::string_view s, spdlog::memory_buf_t& dest) {
  // A backslash already in the text is copied unchanged, so the escaping cannot be undone: a real
  // line feed and the two characters \n look the same in the file.
  for (char c : s) {
    if (c == '\n')
      dest.append(std::string_view("\\n"));
    else if (c == '\r')
      dest.append(std::string_view("\\r"));
    else
      dest.push_back(c);
  }
}

// The default branch gives err, critical and any other value the name ERROR.
std::string_view level_name(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARN";
    default:
      return "ERROR";
  }
}

// The logger name is escaped too, because page_log puts the location text it was given into that
// name.
class TargetFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    append_escaped(std::string_view(msg.logger_name.data(), msg.logger_name.size()), dest);
  }
  // The pattern formatter puts clones of its registered flags into the compiled pattern. The flag
  // holds no state, so a new object is a full copy.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<TargetFlag>(); }
};

class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    dest.append(level_name(msg.level));
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

class MessageFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    append_escaped(std::string_view(msg.payload.data(), msg.payload.size()), dest);
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<MessageFlag>(); }
};

// The logger installed by init_logging; page records go to its sinks.
std::mutex g_mu;
// Read and replaced only under g_mu; null until init_logging first succeeds.
std::shared_ptr<spdlog::logger> g_logger;

// Returns a copy of the shared pointer, so the caller's logger stays alive even when init_logging
// installs another one meanwhile.
std::shared_ptr<spdlog::logger> current_logger() {
  std::lock_guard lock(g_mu);
  return g_logger;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  // Bytes are compared as unsigned: where char is signed, 0xC3 would be negative and pass the
  // ASCII test below.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int len;
    std::uint32_t cp;
    // 0xC0 and 0xC1 could only begin overlong forms and 0xF5 upwards would exceed U+10FFFF. Those
    // bytes, and a continuation byte with no lead, reach the refusal in the last branch.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before the loop could read past it.
    if (end - p < len) return false;
    for (int i = 1; i < len; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: for E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Needs the finished code point: E0 80 AF gives 0x2F, which is overlong, ED A0 80 gives the
    // surrogate 0xD800, and F4 90 80 80 gives 0x110000.
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    p += len;
  }
  return true;
}

}  // namespace

std::expected<void, std::string> init_logging(const fs::path& log_dir) {
  try {
    std::error_code ec;
    fs::create_directories(log_dir, ec);
    if (ec) return std::unexpected(ec.message());

    // The _mt sink locks itself, which is needed because page_log writes to it directly while
    // other threads may be logging through the logger.
    auto sink =
        std::make_shared<spdlog::sinks::rotating_file_sink_mt>((log_dir / kLogFileName).string(), kLogMaxBytes, 1);
    // The built-in name, level and message flags are replaced by ours: the
    // level in capitals, CR and LF escaped.
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // The flags must be registered before set_pattern, which looks them up while compiling the
    // pattern.
    formatter->add_flag<TargetFlag>('n').add_flag<LevelFlag>('l').add_flag<MessageFlag>('v');
    formatter->set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%l] %v");
    sink->set_formatter(std::move(formatter));
    sink->set_level(spdlog::level::info);

    auto logger = std::make_shared<spdlog::logger>(std::string(kNativeTarget), sink);
    logger->set_level(spdlog::level::info);
    // Every record reaches the disk at once: a crash loses nothing logged.
    logger->flush_on(spdlog::level::info);
    // spdlog reports its own failures on standard error; the log stays silent.
    logger->set_error_handler([](const std::string&) {});
    // Must come before the move below, which leaves this local pointer empty.
    spdlog::set_default_logger(logger);
    std::lock_guard lock(g_mu);
    g_logger = std::move(logger);
    return {};
  } catch (const std::exception& e) {
    // Reached, for example, when the sink cannot open its file; nothing has been installed by
    // then, so an earlier logger stays in use.
    return std::unexpected(std::string(e.what()));
  }
}

// Builds the record by hand and gives it to the logger's sinks, because the logger's own calls
// would write the native target instead of the page's.
std::expected<void, std::string> page_log(int level, std::string_view message, std::string_view location) {
  spdlog::level::level_enum lvl;
  switch (level) {
    case 1:
      lvl = spdlog::level::trace;
      break;
    case 2:
      lvl = spdlog::level::debug;
      break;
    case 3:
      lvl = spdlog::level::info;
      break;
    case 4:
      lvl = spdlog::level::warn;
      break;
    case 5:
      lvl = spdlog::level::err;
      break;
    default:
      // Checked before the logger is looked up, so a wrong level is refused even when no logging
      // is set up.
      return std::unexpected("unknown log level " + std::to_string(level));
  }
  auto logger = current_logger();
  // No logger yet, or a level below its threshold, counts as success and the record is dropped.
  if (!logger || !logger->should_log(lvl)) return {};
  std::string target(kPageTarget);
  if (!location.empty()) {
    target += ':';
    target += location;
  }
  try {
    // The record only views target and message, so both must live until the loop below ends.
    spdlog::details::log_msg msg(spdlog::string_view_t(target.data(), target.size()), lvl,
                                 spdlog::string_view_t(message.data(), message.size()));
    for (const auto& sink : logger->sinks()) {
      // Going straight to the sinks skips the logger's level check and its flush_on, so both are
      // done here for each sink.
      if (!sink->should_log(lvl)) continue;
      sink->log(msg);
      sink->flush();
    }
    return {};
  } catch (const std::exception& e) {
    // The logger's silent error handler is skipped as well, so a sink's failure arrives here as an
    // exception.
    return std::unexpected(std::string(e.what()));
  }
}

Answer read_log_file(const fs::path& log_dir) {
  std::error_code ec;
  fs::create_directories(log_dir, ec);
  if (ec) return std::unexpected(ec.message());

  const fs::path file = log_dir / kLogFileName;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return nlohmann::ordered_json(std::string(kNoLogsYet));

  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return std::unexpected(std::error_code(err, std::generic_category()).message());
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Checked only once the text is whole, since a multi-byte character may be split between two
  // reads. The JSON writer would refuse invalid bytes later anyway.
  if (!valid_utf8(text)) return std::unexpected(std::string("log file is not valid UTF-8"));
  return nlohmann::ordered_json(std::move(text));
}

}  // namespace marlune::bridge
