/*
 * Escapes control bytes for terminals and passes text unchanged elsewhere. forStream and
 * linesForStream both ask isTerminal; linesForStream escapes each line on its own so that its line
 * feeds survive.
 */
#include "io/terminal_text.h"

#include <unistd.h>

#include <algorithm>

namespace ob {
namespace {

// A byte is at most 0377, so three octal digits always fit: ESC becomes \033.
void octal(std::string& out, unsigned char c) {
  out += '\\';
  out += static_cast<char>('0' + (c >> 6));
  out += static_cast<char>('0' + ((c >> 3) & 7));
  out += static_cast<char>('0' + (c & 7));
}

}  // namespace

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      octal(out, c);
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // A C1 control in UTF-8 is 0xC2 then 0x80 to 0x9F. Both bytes are escaped and the second is
      // skipped, while a 0xC2 ending the text passes unchanged.
      octal(out, c);
      octal(out, static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool isTerminal(std::FILE* stream) {
  const int fd = stream != nullptr ? ::fileno(stream) : -1;
  return fd >= 0 && ::isatty(fd) == 1;
}

std::string forStream(std::FILE* stream, std::string_view text) {
  return isTerminal(stream) ? escapeControls(text) : std::string(text);
}

std::string linesForStream(std::FILE* stream, std::string_view text) {
  if (!isTerminal(stream)) return std::string(text);
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    // find gives npos on the last line, and min turns it into the text's end; a trailing line feed
    // adds no empty line.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    out += escapeControls(text.substr(at, end - at));
    if (end < text.size()) out += '\n';
    at = end + 1;
  }
  return out;
}

}  // namespace ob
