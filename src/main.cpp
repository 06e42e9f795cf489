#include "shell/run.hpp"

int main() {
  marlune::run();
  return 0;
}
