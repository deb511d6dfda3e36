// Gzip output in members: every block of bytes becomes one complete gzip
// member (header, deflate stream, CRC and length), and members one after
// the other make one valid .gz file that zcat, pandas and R read whole.
// Because every member stands alone, blocks compress independently (on
// whichever thread is free) and files join by concatenating members: a
// member that holds only a table's header can be skipped in a join.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct libdeflate_compressor;
struct libdeflate_decompressor;

namespace ob {

/// Compresses blocks into gzip members; one per thread (not shareable).
class GzipMembers {
 public:
  /// The level used: measured on the tables, 1 costs least for a ratio near the best fast level's.
  static constexpr int kLevel = 1;
  explicit GzipMembers(int level = kLevel);
  GzipMembers(const GzipMembers&) = delete;
  GzipMembers& operator=(const GzipMembers&) = delete;
  ~GzipMembers();

  /// The member holding `block`; valid until the next call.
  std::string_view compress(std::string_view block);

 private:
  libdeflate_compressor* compressor_;
  std::vector<char> out_;
};

/// A gzip file that does not decompress.
class GzipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Reads the members of a gzip file one at a time, holding a few of them in memory at once.
class GzipMemberReader {
 public:
  explicit GzipMemberReader(std::istream& in);
  GzipMemberReader(const GzipMemberReader&) = delete;
  GzipMemberReader& operator=(const GzipMemberReader&) = delete;
  ~GzipMemberReader();

  /// One member: its bytes as stored and what they decompress to (valid until the next call).
  struct Member {
    std::string_view stored;
    std::string_view text;
  };
  /// The next member; false at the end of the file. Throws GzipError on a damaged or cut one.
  bool next(Member& m);

 private:
  bool more();

  libdeflate_decompressor* decompressor_;
  std::istream& in_;
  std::vector<char> window_;  // bytes read and not yet taken: [begin_, end_)
  std::size_t begin_ = 0, end_ = 0;
  std::vector<char> text_;
};

/// The text of a gzip file read as a stream, its members one after the other; a damaged or
/// cut member ends the stream early, with damaged() set.
class GzipInput : public std::istream {
 public:
  explicit GzipInput(const std::string& path);
  bool damaged() const { return buf_.damaged; }

 private:
  struct Buf : std::streambuf {
    explicit Buf(std::istream& file) : reader(file) {}
    int_type underflow() override;
    GzipMemberReader reader;
    bool damaged = false;
  };
  std::ifstream file_;
  Buf buf_;
};

}  // namespace ob
