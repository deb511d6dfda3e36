// What the reader's units share: the byte tables of white space, the margin
// the fast paths keep from the buffer's end, and the quick sweep over one
// record's line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ob::detail {

// The quick paths read a record only with this many bytes left in the
// buffer, so that no line they take in can run past its end.
inline constexpr std::ptrdiff_t kSweepMargin = 256;

// White space as the C locale's isspace() sees it.
inline constexpr std::array<bool, 256> kSpace = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) t[c] = true;
  return t;
}();

// White space other than the line feed: what may stand between two fields
// of one line.
inline constexpr std::array<bool, 256> kBlank = [] {
  std::array<bool, 256> t = kSpace;
  t['\n'] = false;
  return t;
}();

inline bool isSpace(int c) { return c >= 0 && kSpace[static_cast<unsigned char>(c)]; }
inline bool isDigit(int c) { return c >= '0' && c <= '9'; }

// Keeps messages on one readable line whatever the bytes were.
std::string visible(std::string_view bytes);

// The quick paths. Most records are plain: short numbers and tokens on one
// line, well inside the read buffer. A Sweep reads such a record on a local
// cursor; the reader commits what it found only when the whole record was
// plain, and otherwise reads it field by field from the same place, which
// is where every message and every end-of-file case is handled.
struct Sweep {
  const char* p;
  const char* end;  // the buffer's end, where a NUL byte stands as a sentinel
  std::int64_t lines = 0;
  // The kernel's skip over a token's bytes (see fixrun::Kernel::tokenSkip), if any.
  const char* (*tokenSkip)(const char* p, const char* end) = nullptr;

  static bool blank(char c) { return kBlank[static_cast<unsigned char>(c)]; }

  // Leading white space of a record, line ends included.
  bool toRecord() {
    while (kSpace[static_cast<unsigned char>(*p)]) lines += (*p++ == '\n');
    return p != end;
  }
  // White space between two fields of one line: the next field must follow.
  bool toField() {
    while (blank(*p)) ++p;
    return p != end && *p != '\n';
  }
  // After a record's last field: blanks, then the line end.
  bool toLineEnd() {
    while (blank(*p)) ++p;
    return *p == '\n';
  }
  // At most 10 digits, in the 32-bit range. Fields are short (a handful of
  // digits), where a plain loop beats converting eight bytes at a time; the
  // NUL at the buffer's end stops it. A longer run may wrap the value, but
  // is refused by its length.
  bool number(std::int32_t& out) {
    const bool negative = *p == '-';
    const char* const digits = p + (*p == '-' || *p == '+');
    const char* q = digits;
    std::uint64_t value = 0;
    for (unsigned d; (d = static_cast<unsigned char>(*q) - unsigned{'0'}) < 10; ++q) value = value * 10 + d;
    const auto length = q - digits;
    if (length == 0 || length > 10 || q == end || value > (negative ? 2147483648u : 2147483647u)) return false;
    out = static_cast<std::int32_t>(negative ? 0 - static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value));
    p = q;
    return true;
  }

  bool token(std::string_view& out) {
    // Long tokens (file names) are passed some bytes at a time by the
    // kernel, then byte by byte from there, where control bytes are told
    // apart.
    const char* q = tokenSkip != nullptr ? tokenSkip(p, end) : p;
    // A NUL byte inside a token is left to the careful path, which refuses it.
    while (!kSpace[static_cast<unsigned char>(*q)] && *q != '\0') ++q;
    if (q == p || *q == '\0') return false;
    out = std::string_view(p, static_cast<std::size_t>(q - p));
    p = q;
    return true;
  }
};

}  // namespace ob::detail
