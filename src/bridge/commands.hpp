// The command bridge's table: the 34 named commands of the front end wired to
// their operations.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "bridge/dispatcher.hpp"

namespace marlune::journal {
class FiscalState;
}

namespace marlune::bridge {

// What the operations reach: the fiscal state and the application's folders.
struct Services {
  std::shared_ptr<journal::FiscalState> fiscal;
  std::filesystem::path data_dir;          // the application's data folder
  std::filesystem::path log_dir;           // <data>/logs
  std::filesystem::path local_data_dir{};  // empty: the same as data_dir
};

// The 34 commands, wired to their operations. An operation that is not
// built yet answers a text naming the missing capability.
std::vector<Command> command_table(Services services);

}  // namespace marlune::bridge
