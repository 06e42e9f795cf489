#include <cstdio>

int main() {
  std::puts("Marlune: the till's window is not built yet.");
  return 0;
}
