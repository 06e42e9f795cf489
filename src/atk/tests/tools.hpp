/*
 * Gives each test a folder of its own that vanishes with the object, plus a thin wrapper for
 * running outside programs. Files written through the folder return their path, ready to go into
 * an argument vector.
 */
#pragma once
// Small test helpers: a private temporary folder and running an outside tool
// (openssl) with an argument vector, its output captured.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_tool.hpp"

namespace atk_test {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // There is test info only while a test runs, so the object must be created inside one.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    path = std::filesystem::temp_directory_path() / ("atk-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    // The error code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string write(const std::string& file, std::span<const std::uint8_t> bytes) const {
    const auto p = path / file;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }
  std::string write(const std::string& file, const std::string& text) const {
    return write(file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
};

using RunResult = testkit::ToolResult;

inline RunResult run(const std::vector<std::string>& argv) { return testkit::run_tool(argv); }

}  // namespace atk_test
