// A summary file written whole or not at all. The bytes go to a temporary
// file beside the final name, created exclusively so that concurrent runs
// never share one; commit() renames it over the final name. A run that stops
// before commit() leaves no half-written file and leaves an earlier file of
// the final name as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ob {

class OutputFile {
 public:
  // Throws the open error naming `name` when the temporary file cannot be made.
  explicit OutputFile(std::string name);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  const std::string& name() const { return name_; }

  void put(std::string_view s) {
    if (s.size() > static_cast<std::size_t>(kCapacity - used_)) {
      putLarge(s);
      return;
    }
    std::char_traits<char>::copy(buffer_.get() + used_, s.data(), s.size());
    used_ += s.size();
  }
  void put(char c) {
    if (used_ == kCapacity) flush();
    buffer_[used_++] = c;
  }
  // Decimal, no leading blanks or zeros, '-' when negative; right-aligned
  // with blanks to at least `width` characters.
  void putInt(std::int64_t v, int width = 0);

  // Writes out what is buffered, closes the file and renames it over the
  // final name.
  void commit();

 private:
  static constexpr std::size_t kCapacity = std::size_t{1} << 18;
  void flush();
  void putLarge(std::string_view s);
  [[noreturn]] void writeError(int err) const;

  std::string name_;
  std::string tempName_;
  int fd_ = -1;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

}  // namespace ob
