// The text of one fixation summary line, built as fixations arrive.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "reader/export_reader.h"
#include "reader/header_names.h"
#include "io/output_file.h"

namespace ob {
namespace detail {

// One test image's fixations, kept as the text of its summary line: the
// line starts with the count, known only at the end. Most exports write
// their numbers just as they are printed here, so their text is copied as
// read; a fixation whose text is not plain is printed from its numbers. The
// text lives in chunks, so that a window of millions of fixations costs
// little more than the line it writes, and no copy is made as it grows.
/// One test image's fixations as the text of its summary line.
class ImageLine {
 public:
  void start() {
    std::fill(sizes_.begin(), sizes_.end(), 0);
    cur_ = 0;
    count_ = 0;
  }
  std::int32_t count() const { return count_; }

  // Room for the text of a run of plain lines.
  FixationRun run(std::int64_t from, std::int64_t to) {
    char* const at = room(kRunRoom);
    return FixationRun(from, to, at, chunks_[cur_].get() + kChunk);
  }
  void took(const FixationRun& r) {
    sizes_[cur_] = static_cast<std::size_t>(r.textEnd() - chunks_[cur_].get());
    count_ += r.added;
  }

  void add(const Fixation& f, const FixationText& t) {
    char* to = room(kFixationRoom);
    if (t.plain) {
      // "%d" text, at most 11 bytes a number.
      for (int k = 0; k < 4; ++k) {
        to = std::copy(t.fields[k].begin(), t.fields[k].end(), to);
        *to++ = ' ';
      }
    } else {
      for (const std::int32_t v : {f.timeStamp, f.fixDur, f.GPX, f.GPY}) {
        to = OutputFile::formatInt(to, v);
        *to++ = ' ';
      }
    }
    *to++ = ' ';
    sizes_[cur_] = static_cast<std::size_t>(to - chunks_[cur_].get());
    ++count_;
  }

  void write(OutputFile& out) const {
    out.putInt(count_);
    out.put("  ");
    for (std::size_t i = 0; i <= cur_ && i < chunks_.size(); ++i) out.put(std::string_view(chunks_[i].get(), sizes_[i]));
    out.put('\n');
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{256} << 10;
  static constexpr std::size_t kRunRoom = 4096;
  static constexpr std::size_t kFixationRoom = 4 * 12 + 2;

  // Where `n` more bytes of text go, in the current chunk or the next.
  char* room(std::size_t n) {
    if (chunks_.empty()) {
      chunks_.push_back(std::make_unique_for_overwrite<char[]>(kChunk));
      sizes_.push_back(0);
    }
    if (kChunk - sizes_[cur_] < n) {
      if (++cur_ == chunks_.size()) {
        chunks_.push_back(std::make_unique_for_overwrite<char[]>(kChunk));
        sizes_.push_back(0);
      }
    }
    return chunks_[cur_].get() + sizes_[cur_];
  }

  std::vector<std::unique_ptr<char[]>> chunks_;
  std::vector<std::size_t> sizes_;  // the text in each chunk
  std::size_t cur_ = 0;             // the chunk being filled
  std::int32_t count_ = 0;
};

}  // namespace detail

}  // namespace ob
