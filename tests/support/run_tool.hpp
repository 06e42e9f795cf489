#pragma once
// Runs an outside tool (openssl and the like) in tests with an argument
// vector, never a shell.

#include <string>
#include <vector>

namespace testkit {

// Exit status (-1 when it did not end normally) and its standard output and
// error together.
struct ToolResult {
  int status = -1;
  std::string output;
};
ToolResult run_tool(const std::vector<std::string>& argv);

}  // namespace testkit
