/*
 * Looks at the first bytes of both exports after a failed run and returns at most one kind of
 * hint. UTF-16 is checked first and reported for each file that shows it; only when neither does
 * is the pair checked for signs of being swapped, giving one of three hints. head reads a single
 * block from regular files only, so every check works on at most 64 KiB.
 */
#include "advice/content_hints.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <tuple>

namespace ob::advice {
namespace {

// The first bytes of a regular file; nothing for anything else (a pipe has
// been read already, a FIFO must not be waited on).
std::string head(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a FIFO writer, and O_NOCTTY keeps a terminal from
  // becoming the controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    bytes.resize(1 << 16);
    // One pread from offset 0 fills the block; a short or failed read leaves whatever came back,
    // or nothing at all.
    const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), 0);
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  ::close(fd);
  return bytes;
}

// A byte-order mark, or a NUL beside most letters of the first line.
bool looksUtf16(std::string_view b) {
  if (b.starts_with("\xff\xfe") || b.starts_with("\xfe\xff")) return true;
  const std::string_view start = b.substr(0, 200);
  std::size_t nuls = 0;
  for (char c : start) nuls += c == '\0' ? 1 : 0;
  // Needs at least 8 bytes with a third or more of them NUL. For 200 bytes, 67 NULs pass (201 >=
  // 200) and 66 do not.
  return start.size() >= 8 && nuls * 3 >= start.size();
}

bool looksLikeEvents(std::string_view b) {
  return b.find("\tShowSlide\t") != std::string_view::npos || b.find("\tKeyboard\t") != std::string_view::npos;
}

// A line of five whole numbers separated by tabs, as the fixation records are.
bool looksLikeFixations(std::string_view b) {
  for (std::size_t at = 0; at < b.size();) {
    // A last line with no newline ends at the buffer's end; `at` then passes the size and the loop
    // stops.
    const std::size_t end = std::min(b.find('\n', at), b.size());
    std::string_view line = b.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    int fields = 0;
    bool digits = !line.empty();
    for (std::size_t i = 0; i < line.size() && digits; ++i) {
      const char c = line[i];
      if (c == '\t') {
        ++fields;
        // A tab must follow a non-empty field, so "1\t\t2" and a line starting with a tab fail.
        // Four tabs make five fields.
        digits = i > 0 && line[i - 1] != '\t';
      } else {
        // A minus sign is allowed only as a field's first byte: "1\t-2\t3\t4\t5" passes,
        // "1-2\t..." does not.
        digits = (c >= '0' && c <= '9') || (c == '-' && (i == 0 || line[i - 1] == '\t'));
      }
    }
    if (digits && fields == 4) return true;
    at = end + 1;
  }
  return false;
}

std::string quoted(const std::string& s) {
  std::string q(1, '\'');
  q += s;
  q += '\'';
  return q;
}

}  // namespace

std::string contentHint(const std::string& evdPath, const std::string& fxdPath) {
  const std::string evd = head(evdPath);
  const std::string fxd = head(fxdPath);
  std::string text;
  // Each export is checked on its own, so both can get a UTF-16 hint.
  for (const auto& [path, bytes, what] : {std::tuple{&evdPath, &evd, "event"}, std::tuple{&fxdPath, &fxd, "fixation"}}) {
    if (!looksUtf16(*bytes)) continue;
    text += "Hint: the " + std::string(what) + " export " + quoted(*path) +
            " looks like UTF-16 text (NUL bytes between its letters); OBparser reads UTF-8 or ASCII. Convert it with\n"
            "      iconv -f UTF-16 -t UTF-8 " + quoted(*path) + " > converted.txt\n";
  }
  if (!text.empty()) return text;
  // The event export counts as fixations only when it also lacks event markers, while the fixation
  // export counts as events on the markers alone.
  const bool evdIsFixations = looksLikeFixations(evd) && !looksLikeEvents(evd);
  const bool fxdIsEvents = looksLikeEvents(fxd);
  if (evdIsFixations && fxdIsEvents) {
    return "Hint: the exports look swapped: " + quoted(evdPath) + " holds fixation records and " + quoted(fxdPath) +
           " holds slide and key events. The event export (EVD) comes first, the fixation export (FXD) second:\n"
           "      OBparser " + quoted(fxdPath) + " " + quoted(evdPath) + " <keys> <viewTime>\n";
  }
  if (evdIsFixations) {
    return "Hint: the event export " + quoted(evdPath) +
           " holds fixation records: it looks like a fixation export. The event export (EVD) comes first.\n";
  }
  if (fxdIsEvents) {
    return "Hint: the fixation export " + quoted(fxdPath) +
           " holds slide and key events: it looks like an event export. The fixation export (FXD) comes second.\n";
  }
  return text;
}

}  // namespace ob::advice
