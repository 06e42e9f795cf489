// The native side's log file: its set-up, the page's records and the
// `read_log_file_cmd` answer.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "bridge/answer.hpp"

namespace marlune::bridge {

// The one log file, in the log folder.
inline constexpr std::string_view kLogFileName = "Marlune.log";
// The file is rotated once it would grow past this size; one previous file
// ("Marlune.1.log") is kept.
inline constexpr std::size_t kLogMaxBytes = 40'000;
inline constexpr std::string_view kNoLogsYet = "No logs yet.";

// Creates the log folder (and its parents) and installs the file logger as
// spdlog's default logger: Info and above, one line per record
// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" in UTC, CR and LF inside a
// message escaped. Other modules simply call spdlog::info/warn/error.
// Nothing is written to standard output or standard error. Calling it again
// replaces the previous file logger.
std::expected<void, std::string> init_logging(const std::filesystem::path& log_dir);

// A record sent by the page: level 1 trace, 2 debug, 3 info, 4 warn, 5 error;
// `location` is "function@file:line:column" (may be empty). Same filter and
// file as the native records; levels below Info leave nothing. An unknown
// level is refused.
std::expected<void, std::string> page_log(int level, std::string_view message, std::string_view location);

// `read_log_file_cmd`: creates the log folder when missing and answers the
// whole log file as text, "No logs yet." when there is no file.
Answer read_log_file(const std::filesystem::path& log_dir);

}  // namespace marlune::bridge
