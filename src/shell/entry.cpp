// The program's own entry, apart from the rest of start-up: only the program
// links the front end's asset table.
#include "shell/run.hpp"

namespace marlune {

void run() { shell::launch(shell::LaunchOptions{&shell::embedded_assets(), {}}); }

}  // namespace marlune
