#include "report/raster.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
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
// Between the setjmp and a jump the frame holds only plain C objects.
bool pngInto(const Rgba& image, std::string* bytes) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngQuiet);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, bytes, pngAppend, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y) {
    png_write_row(png, &image.pixels[static_cast<std::size_t>(y) * image.width * 4]);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool isPng(const std::string& b) { return b.size() >= 8 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0; }
bool isJpeg(const std::string& b) { return b.size() >= 3 && b.compare(0, 3, "\xff\xd8\xff") == 0; }

// Transparent at nothing, through blue, cyan, green and yellow to red;
// never more than about half opaque, so the stimulus shows through. A
// table of the colours of 1024 levels, made once.
constexpr int kLevels = 1024;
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

// One pass of a separable Gaussian, along the rows or along the columns;
// cells past the edge count as empty.
std::vector<float> blur(const std::vector<float>& in, int cols, int rows, bool alongRows, const std::vector<float>& kernel) {
  const int radius = static_cast<int>(kernel.size()) - 1;
  const int n = alongRows ? cols : rows;           // cells along the pass
  const std::size_t stride = alongRows ? 1 : static_cast<std::size_t>(cols);
  std::vector<float> out(in.size(), 0.0f);
  for (int line = 0; line < (alongRows ? rows : cols); ++line) {
    const std::size_t base = alongRows ? static_cast<std::size_t>(line) * cols : static_cast<std::size_t>(line);
    for (int i = 0; i < n; ++i) {
      const int from = std::max(-radius, -i), to = std::min(radius, n - 1 - i);
      float sum = 0;
      for (int k = from; k <= to; ++k) sum += kernel[static_cast<std::size_t>(k < 0 ? -k : k)] * in[base + (i + k) * stride];
      out[base + i * stride] = sum;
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
  return pngInto(image, &bytes) ? bytes : std::string();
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

std::string heatmapDataUri(const DensityGrid& grid, int width, int height, double sigmaPx) {
  const int cols = std::clamp((width + DensityGrid::kCell - 1) / DensityGrid::kCell, 1, DensityGrid::kMaxCells);
  const int rows = std::clamp((height + DensityGrid::kCell - 1) / DensityGrid::kCell, 1, DensityGrid::kMaxCells);
  std::vector<float> cells(static_cast<std::size_t>(cols) * rows);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) cells[static_cast<std::size_t>(r) * cols + c] = static_cast<float>(grid.at(c, r));
  }
  const double sigma = sigmaPx / DensityGrid::kCell;
  std::vector<float> kernel(static_cast<std::size_t>(std::ceil(3 * sigma)) + 1);
  for (std::size_t k = 0; k < kernel.size(); ++k) kernel[k] = static_cast<float>(std::exp(-0.5 * (k / sigma) * (k / sigma)));
  cells = blur(blur(cells, cols, rows, true, kernel), cols, rows, false, kernel);
  const float peak = *std::max_element(cells.begin(), cells.end());
  Rgba image;
  image.width = cols;
  image.height = rows;
  image.pixels.assign(cells.size() * 4, 0);
  if (peak > 0) {
    const std::vector<std::uint8_t>& table = colours();
    const float scale = (kLevels - 1) / peak;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const int level = std::clamp(static_cast<int>(cells[i] * scale + 0.5f), 0, kLevels - 1);
      std::copy_n(&table[static_cast<std::size_t>(level) * 4], 4, &image.pixels[i * 4]);
    }
  }
  return "data:image/png;base64," + base64(encodePng(image));
}

}  // namespace ob::report
