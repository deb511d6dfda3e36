// A summary file written whole or not at all, and kept after a power cut.
// The bytes go to a file without a name in the final name's folder
// (O_TMPFILE), so that a run killed in any way leaves nothing; where the file
// system cannot make one, to a temporary name beside the final one, created
// exclusively so that concurrent runs never share one and removed by the
// interrupt handlers. commit() writes the file out to the disk, gives it
// the final name by a rename over an earlier file (a name it alone holds
// until then) and writes the folder out: after a power cut at any moment
// the final name holds the complete earlier file or the complete new one.
// A run that stops before commit() leaves an earlier file as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ob {

class WriteBehind;
class TemporaryName;
class CommitGroup;

namespace detail {
/// A complete file that has yet to be put on the disk and under its final name.
struct SealedFile {
  SealedFile() = default;
  SealedFile(SealedFile&&) noexcept;
  SealedFile& operator=(SealedFile&&) = delete;
  ~SealedFile();
  /// Flushes the file (when `syncFile`), gives it the final name, flushes the
  /// folder (when `syncDir`); throws the write error.
  void publish(bool syncFile, bool syncDir);
  void linkUnnamed();
  [[noreturn]] void writeError(int err) const;

  std::string name, baseName, tempName;
  std::unique_ptr<TemporaryName> watched;
  int dirFd = -1;
  int fd = -1;
};
}  // namespace detail

/// While it lives, the files at these paths (links followed), each named by its kind ("EVD file"),
/// are inputs that no OutputFile may replace, on any thread.
class ProtectedInputs {
 public:
  explicit ProtectedInputs(const std::vector<std::pair<std::string, std::string>>& pathsAndKinds);
  ProtectedInputs(const ProtectedInputs&) = delete;
  ProtectedInputs& operator=(const ProtectedInputs&) = delete;
  ~ProtectedInputs();

 private:
  std::uint64_t id_;
};

// A long file is written out on a thread of its own while put() fills the
// next buffer (see WriteBehind).
class OutputFile {
 public:
  /// How the bytes put are stored: as they are, or compressed as gzip members (see GzipMembers).
  enum class Encoding { none, gzip };

  // Throws the open error naming `name` when the temporary file cannot be
  // made, and an error naming both when `name` is a protected input.
  explicit OutputFile(std::string name, Encoding encoding = Encoding::none);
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

  /// For a writer that formats in place: at least `n` bytes (up to
  /// kDirectRoom) at the returned cursor; advance() past what it wrote.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(limit_ - pos_) < n) flush();
    return pos_;
  }
  void advance(char* end) { pos_ = end; }
  static constexpr std::size_t kDirectRoom = std::size_t{1} << 14;

  // Writes out what is buffered, flushes the file to the disk, puts it
  // under the final name and flushes the folder. Any failing step throws
  // the write error.
  void commit();

  /// Ends the gzip member being filled: what is put next starts a member of its own (a table's
  /// header then stands alone, and a join can skip it). Changes no byte of a file stored as it is.
  void endMember() {
    if (pos_ != base_) flush();
  }

  /// Bytes put and not yet handed to the writer.
  std::size_t buffered() const { return static_cast<std::size_t>(pos_ - base_); }
  /// For a head known only at the end: leaves `bytes` of room before the
  /// first byte put; false, leaving none, once bytes have been handed on or when compressing.
  bool leaveRoomForHead(std::size_t bytes);
  // commit() with `head` written into that room. False, with nothing
  // committed, when `head` is not as long as the room.
  bool commit(std::string_view head);

  /// Writes `v` as putInt does at `to` (64 bytes of room); returns the end.
  static char* formatInt(char* to, std::int64_t v, int width = 0);

  /// For tests: false makes new files take a temporary name, as where O_TMPFILE is missing.
  static void allowUnnamed(bool allow);

 private:
  static constexpr std::size_t kCapacity = std::size_t{1} << 16;
  void flush();
  void putLarge(std::string_view s);
  void openUnnamed();
  void openNamed();
  void finish();
  void replace();
  void startWriteOut(std::uint64_t written);
  [[noreturn]] void writeError(int err) const;

  std::string name_;
  std::string dir_;       // the final name's folder
  std::string baseName_;  // the final name within it
  std::string tempName_;  // within dir_; empty while the file has no name
  std::unique_ptr<TemporaryName> watched_;  // tempName_, for the interrupt handlers
  int dirFd_ = -1;
  int fd_ = -1;
  std::uint64_t handed_ = 0;        // bytes handed to the writer
  std::uint64_t writeOutFrom_ = 0;  // where the next early write-out starts
  std::size_t head_ = 0;
  bool gzip_ = false;
  std::unique_ptr<WriteBehind> behind_;
  char* base_ = nullptr;  // the buffer being filled
  char* pos_ = nullptr;
  char* limit_ = nullptr;
};

}  // namespace ob
