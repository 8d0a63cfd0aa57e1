// A small program the component tests append a database to: it prints its
// arguments and ends with a code of its own, so a copy can be seen to run
// alike.
#include <cstdio>

int main(int argc, char** argv) {
  std::printf("probe");
  for (int i = 1; i < argc; ++i) std::printf(" [%s]", argv[i]);
  std::printf("\n");
  return 3;
}
