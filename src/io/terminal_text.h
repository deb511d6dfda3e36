// Text from the exports shown on a terminal: a subject name holding
// ESC ] 0;... or ESC [31m must not retitle the window or recolour the
// screen. On a terminal control characters are shown escaped (as `ls`
// does); into a file or a pipe the bytes go unchanged.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace ob {

/// Control characters (bytes below 0x20 but the tab, DEL, and the C1 controls U+0080
/// to U+009F in UTF-8) as backslash and three octal digits ("\033"), and
/// a backslash doubled.
std::string escapeControls(std::string_view text);

/// Whether `stream` is a terminal.
bool isTerminal(std::FILE* stream);

/// `text` as it may be written on `stream`: escaped on a terminal,
/// unchanged otherwise.
std::string forStream(std::FILE* stream, std::string_view text);

/// As forStream, keeping line feeds: for messages of several lines.
std::string linesForStream(std::FILE* stream, std::string_view text);

}  // namespace ob
