// Hostile stimuli: image names in an export that lead outside the folder
// given with --stimuli, a FIFO or a device named like an image, and images
// whose header promises far more pixels than a screen holds. The run must
// end, exit 0, keep its peak memory small and say on the page what it
// refused, without telling whether a file outside the folder exists.

#include "run_binary.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "report/stimulus_file.h"

namespace fs = std::filesystem;

namespace {

std::string header(int lines) {
  std::string s = "Orbelis export\nExported\t2024-03-05\nStudy\tViewing\nProject\tOB\nExport version\t2\n";
  s += "Subject:\tS01\nRecording:\tRec01\n";
  for (int i = 8; i < lines; ++i) s += "Note\t" + std::to_string(i) + "\n";
  return s + "\n";
}

// One test image named `image`, a cross after it, one fixation on it.
std::string evd(const std::string& image) {
  return header(14) + "1000\tShowSlide\t1\t0\t0\tSlide\t" + image +
         "\n2000\tKeyboard\t0\t115\t0\ts\n3000\tShowSlide\t2\t0\t0\tSlide\tcross.jpg\n";
}
std::string fxd() { return header(21) + "1\t1100\t300\t640\t512\n"; }

void chunk(std::string& png, const char* type, const std::string& data) {
  const std::uint32_t n = static_cast<std::uint32_t>(data.size());
  for (int s = 24; s >= 0; s -= 8) png += static_cast<char>(n >> s & 0xff);
  const std::string body = std::string(type, 4) + data;
  png += body;
  const std::uint32_t crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  for (int s = 24; s >= 0; s -= 8) png += static_cast<char>(crc >> s & 0xff);
}

// An RGB PNG of `width` x `height` grey pixels of which the first `rows`
// rows are stored: fewer rows than the header says make a truncated file.
std::string png(std::uint32_t width, std::uint32_t height, std::uint32_t rows) {
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  for (std::uint32_t v : {width, height}) {
    for (int s = 24; s >= 0; s -= 8) ihdr += static_cast<char>(v >> s & 0xff);
  }
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  chunk(out, "IHDR", ihdr);
  z_stream z{};
  deflateInit(&z, 1);
  std::string row(static_cast<std::size_t>(width) * 3 + 1, '\x80');
  row[0] = 0;
  std::string idat;
  std::vector<unsigned char> buffer(1 << 16);
  for (std::uint32_t y = 0; y <= rows; ++y) {
    z.next_in = reinterpret_cast<Bytef*>(row.data());
    z.avail_in = y < rows ? static_cast<uInt>(row.size()) : 0;
    const int flush = y < rows ? Z_NO_FLUSH : Z_FINISH;
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      idat.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  chunk(out, "IDAT", idat);
  if (rows == height) chunk(out, "IEND", "");
  return out;
}

// A small progressive JPEG whose frame header is then made to claim
// `side` x `side` pixels: its scans end long before such an image would.
std::string progressiveJpeg(unsigned side) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = 64;
  c.image_height = 64;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(64 * 3, 0x80);
  while (c.next_scanline < 64) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char*>(mem), size);
  std::free(mem);
  const std::size_t sof = out.find("\xff\xc2");
  if (sof == std::string::npos) throw std::runtime_error("no SOF2 marker");
  for (std::size_t at : {sof + 5, sof + 7}) {
    out[at] = static_cast<char>(side >> 8);
    out[at + 1] = static_cast<char>(side & 0xff);
  }
  return out;
}

// --- The table ----------------------------------------------------------------

struct Hostile {
  const char* name;
  // The image name in the export; "@" stands for the scratch directory.
  std::string image;
  // Makes the files: in `folder` (the --stimuli folder) and beside it.
  std::function<void(const fs::path& folder, const fs::path& beside)> make;
  std::string expected;  // on the page
  bool embedded = false;
  long maxRssKb = 96 * 1024;
};

void nothing(const fs::path&, const fs::path&) {}
void secretBeside(const fs::path&, const fs::path& beside) { obtest::writeBytes(beside / "secret.png", png(8, 8, 8)); }

std::vector<Hostile> hostiles() {
  const std::string refusedName = "the name leads outside the stimuli folder; not opened";
  const std::string refusedLink = "a symbolic link leads outside the stimuli folder; not opened";
  return {
      {"ParentOfAnExistingFile", "../secret.png", secretBeside, refusedName},
      {"ParentOfNoFile", "../secret.png", nothing, refusedName},
      {"DeeperParent", "sub/../../secret.png", secretBeside, refusedName},
      {"AbsoluteExisting", "@/secret.png", secretBeside, refusedName},
      {"AbsoluteSystemFile", "/etc/passwd", nothing, refusedName},
      {"LinkLeadingOut", "out.png",
       [](const fs::path& f, const fs::path& b) {
         secretBeside(f, b);
         fs::create_symlink(b / "secret.png", f / "out.png");
       },
       refusedLink},
      {"RelativeLinkLeadingOut", "sub/out.png",
       [](const fs::path& f, const fs::path& b) {
         secretBeside(f, b);
         fs::create_directory(f / "sub");
         fs::create_symlink("../../secret.png", f / "sub" / "out.png");
       },
       refusedLink},
      {"LinkToADevice", "zero.png", [](const fs::path& f, const fs::path&) { fs::create_symlink("/dev/zero", f / "zero.png"); },
       refusedLink},
      {"LinkStayingInside", "in.png",
       [](const fs::path& f, const fs::path&) {
         fs::create_directory(f / "real");
         obtest::writeBytes(f / "real" / "a.png", png(8, 8, 8));
         fs::create_symlink("real/a.png", f / "in.png");
       },
       "", true},
      {"Fifo", "fifo.png", [](const fs::path& f, const fs::path&) { ::mkfifo((f / "fifo.png").c_str(), 0600); },
       "No stimulus for <code>fifo.png</code> (not a regular file)"},
      {"Folder", "dir.png", [](const fs::path& f, const fs::path&) { fs::create_directory(f / "dir.png"); },
       "No stimulus for <code>dir.png</code> (not a regular file)"},
      // 16384 x 16384 pixels in a few kilobytes, cut after its first rows.
      {"PngBombTruncated", "bomb.png",
       [](const fs::path& f, const fs::path&) { obtest::writeBytes(f / "bomb.png", png(16384, 16384, 64)); },
       "(image of 16384 x 16384 pixels refused"},
      {"PngOverThePixelBudget", "wide.png",
       [](const fs::path& f, const fs::path&) { obtest::writeBytes(f / "wide.png", png(16000, 2600, 2600)); },
       "(image of 16000 x 2600 pixels refused"},
      // Cut inside its rows: the decoder's error leaves nothing behind.
      {"PngTruncatedWithinTheBudget", "cut.png",
       [](const fs::path& f, const fs::path&) { obtest::writeBytes(f / "cut.png", png(300, 200, 20)); },
       "No stimulus for <code>cut.png</code> (not a readable PNG ("},
      {"JpegCorrupt", "bad.jpg",
       [](const fs::path& f, const fs::path&) {
         std::string jpeg = progressiveJpeg(64);
         obtest::writeBytes(f / "bad.jpg", jpeg.substr(0, jpeg.find("\xff\xda")) + std::string(200, '\x17'));
       },
       "No stimulus for <code>bad.jpg</code> (not a readable JPEG ("},
      // Within the budget: decoded a row at a time, never held whole.
      {"PngLargeButWithinTheBudget", "large.png",
       [](const fs::path& f, const fs::path&) { obtest::writeBytes(f / "large.png", png(6000, 5000, 5000)); }, "",
       true, 64 * 1024},
      {"ProgressiveJpegBomb", "bomb.jpg",
       [](const fs::path& f, const fs::path&) { obtest::writeBytes(f / "bomb.jpg", progressiveJpeg(16384)); },
       "(image of 16384 x 16384 pixels refused"},
  };
}

// AddressSanitizer's shadow memory and quarantine count in the child's peak
// though the program holds none of it: an instrumented run gets half again.
long memoryBudget(long kb) {
#if defined(__SANITIZE_ADDRESS__)
  return kb * 3 / 2;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return kb * 3 / 2;
#else
  return kb;
#endif
#else
  return kb;
#endif
}

class HostileStimulus : public testing::TestWithParam<Hostile> {};

TEST_P(HostileStimulus, EndsSmallAndSaysWhatItRefused) {
  const Hostile& h = GetParam();
  obtest::ScratchDir scratch("stimuli_test");
  const fs::path& dir = scratch.path();
  fs::create_directory(dir / "run");
  fs::create_directory(dir / "stimuli");
  h.make(dir / "stimuli", dir);
  std::string image = h.image;
  if (image.starts_with("@")) image = dir.string() + image.substr(1);
  obtest::writeBytes(dir / "run" / "evd.txt", evd(image));
  obtest::writeBytes(dir / "run" / "fxd.txt", fxd());
  obtest::RunOptions options;
  options.alarmSeconds = 60;  // a FIFO opened for reading would wait forever
  const obtest::RunResult r =
      obtest::runBinary(OBPARSER_BINARY, dir / "run",
                        {"--report", "--screen", "1280x1024", "--stimuli", (dir / "stimuli").string(), "evd.txt",
                         "fxd.txt", "skb", "10"},
                        options);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string page = obtest::readBytes(dir / "run" / "REPORT__Rec01__S01.html");
  const bool embedded = page.find("{background-image:url(\"data:image/") != std::string::npos;
  EXPECT_EQ(embedded, h.embedded);
  if (!h.expected.empty()) {
    EXPECT_NE(page.find(h.expected), std::string::npos) << page.substr(page.find("id=\"notes\""));
  }
  EXPECT_EQ(page.find("root:"), std::string::npos) << "a system file's content on the page";
  EXPECT_LT(r.maxRssKb, memoryBudget(h.maxRssKb)) << "peak memory";
}

INSTANTIATE_TEST_SUITE_P(Table, HostileStimulus, testing::ValuesIn(hostiles()),
                         [](const testing::TestParamInfo<Hostile>& info) { return info.param.name; });

// A refused name reads the same whether or not the file it names exists.
TEST(HostileStimulus, RefusalTellsNothingAboutTheFileOutside) {
  std::string pages[2];
  for (int exists = 0; exists < 2; ++exists) {
    obtest::ScratchDir scratch("stimuli_test");
    const fs::path& dir = scratch.path();
    fs::create_directory(dir / "run");
    fs::create_directory(dir / "stimuli");
    if (exists == 1) secretBeside(dir / "stimuli", dir);
    obtest::writeBytes(dir / "run" / "evd.txt", evd("../secret.png"));
    obtest::writeBytes(dir / "run" / "fxd.txt", fxd());
    const obtest::RunResult r = obtest::runBinary(
        OBPARSER_BINARY, dir / "run", {"--report", "--stimuli", "../stimuli", "evd.txt", "fxd.txt", "skb", "10"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    pages[exists] = obtest::readBytes(dir / "run" / "REPORT__Rec01__S01.html");
    pages[exists] = pages[exists].substr(pages[exists].find("id=\"notes\""));
  }
  EXPECT_EQ(pages[0], pages[1]);
}

// Without openat2 every part is opened without following links: a link is
// refused even when it stays inside, a plain file is opened.
TEST(StimulusFile, CarefulOpeningFollowsNoLink) {
  obtest::ScratchDir scratch("stimuli_test");
  const fs::path& dir = scratch.path();
  fs::create_directory(dir / "sub");
  obtest::writeBytes(dir / "sub" / "a.png", "x");
  fs::create_symlink("sub/a.png", dir / "link.png");
  fs::create_directory_symlink("sub", dir / "linkdir");
  ::mkfifo((dir / "fifo.png").c_str(), 0600);
  using ob::report::StimulusOpen;
  struct Case {
    const char* name;
    StimulusOpen how;
  };
  for (const Case& c : {Case{"sub/a.png", StimulusOpen::opened}, Case{"./sub/./a.png", StimulusOpen::opened},
                        Case{"link.png", StimulusOpen::refused}, Case{"linkdir/a.png", StimulusOpen::refused},
                        Case{"sub/none.png", StimulusOpen::notFound}, Case{"none/a.png", StimulusOpen::notFound},
                        Case{"fifo.png", StimulusOpen::unusable}, Case{"../x.png", StimulusOpen::refused}}) {
    const ob::report::OpenedStimulus o = ob::report::openStimulus(dir.string(), c.name, true);
    EXPECT_EQ(static_cast<int>(o.how), static_cast<int>(c.how)) << c.name << ": " << o.problem;
    if (o.fd >= 0) ::close(o.fd);
  }
}

}  // namespace
