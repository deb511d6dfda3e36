#include "io/gzip_output.h"

#include <libdeflate.h>

#include <cstring>
#include <new>
#include <stdexcept>

namespace ob {

GzipMembers::GzipMembers(int level) : compressor_(libdeflate_alloc_compressor(level)) {
  if (compressor_ == nullptr) throw std::bad_alloc();
}

GzipMembers::~GzipMembers() { libdeflate_free_compressor(compressor_); }

std::string_view GzipMembers::compress(std::string_view block) {
  const std::size_t bound = libdeflate_gzip_compress_bound(compressor_, block.size());
  if (out_.size() < bound) out_.resize(bound);
  const std::size_t n = libdeflate_gzip_compress(compressor_, block.data(), block.size(), out_.data(), out_.size());
  // The bound always suffices; a failure here is a broken library.
  if (n == 0) throw std::runtime_error("gzip compression failed");
  return {out_.data(), n};
}

GzipMemberReader::GzipMemberReader(std::istream& in)
    : decompressor_(libdeflate_alloc_decompressor()), in_(in), window_(std::size_t{1} << 20), text_(std::size_t{1} << 17) {
  if (decompressor_ == nullptr) throw std::bad_alloc();
}

GzipMemberReader::~GzipMemberReader() { libdeflate_free_decompressor(decompressor_); }

// Reads on into the window, moving what is left to its start and growing it
// when a member fills it whole; false when the file has no more.
bool GzipMemberReader::more() {
  if (begin_ > 0) {
    std::memmove(window_.data(), window_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == window_.size()) window_.resize(window_.size() * 2);
  in_.read(window_.data() + end_, static_cast<std::streamsize>(window_.size() - end_));
  const auto got = static_cast<std::size_t>(in_.gcount());
  end_ += got;
  return got > 0;
}

// A member's end is known only by decompressing it: one the window cuts
// fails and is tried again with more of the file, and the room for its
// text grows until it fits.
bool GzipMemberReader::next(Member& m) {
  constexpr std::size_t kMaxText = std::size_t{1} << 30;
  if (begin_ == end_ && !more()) return false;
  for (;;) {
    std::size_t used = 0, made = 0;
    const libdeflate_result r = libdeflate_gzip_decompress_ex(decompressor_, window_.data() + begin_, end_ - begin_,
                                                              text_.data(), text_.size(), &used, &made);
    if (r == LIBDEFLATE_SUCCESS) {
      m.stored = std::string_view(window_.data() + begin_, used);
      m.text = std::string_view(text_.data(), made);
      begin_ += used;
      return true;
    }
    if (r == LIBDEFLATE_INSUFFICIENT_SPACE && text_.size() < kMaxText) {
      text_.resize(text_.size() * 2);
    } else if (!more()) {
      throw GzipError("damaged or cut gzip member");
    }
  }
}

GzipInput::GzipInput(const std::string& path) : std::istream(nullptr), file_(path, std::ios::binary), buf_(file_) {
  rdbuf(&buf_);
  if (!file_) setstate(std::ios::failbit);
}

GzipInput::Buf::int_type GzipInput::Buf::underflow() {
  GzipMemberReader::Member m;
  try {
    do {
      if (!reader.next(m)) return traits_type::eof();
    } while (m.text.empty());
  } catch (const GzipError&) {
    damaged = true;
    return traits_type::eof();
  }
  char* text = const_cast<char*>(m.text.data());  // the reader's own buffer, read only through the stream
  setg(text, text, text + m.text.size());
  return traits_type::to_int_type(*text);
}

}  // namespace ob
