#include <cstdio>
#include <string_view>

#include "io/interrupts.h"
#include "run/driver.h"
#include "study/study.h"

int main(int argc, char** argv) {
  ob::installInterruptHandlers();
  // A classic first argument spelled "study" must be given as ./study.
  const int status = argc >= 2 && std::string_view(argv[1]) == "study" ? ob::study::runStudy(argc, argv)
                                                                       : ob::run(argc, argv, stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return ob::kExitFailure;
  return status;
}
