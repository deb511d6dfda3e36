// Compressed output: files written as gzip members decompress to exactly
// the bytes put, for zlib's reader as for our own, on the fast path (the
// writing thread, the caller compressing while it is behind) and the plain
// one, which write the same bytes; members are read back one by one.
#include "io/gzip_output.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "io/output_file.h"
#include "run/plain.h"

namespace ob {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// zlib's reader, which reads concatenated members as zcat does.
std::string gunzip(const fs::path& p) {
  gzFile f = gzopen(p.c_str(), "rb");
  EXPECT_NE(f, nullptr);
  std::string text;
  char buf[1 << 16];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  EXPECT_EQ(n, 0) << "gzread failed";
  gzclose(f);
  return text;
}

// Rows like a table's: compressible, of varying length.
std::string rows(std::size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < bytes) {
    s += "Bench01\tS01\t" + std::to_string(rng() % 100000) + "\t" + std::to_string(rng() % 2000) +
         "\tstimuli/scenes/scene_" + std::to_string(rng() % 50) + ".jpg\timage\t" + std::to_string(rng() % 3000) + "\n";
  }
  s.resize(bytes);
  return s;
}

// Bytes that do not compress: members larger than their text.
std::string noise(std::size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(bytes, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

class GzipOutputTest : public testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("gzip_output_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    setPlainMode(-1);
    fs::current_path(home_);
    fs::remove_all(dir_);
  }
  // Writes `head` as a member of its own, then `body` in pieces of `piece` bytes.
  static void write(const std::string& name, const std::string& head, const std::string& body, std::size_t piece) {
    OutputFile out(name, OutputFile::Encoding::gzip);
    out.put(head);
    out.endMember();
    for (std::size_t at = 0; at < body.size(); at += piece) out.put(std::string_view(body).substr(at, piece));
    out.commit();
  }
  fs::path home_, dir_;
};

TEST_F(GzipOutputTest, DecompressesToTheBytesPutOnBothPathsAlike) {
  struct Case {
    const char* name;
    std::string body;
    std::size_t piece;
  };
  const Case cases[] = {
      {"empty body", "", 1},
      {"one short row", "a\tb\n", 4},
      {"rows over many buffers", rows(9 << 20, 1), 61},
      {"large puts", rows(5 << 20, 2), std::size_t{3} << 20},
      {"noise", noise(3 << 20, 3), 4096},
      {"rows and noise", rows(2 << 20, 4) + noise(1 << 20, 5) + rows(2 << 20, 6), 1000},
  };
  const std::string head = "recording\tsubject\tfix_no\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setPlainMode(0);
    write("fast.tsv.gz", head, c.body, c.piece);
    setPlainMode(1);
    write("plain.tsv.gz", head, c.body, c.piece);
    EXPECT_EQ(gunzip("fast.tsv.gz"), head + c.body);
    EXPECT_EQ(readFile("fast.tsv.gz"), readFile("plain.tsv.gz"));

    // Our reader: the header alone in the first member, the rest after it.
    std::ifstream in("fast.tsv.gz", std::ios::binary);
    GzipMemberReader reader(in);
    GzipMemberReader::Member m;
    ASSERT_TRUE(reader.next(m));
    EXPECT_EQ(m.text, head);
    std::string stored(m.stored), body;
    while (reader.next(m)) {
      body += m.text;
      stored += m.stored;
    }
    EXPECT_EQ(body, c.body);
    EXPECT_EQ(stored, readFile("fast.tsv.gz"));
  }
}

TEST_F(GzipOutputTest, TablesCompressToAQuarterOrLess) {
  const std::string body = rows(8 << 20, 7);
  write("t.tsv.gz", "h\n", body, 100);
  EXPECT_LE(fs::file_size("t.tsv.gz") * 4, body.size());
}

// A file cut inside a member, or one that is not gzip, is an error.
TEST_F(GzipOutputTest, CutOrForeignFilesAreRefused) {
  write("t.tsv.gz", "h\n", rows(3 << 20, 8), 500);
  const std::string whole = readFile("t.tsv.gz");
  auto readAll = [](const std::string& bytes) {
    std::istringstream in(bytes);
    GzipMemberReader reader(in);
    GzipMemberReader::Member m;
    std::size_t n = 0;
    while (reader.next(m)) ++n;
    return n;
  };
  const std::size_t members = readAll(whole);
  EXPECT_GT(members, 2u);
  for (const std::size_t keep : {whole.size() - 1, whole.size() / 2, std::size_t{10}}) {
    SCOPED_TRACE(keep);
    EXPECT_THROW(readAll(whole.substr(0, keep)), GzipError);
  }
  EXPECT_THROW(readAll("recording\tsubject\n"), GzipError);
  EXPECT_EQ(readAll(""), 0u);
}

}  // namespace
}  // namespace ob
