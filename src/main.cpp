/*
 * The process hands its arguments to marlune::run, then returns 0.
 */
#include "shell/run.hpp"

int main(int argc, char** argv) {
  marlune::run(argc, argv);
  return 0;
}
