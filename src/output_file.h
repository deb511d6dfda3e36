// A summary file written whole or not at all. The bytes go to a temporary
// file beside the final name, created exclusively so that concurrent runs
// never share one; commit() renames it over the final name. A run that stops
// before commit() leaves no half-written file and leaves an earlier file of
// the final name as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ob {

class WriteBehind;

// A long file is written out on a thread of its own while put() fills the
// next buffer (see WriteBehind).
class OutputFile {
 public:
  // Throws the open error naming `name` when the temporary file cannot be made.
  explicit OutputFile(std::string name);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  const std::string& name() const { return name_; }

  void put(std::string_view s) {
    if (s.size() > static_cast<std::size_t>(limit_ - pos_)) {
      putLarge(s);
      return;
    }
    char* to = pos_;
    if (s.size() <= 8) {
      // Separators are a byte or two: a call to memcpy costs more than they do.
      for (char c : s) *to++ = c;
    } else {
      to = std::char_traits<char>::copy(to, s.data(), s.size()) + s.size();
    }
    pos_ = to;
  }
  void put(char c) {
    if (pos_ == limit_) flush();
    *pos_++ = c;
  }
  // Decimal, no leading blanks or zeros, '-' when negative; right-aligned
  // with blanks to at least `width` characters (a small width: 0 to 32).
  void putInt(std::int64_t v, int width = 0) {
    if (limit_ - pos_ < 64) flush();
    pos_ = formatInt(pos_, v, width);
  }

  // Writes out what is buffered, closes the file and renames it over the
  // final name.
  void commit();

  // For a file whose first line is known only at the end: when the first
  // bytes put are about to be written out, `headSize` tells how much room
  // to leave before them. Before the first put.
  void leaveRoomForHead(std::function<std::size_t()> headSize);
  // commit() with `head` written into that room. False, with nothing
  // committed, when `head` is not as long as the room.
  bool commit(std::string_view head);

 private:
  static constexpr std::size_t kCapacity = std::size_t{1} << 16;
  static char* formatInt(char* to, std::int64_t v, int width);
  void flush();
  void putLarge(std::string_view s);
  bool replaceBySwap() const;
  void start();
  void finish();
  void replace();
  [[noreturn]] void writeError(int err) const;

  std::string name_;
  std::string tempName_;
  int fd_ = -1;
  std::function<std::size_t()> headSize_;
  std::size_t head_ = 0;
  std::unique_ptr<WriteBehind> behind_;
  char* base_ = nullptr;  // the buffer being filled
  char* pos_ = nullptr;
  char* limit_ = nullptr;
};

}  // namespace ob
