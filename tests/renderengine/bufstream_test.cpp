// The buffered stream: page arithmetic, end of data, reloads counted at the
// inner stream, seeks, page files, offsets past 4 GiB on a sparse file, and a
// large file written by GDAL read the same through buffered and plain
// streams.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "foundation/io/CVFileHelpers.h"
#include "renderengine/io/CVIOBufferedStream.h"
#include "support/io_tempdir.h"
#include "support/shared_fixture_dir.h"

using namespace Corvane;

namespace {

// Passes everything to a stream it owns and counts what reaches it; can
// answer reads in pieces of at most `piece` bytes.
class CountingStream : public CVIOStreamInf {
 public:
  // Filled in through a pointer, so a test can still look at it after the counting stream has been
  // handed to its new owner. seekTargets holds absolute seeks only, while seeks counts relative
  // ones too.
  struct Counts {
    int seeks = 0;
    int reads = 0;
    uint64_t bytes = 0;
    std::vector<int64_t> seekTargets;
  };
  // Takes ownership of inner but only borrows counts, which must outlive this stream and its
  // duplicates. A piece of 0 means reads are not cut.
  CountingStream(CVIOStreamInf* inner, Counts* counts, uint32_t piece = 0)
      : m_inner(inner), m_counts(counts), m_piece(piece) {}
  ~CountingStream() override { delete m_inner; }
  bool isEOF() override { return m_inner->isEOF(); }
  bool isOpen() override { return m_inner->isOpen(); }
  CV_STATUS open() override { return m_inner->open(); }
  CV_STATUS close() override { return m_inner->close(); }
  uint32_t read(uint8_t* dest, uint32_t count) override {
    ++m_counts->reads;
    // Gives a short read although more data follows: with a piece of 100, a request for 1024 bytes
    // brings at most 100.
    if (m_piece != 0 && count > m_piece) count = m_piece;
    uint32_t n = m_inner->read(dest, count);
    // Adds what was delivered, not what was asked for, so a short last page counts with its real
    // length.
    m_counts->bytes += n;
    return n;
  }
  uint32_t write(const uint8_t* src, uint32_t count) override { return m_inner->write(src, count); }
  CV_STATUS seek(int64_t offset, CVIOSeekDir dir) override {
    ++m_counts->seeks;
    if (dir == CVIO_SEEK_SET) m_counts->seekTargets.push_back(offset);
    return m_inner->seek(offset, dir);
  }
  int64_t tell() override { return m_inner->tell(); }
  CVIOStreamInf* duplicate() override {
    CVIOStreamInf* d = m_inner->duplicate();
    // The copy reports into the same Counts, so the numbers cover the original and its duplicates
    // together.
    return d ? new CountingStream(d, m_counts, m_piece) : nullptr;
  }
  CV_STATUS getLastError() override { return m_inner->getLastError(); }
  const char* getID() override { return m_inner->getID(); }

 private:
  CVIOStreamInf* m_inner;
  Counts* m_counts;
  uint32_t m_piece;
};

// Byte i of the test data.
uint8_t patternByte(uint64_t i) { return (uint8_t)((i * 2654435761u) >> 13); }

// With from, a test can name the bytes expected at an offset without building the whole data:
// pattern(100, 1000) equals bytes 1000 to 1099 of pattern(4096).
std::vector<uint8_t> pattern(size_t n, uint64_t from = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = patternByte(from + i);
  return v;
}

// The caller owns the result. The rewind after the write lets the first read begin at byte 0.
CVIOStreamInf* memoryOf(const std::vector<uint8_t>& bytes) {
  CVIODynamicMemStream* m = openDynamicMemStream();
  m->write(bytes.data(), (uint32_t)bytes.size());
  m->seek(0, CVIO_SEEK_SET);
  return m;
}

// A buffered stream over a counted memory stream of `size` pattern bytes.
struct Fixture {
  // The stream takes over the counting stream. ASSERT cannot be used in a constructor, so a failed
  // initialize is recorded here and the test body still runs.
  Fixture(size_t size, uint32_t pageSize, uint32_t pageCount, const char* dir = nullptr, uint32_t piece = 0) {
    EXPECT_EQ(stream.initialize(new CountingStream(memoryOf(pattern(size)), &counts, piece), pageSize, pageCount, dir),
              CV_OK);
  }
  // Declared before stream and so destroyed after it: the counting stream inside keeps a pointer
  // to these counts.
  CountingStream::Counts counts;
  CVIOBufferedStream stream;
};

bool writeAt(const std::string& path, int64_t offset, const std::vector<uint8_t>& bytes) {
  // There is no O_TRUNC, so existing bytes outside the written range stay. Writing beyond the end
  // leaves a hole that reads as zeros.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  if (fd < 0) return false;
  bool ok = pwrite(fd, bytes.data(), bytes.size(), offset) == (ssize_t)bytes.size();
  // close comes first in the condition so that the descriptor is released even when the write fell
  // short.
  return ::close(fd) == 0 && ok;
}

}  // namespace

TEST(BufferedStream, AReadAcrossAPageBoundaryTakesFromBothPages) {
  Fixture f(4096, 1024, 10);
  // This seek reaches the inner stream too, which is why 1000 heads the recorded targets. Loading
  // the page then seeks back to its start at 0.
  ASSERT_EQ(f.stream.seek(1000, CVIO_SEEK_SET), CV_OK);
  std::vector<uint8_t> got(100);
  EXPECT_EQ(f.stream.read(got.data(), 100), 100u);
  EXPECT_EQ(got, pattern(100, 1000));
  EXPECT_EQ(f.stream.tell(), 1100);
  EXPECT_FALSE(f.stream.isEOF());
  // The page at 0 gave 24 bytes and the page at 1024 the other 76; the
  // second load went on where the first ended, without a seek.
  EXPECT_EQ(f.counts.seekTargets, (std::vector<int64_t>{1000, 0}));
  // Two whole pages were loaded for a read of 100 bytes.
  EXPECT_EQ(f.counts.bytes, 2048u);
}

TEST(BufferedStream, EndOfData) {
  Fixture f(3000, 1024, 10);
  std::vector<uint8_t> got(500);
  // Position 3000 is inside the third page, 2048 to 3071, but that page holds only 952 bytes. The
  // end must come from the data, not from the page size.
  ASSERT_EQ(f.stream.seek(3000, CVIO_SEEK_SET), CV_OK);
  EXPECT_EQ(f.stream.read(got.data(), 10), 0u);
  EXPECT_TRUE(f.stream.isEOF());
  EXPECT_EQ(f.stream.tell(), 3000);
  ASSERT_EQ(f.stream.seek(2900, CVIO_SEEK_SET), CV_OK);
  // Seeking back has to clear the end state left by the empty read.
  EXPECT_FALSE(f.stream.isEOF());
  EXPECT_EQ(f.stream.read(got.data(), 500), 100u);
  EXPECT_TRUE(f.stream.isEOF());
  EXPECT_EQ(f.stream.tell(), 3000);
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 100), pattern(100, 2900));
  // Exactly at a page boundary at the end.
  Fixture g(2048, 1024, 10);
  ASSERT_EQ(g.stream.seek(1024, CVIO_SEEK_SET), CV_OK);
  // The last page is full here, so no short page marks the end. The three reads take 500, 500 and
  // 24 bytes, which is exactly 1024.
  EXPECT_EQ(g.stream.read(got.data(), 500), 500u);
  EXPECT_EQ(g.stream.read(got.data(), 500), 500u);
  EXPECT_EQ(g.stream.read(got.data(), 500), 24u);
  EXPECT_TRUE(g.stream.isEOF());
}

TEST(BufferedStream, CachedPagesAreReadOnceAndTheLeastRecentlyUsedIsReloaded) {
  Fixture f(8192, 1024, 10);
  std::vector<uint8_t> got(300);
  for (int pass = 0; pass < 3; ++pass) {
    // Bytes 700 to 999 all lie in page 0, so the second and third pass need nothing from the inner
    // stream.
    ASSERT_EQ(f.stream.seek(700, CVIO_SEEK_SET), CV_OK);
    ASSERT_EQ(f.stream.read(got.data(), 300), 300u);
    EXPECT_EQ(got, pattern(300, 700));
  }
  EXPECT_EQ(f.counts.bytes, 1024u);  // one page load for three reads

  Fixture g(8192, 1024, 2);
  uint8_t b;
  // Pages 0 and 1 fill the cache, page 2 pushes out page 0, and the last step loads page 0 again:
  // four loads in all.
  for (int64_t page : {0, 1, 2, 0}) {
    ASSERT_EQ(g.stream.seek(page * 1024 + 5, CVIO_SEEK_SET), CV_OK);
    ASSERT_EQ(g.stream.read(&b, 1), 1u);
    EXPECT_EQ(b, patternByte(page * 1024 + 5));
  }
  EXPECT_EQ(g.counts.bytes, 4u * 1024);  // page 0 came twice
}

TEST(BufferedStream, ARelativeSeekStartsFromTheBufferedPosition) {
  Fixture f(8192, 1024, 10);
  std::vector<uint8_t> got(200);
  ASSERT_EQ(f.stream.read(got.data(), 200), 200u);  // the inner stream is at 1024 now
  // Passing the relative seek straight on would land at 1024 + 50 = 1074. The right answer is 200
  // + 50 = 250.
  ASSERT_EQ(f.stream.seek(50, CVIO_SEEK_CUR), CV_OK);
  EXPECT_EQ(f.stream.tell(), 250);
  ASSERT_EQ(f.stream.read(got.data(), 10), 10u);
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 10), pattern(10, 250));
  ASSERT_EQ(f.stream.seek(-100, CVIO_SEEK_END), CV_OK);
  EXPECT_EQ(f.stream.tell(), 8092);
}

TEST(BufferedStream, InitialisationRules) {
  CountingStream::Counts counts;
  CVIOBufferedStream s;
  uint8_t b;
  // Before initialize the stream acts as an empty one: at its end, reading 0 bytes and refusing
  // seeks and duplicates.
  EXPECT_TRUE(s.isEOF());
  EXPECT_EQ(s.read(&b, 1), 0u);
  EXPECT_EQ(s.seek(0, CVIO_SEEK_SET), CV_IO_NOT_INITIALIZED);
  EXPECT_EQ(s.duplicate(), nullptr);
  // A refused null stream does not use up the object: the next initialize on it succeeds.
  EXPECT_EQ(s.initialize(nullptr, 0, 0, nullptr), CV_FAILURE);
  CVIOStreamInf* inner = new CountingStream(memoryOf(pattern(5000)), &counts);
  // Zero for page size and page count selects the defaults checked below.
  ASSERT_EQ(s.initialize(inner, 0, 0, nullptr), CV_OK);
  EXPECT_EQ(s.pageSize(), 1024u);
  EXPECT_EQ(s.pageCount(), 10u);
  CVIOStreamInf* second = memoryOf(pattern(10));
  EXPECT_EQ(s.initialize(second, 0, 0, nullptr), 4u);
  delete second;  // refused: still ours
  EXPECT_TRUE(s.isOpen());
  EXPECT_STREQ(s.getID(), "cv_dynamicmemstream:");
  // Eleven reads in steps of 400. The last, at 4000, is still in the page at 3072, so the page at
  // 4096 stays unloaded.
  for (int at = 0; at <= 4000; at += 400) {
    ASSERT_EQ(s.seek(at, CVIO_SEEK_SET), CV_OK);
    ASSERT_EQ(s.read(&b, 1), 1u);
  }
  EXPECT_EQ(s.pageCache()->entryCount(), 4u);  // pages 0, 1024, 2048 and 3072
  // Only the page at 4096 is new. It adds 904 bytes to the 4 * 1024 already loaded, giving the
  // 5000 checked below: no page was fetched twice.
  for (int page = 0; page < 5; ++page) {
    ASSERT_EQ(s.seek(page * 1024, CVIO_SEEK_SET), CV_OK);
    ASSERT_EQ(s.read(&b, 1), 1u);
  }
  EXPECT_EQ(s.pageCache()->entryCount(), 5u);
  EXPECT_EQ(counts.bytes, 5000u);
}

TEST(BufferedStream, ShortInnerReadsStillFillWholePages) {
  // With pieces of 100 bytes a page of 1024 needs at least eleven inner reads. Taking the first
  // short read for the end of data would leave a page with only 100 bytes.
  Fixture f(5000, 1024, 10, nullptr, 100);
  std::vector<uint8_t> got(4000);
  EXPECT_EQ(f.stream.read(got.data(), 4000), 4000u);
  EXPECT_EQ(got, pattern(4000));
  EXPECT_FALSE(f.stream.isEOF());
}

TEST(BufferedStream, DuplicatesHaveTheirOwnCacheAndPosition) {
  IoTempDir tmp;
  const std::vector<uint8_t> data = pattern(10000);
  ASSERT_TRUE(writeAt(tmp.file("d.bin"), 0, data));
  CVIOBufferedStream s;
  CVIOFileStream* file = openFileStream(CVFileSpec(tmp.file("d.bin").c_str()), "rb");
  ASSERT_NE(file, nullptr);
  // A page size of 777 is no power of two, so page starts must come from real division: offset
  // 5000 falls in the page at 4662, which also holds the whole read of 100 bytes.
  ASSERT_EQ(s.initialize(file, 777, 3, nullptr), CV_OK);
  std::vector<uint8_t> got(100);
  ASSERT_EQ(s.seek(5000, CVIO_SEEK_SET), CV_OK);
  ASSERT_EQ(s.read(got.data(), 100), 100u);
  CVStreamHolder d(s.duplicate());
  ASSERT_NE(d.get(), nullptr);
  ASSERT_EQ(d->open(), CV_OK);  // a file stream's duplicate starts closed
  // The duplicate starts at 0, not at the 5100 the original has reached.
  EXPECT_EQ(d->tell(), 0);
  ASSERT_EQ(d->read(got.data(), 100), 100u);
  EXPECT_EQ(got, pattern(100));
  EXPECT_EQ(s.tell(), 5100);
  auto* dup = static_cast<CVIOBufferedStream*>(d.get());
  EXPECT_EQ(dup->pageSize(), 777u);
  EXPECT_EQ(dup->pageCount(), 3u);
  // Each stream has touched one page, and not the same one. A shared or copied cache would show
  // two entries here.
  EXPECT_EQ(dup->pageCache()->entryCount(), 1u);
  EXPECT_EQ(s.pageCache()->entryCount(), 1u);
}

// Writes go where tell says and cached pages show them.
TEST(BufferedStream, WritesLandAtThePositionAndRefreshTheCachedPages) {
  IoTempDir tmp;
  ASSERT_TRUE(writeAt(tmp.file("w.bin"), 0, pattern(3000)));
  CVIOBufferedStream s;
  ASSERT_EQ(s.initialize(openFileStream(CVFileSpec(tmp.file("w.bin").c_str()), "r+b"), 1024, 4, nullptr), CV_OK);
  std::vector<uint8_t> got(3000);
  ASSERT_EQ(s.read(got.data(), 1500), 1500u);  // pages 0 and 1 cached, the inner stream at 2048
  ASSERT_EQ(s.seek(1000, CVIO_SEEK_SET), CV_OK);
  // These bytes come from a cached page, so tell moves to 1010 without an inner read. The write
  // below must go by tell and not by wherever the inner stream stands.
  ASSERT_EQ(s.read(got.data(), 10), 10u);
  const std::vector<uint8_t> mark(100, 0xAB);
  // 14 bytes fall in page 0 and 86 in page 1, so both cached pages have to change.
  EXPECT_EQ(s.write(mark.data(), 100), 100u);  // 1010..1109, across pages 0 and 1
  EXPECT_EQ(s.tell(), 1110);
  // Past the end: the page of the last bytes grows, with zeros in between.
  ASSERT_EQ(s.seek(3050, CVIO_SEEK_SET), CV_OK);
  ASSERT_EQ(s.read(got.data(), 1), 0u);
  ASSERT_EQ(s.seek(2990, CVIO_SEEK_SET), CV_OK);
  // Makes sure the short last page, 952 bytes from 2048 on, is cached before the write beyond its
  // end.
  ASSERT_EQ(s.read(got.data(), 5), 5u);
  ASSERT_EQ(s.seek(3020, CVIO_SEEK_SET), CV_OK);
  // Covers 3020 to 3023, leaving 3000 to 3019 as the gap that must read as zeros.
  EXPECT_EQ(s.write(mark.data(), 4), 4u);

  std::vector<uint8_t> expect = pattern(3000);
  std::fill(expect.begin() + 1010, expect.begin() + 1110, 0xAB);
  expect.resize(3024, 0);
  std::fill(expect.begin() + 3020, expect.end(), 0xAB);
  ASSERT_EQ(s.seek(0, CVIO_SEEK_SET), CV_OK);
  // The buffer is larger than the file, so the count returned shows the new length of 3024 and is
  // not cut by the request.
  got.assign(4000, 0);
  EXPECT_EQ(s.read(got.data(), 4000), 3024u);
  got.resize(3024);
  EXPECT_EQ(got, expect);
  // Closed before the file is read back, so that the comparison sees what the stream finally left
  // on disk.
  s.close();
  std::string disk = tmp.read("w.bin");
  EXPECT_EQ(std::vector<uint8_t>(disk.begin(), disk.end()), expect);
}

TEST(BufferedStream, PageFilesAreWrittenOnceAndServeTheNextStream) {
  IoTempDir tmp;
  const std::string dir = tmp.file("pages");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  std::vector<uint8_t> got(100);
  {
    Fixture f(5000, 1024, 10, dir.c_str());
    // The three offsets fall in the pages at 2048, 0 and 4096. The read at 4990 also shows that a
    // short page is stored.
    for (int64_t at : {2100, 10, 4990}) {
      ASSERT_EQ(f.stream.seek(at, CVIO_SEEK_SET), CV_OK);
      ASSERT_GT(f.stream.read(got.data(), 5), 0u);
    }
  }
  std::vector<CVFileSpec> files, subdirs;
  ASSERT_EQ(listDirectory(CVFileSpec(dir.c_str()), files, subdirs), CV_OK);
  EXPECT_EQ(files.size(), 3u);
  // The name carries the byte offset of the page, not its index.
  std::string page = tmp.read("pages/page-2048");
  EXPECT_EQ(std::vector<uint8_t>(page.begin(), page.end()), pattern(1024, 2048));
  EXPECT_EQ(tmp.read("pages/page-4096").size(), 904u);  // the short last page
  EXPECT_EQ(tmp.read("pages/page-0").size(), 1024u);

  // The next stream over the same directory reads those pages from there.
  Fixture g(5000, 1024, 10, dir.c_str());
  ASSERT_EQ(g.stream.seek(2100, CVIO_SEEK_SET), CV_OK);
  ASSERT_EQ(g.stream.read(got.data(), 100), 100u);
  EXPECT_EQ(got, pattern(100, 2100));
  // No read at all reached the inner stream, so the bytes can only have come from the page file.
  EXPECT_EQ(g.counts.reads, 0);
  ASSERT_EQ(g.stream.seek(3500, CVIO_SEEK_SET), CV_OK);  // no file for this page
  ASSERT_EQ(g.stream.read(got.data(), 100), 100u);
  EXPECT_EQ(g.counts.bytes, 1024u);
  // A missing directory falls back to the inner stream.
  Fixture h(5000, 1024, 10, tmp.file("no-such-dir").c_str());
  // Failing to find or store page files must not fail the read itself.
  ASSERT_EQ(h.stream.read(got.data(), 100), 100u);
  EXPECT_EQ(got, pattern(100));
}

// A sparse file of 5 GB: pages of 1000 bytes start at exact multiples of
// 1000 far beyond 4 GiB, as the page files' names show.
TEST(BufferedStream, OffsetsPastFourGigabytesOnASparseFile) {
  IoTempDir tmp;
  const std::string path = tmp.file("sparse.bin");
  const int64_t size = 5000000000LL;
  const int64_t at = 4294967296LL + 123456789;  // 4 GiB + 123456789
  // An offset cut to 32 bits would turn this position into 123456789, which lies in the hole, and
  // the comparison would meet zeros instead of the pattern.
  ASSERT_TRUE(writeAt(path, at, pattern(3000, (uint64_t)at)));
  // Here truncate lengthens the file, from the end of the pattern to 5000000000 bytes, without
  // storing data for the rest.
  ASSERT_EQ(truncate(path.c_str(), size), 0);
  const std::string dir = tmp.file("pages");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  {
    CVIOBufferedStream s;
    // Eight pages are enough for the seven this block touches, so nothing is evicted.
    ASSERT_EQ(s.initialize(openFileStream(CVFileSpec(path.c_str()), "rb"), 1000, 8, dir.c_str()), CV_OK);
    std::vector<uint8_t> got(3000);
    ASSERT_EQ(s.seek(4294967290LL, CVIO_SEEK_SET), CV_OK);  // across 2^32, inside one page
    ASSERT_EQ(s.read(got.data(), 20), 20u);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 20), std::vector<uint8_t>(20, 0));
    ASSERT_EQ(s.seek(at, CVIO_SEEK_SET), CV_OK);
    // Starts 85 bytes into the page at 4418424000 and runs over four pages.
    ASSERT_EQ(s.read(got.data(), 3000), 3000u);
    EXPECT_EQ(got, pattern(3000, (uint64_t)at));
    EXPECT_EQ(s.tell(), at + 3000);
    ASSERT_EQ(s.seek(size - 10, CVIO_SEEK_SET), CV_OK);
    EXPECT_EQ(s.read(got.data(), 100), 10u);
    EXPECT_TRUE(s.isEOF());
    // Straddles the edge between hole and pattern: five zeros, then the first five pattern bytes.
    // An offset wrong by one would show.
    ASSERT_EQ(s.seek(at - 5, CVIO_SEEK_SET), CV_OK);
    ASSERT_EQ(s.read(got.data(), 10), 10u);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 5), std::vector<uint8_t>(5, 0));
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 5, got.begin() + 10), pattern(5, (uint64_t)at));
  }
  std::vector<CVFileSpec> files, subdirs;
  ASSERT_EQ(listDirectory(CVFileSpec(dir.c_str()), files, subdirs), CV_OK);
  std::vector<std::string> names;
  for (const CVFileSpec& f : files) names.push_back(f.getFileName());
  // The listing order is not relied on. All the names have the same number of digits, so sorting
  // them as text also sorts them by offset.
  std::sort(names.begin(), names.end());
  // The read at the very end met an empty page at 5000000000, kept as well.
  EXPECT_EQ(names, (std::vector<std::string>{"page-4294967000", "page-4418424000", "page-4418425000",
                                             "page-4418426000", "page-4418427000", "page-4999999000",
                                             "page-5000000000"}));
  // The data ends exactly on a page boundary, so this last page is full and the one after it is
  // empty.
  EXPECT_EQ(tmp.read("pages/page-4999999000").size(), 1000u);
}

// A large GeoTIFF written by GDAL reads the same through the buffered stream
// as through a plain file stream, whole and in scattered pieces.
TEST(BufferedStream, AGdalFileReadsTheSameAsThroughAPlainStream) {
  // The callback builds the file in the directory it is given and reports success. An empty path
  // coming back means that it failed.
  const std::string dir = cvtest::sharedFixtureDir("bufstream", [](const std::string& d) {
    std::string cmd = "gdal_translate -q -outsize 600% 600% -r bilinear -co TILED=YES '" +
                      std::string(CV_SOURCE_DIR) + "/samples/L7_ETMs.tif' '" + d + "/big.tif' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  });
  ASSERT_FALSE(dir.empty()) << "gdal_translate failed";
  const CVFileSpec file((dir + "/big.tif").c_str());
  // The largest cache below is 16 pages of 65536 bytes, 1 MiB, so a file above 10 MiB cannot fit
  // and pages must be evicted.
  ASSERT_GT(getFileSize(file), 10 * 1024 * 1024);

  // 4000 is no multiple of the usual block sizes, and 65536 makes most short reads fall inside one
  // page.
  for (uint32_t pageSize : {1024u, 4000u, 65536u}) {
    SCOPED_TRACE(pageSize);
    CVIOBufferedStream buffered;
    ASSERT_EQ(buffered.initialize(openFileStream(file, "rb"), pageSize, 16, nullptr), CV_OK);
    CVStreamHolder plain(openFileStream(file, "rb"));
    ASSERT_NE(plain.get(), nullptr);
    EXPECT_EQ(compareStreams(buffered, *plain.get()), CV_OK);

    const uint64_t size = getStreamSize(*plain.get());
    // Seeding with the page size makes each run repeatable, so a failure can be reproduced.
    std::mt19937_64 rng(pageSize);
    std::vector<uint8_t> a(70000), b(70000);
    for (int i = 0; i < 300; ++i) {
      uint64_t at = rng() % size;
      // Every third read may ask for up to 70000 bytes, at 1024 per page far more than the 16
      // cached pages hold. The others ask for 1 to 300. Adding 1 avoids empty reads and still fits
      // the buffers.
      uint32_t n = (uint32_t)(rng() % (i % 3 == 0 ? 70000 : 300)) + 1;
      ASSERT_EQ(buffered.seek((int64_t)at, CVIO_SEEK_SET), CV_OK);
      ASSERT_EQ(plain->seek((int64_t)at, CVIO_SEEK_SET), CV_OK);
      uint32_t na = buffered.read(a.data(), n), nb = plain->read(b.data(), n);
      ASSERT_EQ(na, nb) << "at " << at;
      // Only the first na bytes count: after a short read near the end, the rest of both buffers
      // is left over from earlier rounds.
      ASSERT_TRUE(std::equal(a.begin(), a.begin() + na, b.begin())) << "at " << at;
      ASSERT_EQ(buffered.tell(), plain->tell());
    }
  }
}
