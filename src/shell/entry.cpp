// The program's own entry, apart from the rest of start-up: only the program
// links the front end's asset table.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "shell/automation.hpp"
#include "shell/run.hpp"

namespace marlune {

void run(int argc, char** argv) {
  shell::LaunchOptions options{&shell::embedded_assets(), {}};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--automation" && shell::automation::kAvailable) {
      options.automation = true;
    } else if (arg == "--automation") {
      std::fputs("marlune: this build does not accept --automation\n", stderr);
      std::exit(2);
    } else {
      std::fprintf(stderr, "marlune: unknown option %s\n", argv[i]);
      std::exit(2);
    }
  }
  shell::launch(options);
}

}  // namespace marlune
