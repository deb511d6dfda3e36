#include "report/raster.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace ob::report {
namespace {

// Files larger than this, images wider or taller, or of more pixels, are
// not decoded: a stimulus is a screen-sized picture, and the report's
// memory stays small. Within the budget an image is read a row at a time
// and summed straight into its scaled-down rows, so a large one costs its
// decoding time but hardly any memory.
constexpr unsigned kMaxSide = 16384;

std::string tooLarge(std::uint64_t width, std::uint64_t height) {
  return "image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels refused: more than " +
         std::to_string(kMaxSide) + " pixels wide or tall, or more than " +
         std::to_string(kMaxStimulusPixels / 1000000) + " million pixels";
}

bool overBudget(std::uint64_t width, std::uint64_t height) {
  return width > kMaxSide || height > kMaxSide || width * height > kMaxStimulusPixels;
}

// Box-filter scaling to at most `maxWidth` pixels wide (never up), fed one
// source row at a time in order: only the destination row being summed is
// kept besides the result. Destination cell x covers the source columns
// from x * srcW / dstW up to (x + 1) * srcW / dstW, and likewise the rows.
class Shrinker {
 public:
  Shrinker(int srcWidth, int srcHeight, int maxWidth) {
    out_.width = std::min(srcWidth, maxWidth);
    out_.height = srcWidth <= maxWidth ? srcHeight
                                       : std::max(1, static_cast<int>(std::lround(static_cast<double>(srcHeight) *
                                                                                   maxWidth / srcWidth)));
    out_.pixels.assign(static_cast<std::size_t>(out_.width) * out_.height * 4, 0);
    cols_ = boxes(srcWidth, out_.width, colCount_);
    rows_ = boxes(srcHeight, out_.height, rowCount_);
    sums_.assign(static_cast<std::size_t>(out_.width) * 4, 0);
  }
  /// Source row `y` (RGBA); rows come in order.
  void add(int y, const std::uint8_t* rgba) {
    if (rows_[static_cast<std::size_t>(y)] != row_) flush();
    row_ = rows_[static_cast<std::size_t>(y)];
    for (std::size_t x = 0; x < cols_.size(); ++x) {
      std::uint32_t* s = &sums_[static_cast<std::size_t>(cols_[x]) * 4];
      for (int k = 0; k < 4; ++k) s[k] += rgba[x * 4 + static_cast<std::size_t>(k)];
    }
  }
  Rgba finish() {
    flush();
    return std::move(out_);
  }

 private:
  static std::vector<int> boxes(int src, int dst, std::vector<std::uint32_t>& count) {
    std::vector<int> map(static_cast<std::size_t>(src), 0);
    count.assign(static_cast<std::size_t>(dst), 0);
    for (int d = 0; d < dst; ++d) {
      const int from = static_cast<int>(static_cast<std::int64_t>(d) * src / dst);
      const int to = std::max(from + 1, static_cast<int>(static_cast<std::int64_t>(d + 1) * src / dst));
      for (int i = from; i < to && i < src; ++i) map[static_cast<std::size_t>(i)] = d;
      count[static_cast<std::size_t>(d)] = static_cast<std::uint32_t>(to - from);
    }
    return map;
  }
  void flush() {
    if (row_ < 0) return;
    std::uint8_t* q = &out_.pixels[static_cast<std::size_t>(row_) * out_.width * 4];
    for (int x = 0; x < out_.width; ++x) {
      const std::uint32_t n = rowCount_[static_cast<std::size_t>(row_)] * colCount_[static_cast<std::size_t>(x)];
      for (int k = 0; k < 4; ++k) {
        std::uint32_t& s = sums_[static_cast<std::size_t>(x) * 4 + static_cast<std::size_t>(k)];
        q[x * 4 + k] = static_cast<std::uint8_t>((s + n / 2) / n);
        s = 0;
      }
    }
    row_ = -1;
  }

  Rgba out_;
  std::vector<int> cols_, rows_;
  std::vector<std::uint32_t> colCount_, rowCount_;
  std::vector<std::uint32_t> sums_;  ///< the destination row being summed
  int row_ = -1;
};

// libpng reads from the file's bytes and reports a fatal error by a jump
// back into decodePng, whose frame holds only plain C objects between the
// setjmp and the jump.
struct PngInput {
  const std::string* bytes = nullptr;
  std::size_t at = 0;
  char message[160] = "";
};

void pngReadFail(png_structp png, png_const_charp message) {
  auto* in = static_cast<PngInput*>(png_get_error_ptr(png));
  std::snprintf(in->message, sizeof in->message, "%s", message);
  png_longjmp(png, 1);
}

void pngReadQuiet(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep data, png_size_t size) {
  auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
  if (in->bytes->size() - in->at < size) png_error(png, "the file ends early");
  std::memcpy(data, in->bytes->data() + in->at, size);
  in->at += size;
}

// Interlaced images come in passes over the whole picture, so they are
// decoded whole: they are accepted up to this many pixels only.
constexpr std::uint64_t kMaxInterlacedPixels = 16u << 20;

bool decodePng(const std::string& bytes, int maxWidth, Rgba* out, int* nativeWidth, int* nativeHeight,
               std::string* problem) {
  PngInput in;
  in.bytes = &bytes;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &in, pngReadFail, pngReadQuiet);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // Set after the setjmp and freed after a jump: volatile, or a jump could
  // find the values they held at the setjmp.
  std::vector<std::uint8_t>* volatile whole = nullptr;
  std::uint8_t* volatile row = nullptr;
  Shrinker* volatile shrink = nullptr;
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    delete whole;
    std::free(row);
    delete shrink;
    *problem = std::string("not a readable PNG (") + in.message + ")";
    return false;
  }
  png_set_read_fn(png, &in, pngRead);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  *nativeWidth = static_cast<int>(std::min<png_uint_32>(width, INT32_MAX));
  *nativeHeight = static_cast<int>(std::min<png_uint_32>(height, INT32_MAX));
  if (overBudget(width, height) || (interlaced && std::uint64_t{width} * height > kMaxInterlacedPixels)) {
    png_destroy_read_struct(&png, &info, nullptr);
    *problem = overBudget(width, height) ? tooLarge(width, height)
                                         : "interlaced image of " + std::to_string(width) + " x " +
                                               std::to_string(height) + " pixels refused: more than " +
                                               std::to_string(kMaxInterlacedPixels >> 20) + " Mi pixels";
    return false;
  }
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  shrink = new Shrinker(static_cast<int>(width), static_cast<int>(height), maxWidth);
  if (interlaced) {
    whole = new std::vector<std::uint8_t>(stride * height, 0);
    for (int pass = 0; pass < passes; ++pass) {
      for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, whole->data() + y * stride, nullptr);
    }
    for (png_uint_32 y = 0; y < height; ++y) shrink->add(static_cast<int>(y), whole->data() + y * stride);
  } else {
    row = static_cast<std::uint8_t*>(std::malloc(stride));
    if (row == nullptr) png_error(png, "out of memory");
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, row, nullptr);
      shrink->add(static_cast<int>(y), row);
    }
  }
  *out = shrink->finish();
  png_destroy_read_struct(&png, &info, nullptr);
  delete whole;
  std::free(row);
  delete shrink;
  return true;
}

// libjpeg reports a fatal error by calling error_exit, which must not
// return: it jumps back into decodeJpeg and jpegInto, whose frames hold only
// plain C objects between the setjmp and the jump.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpegFail(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void jpegQuiet(j_common_ptr, int) {}

// libjpeg's own memory, beyond which it fails rather than grows: a
// progressive image keeps all its coefficients until the last scan.
constexpr long kJpegMemory = 320L << 20;

// Decodes at the smallest libjpeg scale still at least `maxWidth` wide,
// then box-scales the rows as they come.
bool decodeJpeg(const std::string& bytes, int maxWidth, Rgba* out, int* nativeWidth, int* nativeHeight,
                std::string* problem) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  Shrinker* volatile shrink = nullptr;  // volatile: freed after a jump
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegFail;
  err.mgr.emit_message = jpegQuiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    delete shrink;
    *problem = std::string("not a readable JPEG (") + err.message + ")";
    return false;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = kJpegMemory;
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  if (overBudget(cinfo.image_width, cinfo.image_height)) {
    *problem = tooLarge(cinfo.image_width, cinfo.image_height);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  *nativeWidth = static_cast<int>(cinfo.image_width);
  *nativeHeight = static_cast<int>(cinfo.image_height);
  cinfo.out_color_space = JCS_EXT_RGBA;
  cinfo.scale_num = 1;
  cinfo.scale_denom = 1;
  while (cinfo.scale_denom < 8 && cinfo.image_width / (cinfo.scale_denom * 2) >= static_cast<unsigned>(maxWidth)) {
    cinfo.scale_denom *= 2;
  }
  jpeg_start_decompress(&cinfo);
  shrink = new Shrinker(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), maxWidth);
  JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                              cinfo.output_width * 4, 1);
  while (cinfo.output_scanline < cinfo.output_height) {
    const int y = static_cast<int>(cinfo.output_scanline);
    if (jpeg_read_scanlines(&cinfo, row, 1) != 1) break;
    shrink->add(y, row[0]);
  }
  *out = shrink->finish();
  delete shrink;
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

bool jpegInto(const Rgba& image, int quality, std::string* bytes) {
  jpeg_compress_struct cinfo;
  JpegError err;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegFail;
  err.mgr.emit_message = jpegQuiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(image.width);
  cinfo.image_height = static_cast<JDIMENSION>(image.height);
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<std::uint8_t*>(&image.pixels[static_cast<std::size_t>(cinfo.next_scanline) * image.width * 4]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  bytes->assign(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return true;
}

void pngAppend(png_structp png, png_bytep data, png_size_t size) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}

void pngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngQuiet(png_structp, png_const_charp) {}

// libpng's full interface, for its speed settings: the heatmaps are
// small and smooth, and the fastest deflate level loses little on them
// while the default one would cost a good part of a short run's time.
// An image is either RGBA (`palette` empty) or one palette index per
// pixel, with the palette's colours and their opacities.
// Between the setjmp and a jump the frame holds only plain C objects.
struct PngSource {
  int width = 0;
  int height = 0;
  const std::uint8_t* pixels = nullptr;
  const std::uint8_t* palette = nullptr;  ///< RGBA quadruples, or null
  int paletteSize = 0;
};

// libpng's and zlib's working memory, kept for the next image of the
// same thread: a page draws dozens of small rasters, and fresh blocks of
// that size come from the system each time (zeroed pages, a fault each),
// which cost more than the compression itself. The blocks are matched by
// size, at most a few of them are kept, and they go back to the system
// when the thread ends.
class BlockCache {
 public:
  ~BlockCache() {
    for (const Block& b : free_) std::free(b.start);
  }
  void* take(std::size_t size) {
    for (std::size_t i = free_.size(); i-- > 0;) {
      if (free_[i].size != size) continue;
      void* start = free_[i].start;
      free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(i));
      return start;
    }
    return std::malloc(size);
  }
  void give(void* start, std::size_t size) {
    if (free_.size() < kKept) {
      free_.push_back({start, size});
    } else {
      std::free(start);
    }
  }

 private:
  struct Block {
    void* start;
    std::size_t size;
  };
  static constexpr std::size_t kKept = 16;
  std::vector<Block> free_;
};

thread_local BlockCache blockCache;

// Each block starts with its size, which libpng's free does not pass.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

png_voidp pngAlloc(png_structp, png_alloc_size_t size) {
  auto* start = static_cast<unsigned char*>(blockCache.take(size + kBlockHeader));
  if (start == nullptr) return nullptr;
  std::memcpy(start, &size, sizeof size);
  return start + kBlockHeader;
}

void pngRelease(png_structp, png_voidp block) {
  if (block == nullptr) return;
  unsigned char* start = static_cast<unsigned char*>(block) - kBlockHeader;
  png_alloc_size_t size = 0;
  std::memcpy(&size, start, sizeof size);
  blockCache.give(start, size + kBlockHeader);
}

bool pngInto(const PngSource& image, std::string* bytes) {
  png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngQuiet, nullptr, pngAlloc, pngRelease);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, bytes, pngAppend, nullptr);
  const bool indexed = image.palette != nullptr;
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (indexed) {
    png_color colours[256];
    png_byte alpha[256];
    for (int i = 0; i < image.paletteSize; ++i) {
      colours[i] = {image.palette[i * 4], image.palette[i * 4 + 1], image.palette[i * 4 + 2]};
      alpha[i] = image.palette[i * 4 + 3];
    }
    png_set_PLTE(png, info, colours, image.paletteSize);
    png_set_tRNS(png, info, alpha, image.paletteSize, nullptr);
  }
  // The fastest level: on the heatmaps, smooth palette indices with long
  // runs where nobody looked, it keeps most of what the default level
  // gains, at a fraction of the time.
  png_set_compression_level(png, 1);
  // Palette indices are not magnitudes: a difference filter would only
  // cost time there.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, indexed ? PNG_FILTER_NONE : PNG_FILTER_SUB);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(image.width) * (indexed ? 1 : 4);
  for (int y = 0; y < image.height; ++y) png_write_row(png, image.pixels + static_cast<std::size_t>(y) * stride);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool isPng(const std::string& b) { return b.size() >= 8 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0; }
bool isJpeg(const std::string& b) { return b.size() >= 3 && b.compare(0, 3, "\xff\xd8\xff") == 0; }

// Transparent at nothing, through blue, cyan, green and yellow to red;
// never more than about half opaque, so the stimulus shows through. The
// heatmaps are palette images of these 256 levels, made once.
constexpr int kLevels = 256;
const std::vector<std::uint8_t>& colours() {
  static const std::vector<std::uint8_t> table = [] {
    static constexpr double kStops[][4] = {
        {0.0, 0, 0, 255}, {0.25, 0, 200, 255}, {0.5, 0, 220, 0}, {0.75, 255, 230, 0}, {1.0, 255, 0, 0}};
    std::vector<std::uint8_t> t(kLevels * 4);
    for (int level = 0; level < kLevels; ++level) {
      const double v = static_cast<double>(level) / (kLevels - 1);
      int i = 0;
      while (i < 3 && v > kStops[i + 1][0]) ++i;
      const double f = (v - kStops[i][0]) / (kStops[i + 1][0] - kStops[i][0]);
      std::uint8_t* px = &t[static_cast<std::size_t>(level) * 4];
      for (int k = 0; k < 3; ++k) {
        px[k] = static_cast<std::uint8_t>(std::lround(kStops[i][k + 1] + f * (kStops[i + 1][k + 1] - kStops[i][k + 1])));
      }
      px[3] = static_cast<std::uint8_t>(std::lround(255.0 * std::min(1.0, v / 0.08) * (0.25 + 0.35 * v)));
    }
    return t;
  }();
  return table;
}

// A separable Gaussian over a grid of `cols` x `rows` cells, cells past
// the edge counting as empty. Both passes run over whole rows with the
// kernel's taps in the outer loop, which the compiler turns into vector
// code: a heatmap costs a few tens of microseconds.
std::vector<float> blur(const std::vector<float>& in, int cols, int rows, const std::vector<float>& kernel) {
  const int radius = static_cast<int>(kernel.size()) - 1;
  const std::size_t width = static_cast<std::size_t>(cols);
  // Along the rows, through a row padded with the kernel's radius of zeros.
  std::vector<float> across(in.size(), 0.0f);
  std::vector<float> padded(width + 2 * static_cast<std::size_t>(radius), 0.0f);
  for (int r = 0; r < rows; ++r) {
    const float* src = &in[static_cast<std::size_t>(r) * width];
    std::copy_n(src, width, padded.begin() + radius);
    float* dst = &across[static_cast<std::size_t>(r) * width];
    for (int k = -radius; k <= radius; ++k) {
      const float w = kernel[static_cast<std::size_t>(k < 0 ? -k : k)];
      const float* from = padded.data() + radius + k;
      for (std::size_t i = 0; i < width; ++i) dst[i] += w * from[i];
    }
  }
  // Along the columns: each output row is a weighted sum of whole rows.
  std::vector<float> out(in.size(), 0.0f);
  for (int r = 0; r < rows; ++r) {
    float* dst = &out[static_cast<std::size_t>(r) * width];
    for (int k = std::max(-radius, -r); k <= std::min(radius, rows - 1 - r); ++k) {
      const float w = kernel[static_cast<std::size_t>(k < 0 ? -k : k)];
      const float* from = &across[static_cast<std::size_t>(r + k) * width];
      for (std::size_t i = 0; i < width; ++i) dst[i] += w * from[i];
    }
  }
  return out;
}

}  // namespace

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string encodePng(const Rgba& image) {
  std::string bytes;
  return pngInto(PngSource{image.width, image.height, image.pixels.data(), nullptr, 0}, &bytes) ? bytes : std::string();
}

std::string encodeJpeg(const Rgba& image, int quality) {
  std::string bytes;
  return jpegInto(image, quality, &bytes) ? bytes : std::string();
}

Stimulus decodeStimulus(const std::string& bytes, int maxWidth) {
  Stimulus s;
  Rgba image;
  std::string encoded;
  if (isPng(bytes)) {
    if (!decodePng(bytes, maxWidth, &image, &s.nativeWidth, &s.nativeHeight, &s.problem)) return s;
    encoded = encodePng(image);
    if (!encoded.empty()) s.dataUri = "data:image/png;base64," + base64(encoded);
  } else if (isJpeg(bytes)) {
    if (!decodeJpeg(bytes, maxWidth, &image, &s.nativeWidth, &s.nativeHeight, &s.problem)) return s;
    encoded = encodeJpeg(image, 80);
    if (!encoded.empty()) s.dataUri = "data:image/jpeg;base64," + base64(encoded);
  } else {
    s.problem = "neither PNG nor JPEG";
    return s;
  }
  if (s.dataUri.empty()) {
    s.problem = "could not be encoded";
    return s;
  }
  s.width = image.width;
  s.height = image.height;
  return s;
}

std::string heatScaleDataUri() {
  std::vector<std::uint8_t> levels(kLevels);
  for (int i = 0; i < kLevels; ++i) levels[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  std::string png;
  if (!pngInto(PngSource{kLevels, 1, levels.data(), colours().data(), kLevels}, &png)) png.clear();
  return "data:image/png;base64," + base64(png);
}

std::string heatmapDataUri(const DensityGrid& grid, int width, int height, double sigmaPx) {
  const int cols = std::clamp((width + DensityGrid::kCell - 1) / DensityGrid::kCell, 1, DensityGrid::kMaxCells);
  const int rows = std::clamp((height + DensityGrid::kCell - 1) / DensityGrid::kCell, 1, DensityGrid::kMaxCells);
  std::vector<float> cells(static_cast<std::size_t>(cols) * rows, 0.0f);
  for (int r = 0; r < std::min(rows, grid.rows()); ++r) {
    std::copy_n(grid.row(r), std::min(cols, grid.cols()), &cells[static_cast<std::size_t>(r) * cols]);
  }
  const double sigma = sigmaPx / DensityGrid::kCell;
  std::vector<float> kernel(static_cast<std::size_t>(std::ceil(3 * sigma)) + 1);
  for (std::size_t k = 0; k < kernel.size(); ++k) kernel[k] = static_cast<float>(std::exp(-0.5 * (k / sigma) * (k / sigma)));
  cells = blur(cells, cols, rows, kernel);
  // Plain loops the compiler keeps in registers and vectorises: these run
  // over every cell of every heatmap.
  float lanes[8] = {};
  std::size_t i = 0;
  for (; i + 8 <= cells.size(); i += 8) {
    for (std::size_t j = 0; j < 8; ++j) lanes[j] = cells[i + j] > lanes[j] ? cells[i + j] : lanes[j];
  }
  for (; i < cells.size(); ++i) lanes[0] = cells[i] > lanes[0] ? cells[i] : lanes[0];
  const float peak = *std::max_element(std::begin(lanes), std::end(lanes));
  std::vector<std::uint8_t> levels(cells.size(), 0);
  if (peak > 0) {
    const float scale = (kLevels - 1) / peak;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const int level = static_cast<int>(cells[i] * scale + 0.5f);
      levels[i] = static_cast<std::uint8_t>(level < 0 ? 0 : level > kLevels - 1 ? kLevels - 1 : level);
    }
  }
  std::string png;
  if (!pngInto(PngSource{cols, rows, levels.data(), colours().data(), kLevels}, &png)) png.clear();
  return "data:image/png;base64," + base64(png);
}

}  // namespace ob::report
