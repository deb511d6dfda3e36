/*
 * Writes a fixed banner naming the program and its purpose to the given stream, as raw bytes in
 * one fwrite with no formatting.
 */
#include "run/banner.h"

#include <string_view>

namespace ob {

void printBanner(std::FILE* console) {
  constexpr std::string_view kBanner =
      "____________________________________________________\n"
      " Orbelis event and fixation text files parser v2.0\n"
      " Condenses the EVD and FXD exports of one recording into summary files.\n"
      " Problems and questions: open an issue in the OBparser repository.\n"
      "----------------------------------------------------\n";
  // The stream is not flushed here.
  std::fwrite(kBanner.data(), 1, kBanner.size(), console);
}

}  // namespace ob
