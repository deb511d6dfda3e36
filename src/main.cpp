#include <cstdio>

#include "driver.h"

int main(int argc, char** argv) {
  const int status = ob::run(argc, argv, stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return ob::kExitFailure;
  return status;
}
