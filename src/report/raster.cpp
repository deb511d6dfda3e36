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
#include <fstream>
#include <iterator>

namespace ob::report {
namespace {

// Files larger than this, or images wider or taller, are not decoded: a
// stimulus is a screen-sized picture, and the report's memory stays small.
constexpr std::uintmax_t kMaxFileBytes = 64u << 20;
constexpr unsigned kMaxSide = 16384;

bool readFile(const std::string& path, std::string& bytes, std::string& problem) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    problem = "not found";
    return false;
  }
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0 || static_cast<std::uintmax_t>(size) > kMaxFileBytes) {
    problem = "not a readable file or larger than 64 MB";
    return false;
  }
  in.seekg(0);
  bytes.resize(static_cast<std::size_t>(size));
  if (!in.read(bytes.data(), size)) {
    problem = "could not be read";
    return false;
  }
  return true;
}

// Box-filter scaling of an RGBA image to `width` pixels wide (never up).
Rgba scaleDown(const Rgba& src, int width) {
  if (src.width <= width) return src;
  Rgba dst;
  dst.width = width;
  dst.height = std::max(1, static_cast<int>(std::lround(static_cast<double>(src.height) * width / src.width)));
  dst.pixels.assign(static_cast<std::size_t>(dst.width) * dst.height * 4, 0);
  for (int y = 0; y < dst.height; ++y) {
    const int y0 = y * src.height / dst.height;
    const int y1 = std::max(y0 + 1, (y + 1) * src.height / dst.height);
    for (int x = 0; x < dst.width; ++x) {
      const int x0 = x * src.width / dst.width;
      const int x1 = std::max(x0 + 1, (x + 1) * src.width / dst.width);
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (int sy = y0; sy < y1; ++sy) {
        const std::uint8_t* p = &src.pixels[(static_cast<std::size_t>(sy) * src.width + x0) * 4];
        for (int sx = x0; sx < x1; ++sx, p += 4) {
          for (int k = 0; k < 4; ++k) sum[k] += p[k];
        }
      }
      const std::uint64_t n = static_cast<std::uint64_t>(y1 - y0) * static_cast<std::uint64_t>(x1 - x0);
      std::uint8_t* q = &dst.pixels[(static_cast<std::size_t>(y) * dst.width + x) * 4];
      for (int k = 0; k < 4; ++k) q[k] = static_cast<std::uint8_t>((sum[k] + n / 2) / n);
    }
  }
  return dst;
}

bool decodePng(const std::string& bytes, Rgba& out, std::string& problem) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    problem = std::string("not a readable PNG (") + image.message + ")";
    return false;
  }
  if (image.width > kMaxSide || image.height > kMaxSide) {
    png_image_free(&image);
    problem = "image larger than 16384 pixels";
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    problem = std::string("not a readable PNG (") + image.message + ")";
    return false;
  }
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

// Decodes at the smallest libjpeg scale still at least `minWidth` wide.
bool decodeJpeg(const std::string& bytes, int minWidth, Rgba* out, std::string* problem) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegFail;
  err.mgr.emit_message = jpegQuiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    *problem = std::string("not a readable JPEG (") + err.message + ")";
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.image_width > kMaxSide || cinfo.image_height > kMaxSide) {
    jpeg_destroy_decompress(&cinfo);
    *problem = "image larger than 16384 pixels";
    return false;
  }
  cinfo.out_color_space = JCS_RGB;
  cinfo.scale_num = 1;
  cinfo.scale_denom = 1;
  while (cinfo.scale_denom < 8 && cinfo.image_width / (cinfo.scale_denom * 2) >= static_cast<unsigned>(minWidth)) {
    cinfo.scale_denom *= 2;
  }
  jpeg_start_decompress(&cinfo);
  out->width = static_cast<int>(cinfo.output_width);
  out->height = static_cast<int>(cinfo.output_height);
  out->pixels.resize(static_cast<std::size_t>(out->width) * out->height * 4);
  while (cinfo.output_scanline < cinfo.output_height) {
    std::uint8_t* row = &out->pixels[static_cast<std::size_t>(cinfo.output_scanline) * out->width * 4];
    // RGB read into the row's last three quarters, then spread to RGBA.
    JSAMPROW target = row + out->width;
    jpeg_read_scanlines(&cinfo, &target, 1);
    for (int x = 0; x < out->width; ++x) {
      row[x * 4 + 0] = target[x * 3 + 0];
      row[x * 4 + 1] = target[x * 3 + 1];
      row[x * 4 + 2] = target[x * 3 + 2];
      row[x * 4 + 3] = 255;
    }
  }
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

Stimulus loadStimulus(const std::string& path, int maxWidth) {
  Stimulus s;
  std::string bytes;
  if (!readFile(path, bytes, s.problem)) return s;
  Rgba image;
  std::string encoded;
  if (isPng(bytes)) {
    if (!decodePng(bytes, image, s.problem)) return s;
    image = scaleDown(image, maxWidth);
    encoded = encodePng(image);
    if (!encoded.empty()) s.dataUri = "data:image/png;base64," + base64(encoded);
  } else if (isJpeg(bytes)) {
    if (!decodeJpeg(bytes, maxWidth, &image, &s.problem)) return s;
    image = scaleDown(image, maxWidth);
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
