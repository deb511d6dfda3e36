// Exports read from files larger than the read buffer: the same records as
// from memory, across buffer and chunk edges, with the reading thread and
// its classification hook, and the errors of files that cannot be read.
#include "reader/export_reader.h"
#include "reader/header_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "io/cpu_affinity.h"
#include "cpus.h"
#include "run/plain.h"
#include "io/read_ahead.h"
#include "reader_support.h"

namespace ob {
namespace {

using namespace readertest;

// --- Files larger than the read buffer read exactly as from memory. -------

TEST(FileReading, SameFieldsAcrossBufferBoundaries) {
  std::string bytes = evdHeader();
  bytes += "1 ShowSlide 1 2 3 img " + std::string(3 << 20, 'n') + "\n";
  for (int i = 0; i < 120000; ++i) bytes += std::to_string(i) + "\tKeyboard\t1\t2\t3\tk\n";
  const auto path = std::filesystem::temp_directory_path() / ("reader_test_" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << bytes;

  ExportReader file(path.string(), "EVD file");
  ExportReader memory = mem(bytes);
  for (ExportReader* in : {&file, &memory}) ASSERT_TRUE(in->skipLines(13));
  EventRecord a, b;
  long records = 0;
  do {
    const EventKind kind = file.readEvent(a, false);
    ASSERT_EQ(kind, memory.readEvent(b, false));
    ASSERT_NE(kind, EventKind::none);
    ASSERT_EQ(a.imgName, b.imgName);
    ASSERT_EQ(a.timeStamp, b.timeStamp);
    ASSERT_EQ(a.key, b.key);
    ASSERT_EQ(file.line(), memory.line());
    ++records;
  } while (!file.eof() && !memory.eof());
  EXPECT_TRUE(file.eof() && memory.eof());
  EXPECT_EQ(records, 120001);
  EXPECT_EQ(a.imgName.size(), std::size_t{3} << 20);
  std::filesystem::remove(path);
}

// Whole records read alike on either side of a refill: records of many
// lengths put every part of a line, in turn, across the buffer's end.
TEST(FileReading, WholeRecordsAcrossBufferBoundaries) {
  std::string bytes = evdHeader();
  for (int i = 0; i < 30000; ++i) {
    const std::string name(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26));
    bytes += std::to_string(i * 7919) + "\tShowSlide\t" + std::to_string(i) + "\t0\t0\tTestImage\tx" + name + "\n";
    bytes += std::to_string(i * 7919 + 5) + "\tKeyboard\t" + std::to_string(i % 13) + "\t0\t0\t" +
             static_cast<char>('a' + i % 26) + (i % 5 == 0 ? "\r\n\n" : "\n");
  }
  const auto path = std::filesystem::temp_directory_path() / ("reader_test_whole_" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << bytes;

  ExportReader file(path.string(), "EVD file");
  ExportReader memory = mem(bytes);
  for (ExportReader* in : {&file, &memory}) ASSERT_TRUE(in->skipLines(13));
  long records = 0;
  for (;;) {
    const std::string a = eventRead(file, true), b = eventRead(memory, true);
    ASSERT_EQ(a, b) << "record " << records;
    if (a[0] == '0') break;  // no record: the end of the file
    ++records;
  }
  EXPECT_EQ(records, 60000);
  std::filesystem::remove(path);
}


// Files ending just before, at and after the edges of the chunks read ahead:
// every line counted once, the end met once, and the last chunk's bytes kept
// for the checks made after it.
TEST(FileReading, EndsAtEveryChunkEdge) {
  constexpr std::size_t kChunk = ReadAhead::kChunkSize;
  constexpr std::size_t kHere = ReadAhead::kReadHereFirst * kChunk;  // then the thread
  constexpr std::size_t kRing = ReadAhead::kSlots * kChunk;
  const auto path = std::filesystem::temp_directory_path() / ("reader_edges_" + std::to_string(::getpid()));
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kChunk - 1, kChunk, kChunk + 1, kHere - 1, kHere,
                                 kHere + 1, kHere + kChunk, kHere + kRing, kHere + kRing + 1, 3 * kHere + 7}) {
    for (const std::string line : {"1234567\n", "\r"}) {
      std::string bytes;
      while (bytes.size() < size) bytes += line;
      bytes.resize(size);
      std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
      ExportReader in(path.string(), "EVD file");
      const auto lineFeeds = std::count(bytes.begin(), bytes.end(), '\n');
      EXPECT_FALSE(in.skipLines(static_cast<int>(lineFeeds) + 1)) << size;
      EXPECT_TRUE(in.eof());
      EXPECT_FALSE(in.skipLines(1)) << "the end stays met";
      EXPECT_EQ(in.line(), lineFeeds + 1) << size;
      EXPECT_EQ(in.endedEmpty(), size == 0);
      EXPECT_EQ(in.endedWithCarriageReturnsOnly(), size > 0 && line == "\r") << size;
    }
  }
  std::filesystem::remove(path);
}

// A reader moved, or given up, while its thread reads ahead.
TEST(FileReading, MovedAndAbandonedMidFile) {
  std::string bytes = evdHeader();
  for (int i = 0; i < 200000; ++i) bytes += std::to_string(i) + "\tKeyboard\t1\t2\t3\tk\n";
  const auto path = std::filesystem::temp_directory_path() / ("reader_moved_" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << bytes;
  EventRecord r;
  // Moved before the thread starts, given up and moved while it reads ahead.
  for (int stopAt : {1000, 60000, 150000}) {
    ExportReader first(path.string(), "EVD file");
    ASSERT_TRUE(first.skipLines(13));
    for (int i = 0; i < stopAt; ++i) first.readRecordHead(r), first.readKeyboardRest(r);
    ExportReader in = std::move(first);
    if (stopAt == 60000) continue;
    for (int i = stopAt; i < 200000; ++i) {
      ASSERT_EQ(in.readRecordHead(r), HeadField::event);
      ASSERT_EQ(r.timeStamp, i);
      ASSERT_EQ(in.readKeyboardRest(r), KeyField::key);
    }
    EXPECT_EQ(in.readRecordHead(r), HeadField::none);
    EXPECT_TRUE(in.eof());
  }
  std::filesystem::remove(path);
}

// The thread reading ahead starts after the first chunks of a long file, and
// only where it can run beside the parsing.
TEST(FileReading, ThreadOnlyWhereItCanRunBeside) {
  cpu_set_t all, one;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  if (!obtest::firstCpuAlone(all, one)) GTEST_SKIP() << "a single CPU";
  using obtest::threadsOfThisProcess;
  constexpr std::size_t kChunk = ReadAhead::kChunkSize;
  const auto path = std::filesystem::temp_directory_path() / ("reader_cpus_" + std::to_string(::getpid()));
  // Long enough that the thread is still waiting for free slots when counted.
  std::ofstream(path, std::ios::binary) << std::string((ReadAhead::kReadHereFirst + 3 * ReadAhead::kSlots) * kChunk, 'x');
  // All CPUs, one CPU, and all CPUs on the plain path: a thread only in the first.
  for (int setup = 0; setup < 3; ++setup) {
    const cpu_set_t* cpus = setup == 1 ? &one : &all;
    const PlainPath plain(setup == 2);
    ASSERT_EQ(::sched_setaffinity(0, sizeof *cpus, cpus), 0);
    const int before = threadsOfThisProcess();
    ReadAhead in(::open(path.c_str(), O_RDONLY | O_CLOEXEC), true);
    for (int i = 1; i < ReadAhead::kReadHereFirst; ++i) ASSERT_EQ(in.next().size, kChunk);
    EXPECT_EQ(threadsOfThisProcess(), before) << "none during the first chunks";
    ASSERT_EQ(in.next().size, kChunk);
    // (A thread sanitizer may start one of its own beside the first.)
    EXPECT_EQ(threadsOfThisProcess() > before, setup == 0) << CPU_COUNT(cpus) << " CPUs, setup " << setup;
  }
  ::sched_setaffinity(0, sizeof all, &all);
  std::filesystem::remove(path);
}

// Lines classified ahead by the reading thread read exactly as lines
// classified where they are read: a long file of plain fixation lines with
// odd ones between them (some straddle the chunks' edges), read window after
// window, the windows' ends falling before, on and after the odd lines.
TEST(FileReading, FixationRunsClassifiedAheadReadAsFromMemory) {
  if (!mayRunBeside()) GTEST_SKIP() << "no reading thread where this process has a single CPU";
  const std::string odd[] = {"50\t1500\t20\t30\t40\r", "050\t1500\t20\t30\t40", "50\t1500\t20\t030\t40",
                             "50  1500\t20\t30\t40",   "50\t1500\t-20\t-30\t4", "50\t1500\t20\t-0\t40",
                             "1234567890\t1500\t2\t3\t4", "50\t1500\t20\t30\t40  ",
                             "", "5\t1500\t" + std::string(60, '0') + "7\t30\t40"};
  std::mt19937 random(11);
  std::string bytes;
  std::int64_t time = 1000;
  for (int i = 0; bytes.size() < 5 * ReadAhead::kReadHereFirst * ReadAhead::kChunkSize; ++i) {
    time += 1 + random() % 40;
    if (random() % 300 == 0) {
      bytes += odd[random() % std::size(odd)] + "\n";
      continue;
    }
    bytes += std::to_string(i) + (random() % 4 ? "\t" : " ") + std::to_string(time) + "\t" +
             std::to_string(random() % 2000) + "\t" + std::to_string(random() % 1920) + "\t" +
             std::to_string(random() % 1080) + "\n";
  }
  const auto path = std::filesystem::temp_directory_path() / ("reader_known_" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << bytes;

  ExportReader file(path.string(), "FXD file");
  file.classifyFixationLines();
  ExportReader memory = mem(bytes);
  std::int64_t start = 0;
  int windows = 0;
  while (!file.eof() || !memory.eof()) {
    const std::int64_t end = start + 300 + static_cast<std::int64_t>(random() % 900);
    const std::string a = readWindow(file, start, end, true);
    ASSERT_EQ(a, readWindow(memory, start, end, true)) << "window " << windows << " " << start << "-" << end;
    start = end + static_cast<std::int64_t>(random() % 200);
    ++windows;
  }
  EXPECT_GT(windows, 1000);
  EXPECT_GT(file.tally().knownLines, 0) << "no line was read as classified ahead";
  std::filesystem::remove(path);
}

// A read that fails after the thread has started reaches the caller in the
// order of the file: first the chunks read before it, then the error, again
// at every later ask. The process's own memory serves as a file that can be
// read up to the end of a mapping and no further.
TEST(FileReading, FailedReadAheadComesInTurn) {
  constexpr std::size_t kChunk = ReadAhead::kChunkSize;
  constexpr int kGood = ReadAhead::kReadHereFirst + 3;
  const std::size_t good = kGood * kChunk;
  char* map = static_cast<char*>(::mmap(nullptr, good + kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(map, MAP_FAILED);
  ASSERT_EQ(::munmap(map + good, kChunk), 0);
  for (std::size_t i = 0; i < good; ++i) map[i] = static_cast<char>('a' + i % 26);
  const int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, reinterpret_cast<off_t>(map), SEEK_SET), reinterpret_cast<off_t>(map));
  {
    ReadAhead in(fd, true);
    for (int i = 0; i < kGood; ++i) {
      const ReadAhead::Chunk c = in.next();
      ASSERT_EQ(c.size, kChunk);
      EXPECT_EQ(std::string_view(c.data, c.size), std::string_view(map + i * kChunk, kChunk));
      EXPECT_EQ(c.data[c.size], '\0');
    }
    for (int i = 0; i < 2; ++i) {
      const ReadAhead::Chunk c = in.next();
      EXPECT_EQ(c.size, 0u);
      EXPECT_EQ(c.error, EIO);
    }
  }
  ::munmap(map, good);
}

// The hook a reader gives ReadAhead runs on the reading thread, once per
// chunk it reads there, on that chunk's bytes; the chunk says so when it is
// handed out. What the hook left for a slot is the caller's to read then.
TEST(FileReading, HookRunsOnTheReadingThread) {
  if (!mayRunBeside()) GTEST_SKIP() << "no reading thread where this process has a single CPU";
  constexpr std::size_t kChunk = ReadAhead::kChunkSize;
  constexpr int kChunks = ReadAhead::kReadHereFirst + 5 * static_cast<int>(ReadAhead::kSlots);
  std::string bytes(kChunks * kChunk, 'x');
  for (int i = 0; i < kChunks; ++i) bytes[i * kChunk] = static_cast<char>('a' + i % 26);
  const auto path = std::filesystem::temp_directory_path() / ("reader_hook_" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << bytes;
  struct Seen {
    std::thread::id thread;
    char first;
    std::size_t size;
  };
  std::array<Seen, ReadAhead::kSlots> seen{};
  int hooked = 0;
  {
    ReadAhead in(::open(path.c_str(), O_RDONLY | O_CLOEXEC), true);
    in.onEachChunk([&seen](std::size_t slot, const char* data, std::size_t size) {
      seen[slot] = {std::this_thread::get_id(), data[0], size};
    });
    for (int i = 0; i < kChunks; ++i) {
      const ReadAhead::Chunk c = in.next();
      ASSERT_EQ(c.size, kChunk);
      ASSERT_EQ(c.data[0], 'a' + i % 26) << "chunk " << i;
      ASSERT_LT(c.slot, ReadAhead::kSlots);
      if (i < ReadAhead::kReadHereFirst) {
        EXPECT_FALSE(c.hooked) << "read here, chunk " << i;
      }
      // Let the thread fill the ring once it runs, so that it has chunks the caller does not wait for.
      if (i == ReadAhead::kReadHereFirst) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!c.hooked) continue;
      ++hooked;
      EXPECT_NE(seen[c.slot].thread, std::this_thread::get_id()) << "chunk " << i;
      EXPECT_EQ(seen[c.slot].first, c.data[0]) << "chunk " << i;
      EXPECT_EQ(seen[c.slot].size, c.size) << "chunk " << i;
    }
    EXPECT_EQ(in.next().size, 0u);
  }
  EXPECT_GT(hooked, 0) << "the hook never ran";
  std::filesystem::remove(path);
}

TEST(FileReading, OpenErrors) {
  try {
    ExportReader in("/nonexistent/e.txt", "EVD file");
    FAIL();
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "Error opening file '/nonexistent/e.txt'!!!\nExiting...\n");
  }
  EXPECT_THROW(ExportReader(std::filesystem::temp_directory_path().string(), "EVD file"), Failure)
      << "a directory is no export";
}

}  // namespace
}  // namespace ob
