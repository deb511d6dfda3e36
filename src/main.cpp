#include <cstdio>

#include "run/driver.h"
#include "io/interrupts.h"

int main(int argc, char** argv) {
  ob::installInterruptHandlers();
  const int status = ob::run(argc, argv, stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return ob::kExitFailure;
  return status;
}
