/*
 * Tests the byte streams: fixed and growing memory streams, sub-streams over a window of another
 * stream, and file streams, together with the big-endian reader and writer and the copy, size,
 * duplicate and print helpers. A stream is first initialized, then opened, then read, written or
 * moved, and many tests check what happens when a step is missing or repeated. Sub-streams have no
 * position of their own but use that of their base, so several tests move one and watch the other.
 * Two small subclasses record read sizes or shorten writes to show how the copy helper reacts. The
 * file tests run in a temporary folder.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "support/io_tempdir.h"

using namespace Corvane;

namespace {

// The i / 251 term keeps the data from repeating every 256 bytes: byte 0 is 0, while byte 256 is
// 1792 + 1, which is 1 modulo 256. A copy from the wrong offset therefore shows up.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (uint8_t)(i * 7 + i / 251);
  return v;
}

// A fixed memory stream that counts reads and their sizes.
class CountingMemStream : public CVIOMemStream {
 public:
  uint32_t read(uint8_t* d, uint32_t n) override {
    // Notes the requested size, not the size delivered, and notes it even for a request of 0
    // bytes.
    reads.push_back(n);
    return CVIOMemStream::read(d, n);
  }
  std::vector<uint32_t> reads;
};

// A growing stream whose writes accept at most `limit` bytes and then answer
// `error` from getLastError.
class ShortWriteStream : public CVIODynamicMemStream {
 public:
  // The stream is open once constructed, so it can be used as a copy target right away.
  ShortWriteStream(uint32_t limit, CV_STATUS error) : m_limit(limit), m_error(error) {
    initialize(16, 2.0f);
    open();
  }
  uint32_t write(const uint8_t* s, uint32_t n) override {
    ++writes;
    // The stored bytes are real and only their number is limited: with a limit of 1000, a write of
    // 5000 stores the first 1000 and returns 1000, which the caller must take as a short write.
    return CVIODynamicMemStream::write(s, n < m_limit ? n : m_limit);
  }
  // Answers the same code at any time, so it says nothing about whether a write was actually cut.
  CV_STATUS getLastError() override { return m_error; }
  int writes = 0;

 private:
  uint32_t m_limit;
  CV_STATUS m_error;
};

// streamVPrintf takes a va_list, so this wrapper collects the arguments. va_end has to run in the
// same function as va_start, hence the result is held until after it.
int32_t streamPrintf(CVIOStreamInf& s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t r = streamVPrintf(s, format, args);
  va_end(args);
  return r;
}

// Uses the length and not a terminator, so zero bytes in the stream are kept.
std::string contents(CVIODynamicMemStream& s) {
  return std::string(reinterpret_cast<const char*>(s.getBuffer()), s.getLength());
}

}  // namespace

// The listed edge cases of the streams, one scenario per row.
TEST(Streams, EdgeCases) {
  // Each scenario is a lambda of its own, so a failed ASSERT leaves only that lambda and the
  // remaining rows still run.
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"fixed stream of size 0 is at its end at once",
       [] {
         // The stream is never opened here; with no bytes at all it reports its end before and
         // after the read.
         CVIOMemStream m;
         ASSERT_EQ(m.initialize(0u), CV_OK);
         EXPECT_TRUE(m.isEOF());
         uint8_t b[4];
         EXPECT_EQ(m.read(b, 4), 0u);
         EXPECT_TRUE(m.isEOF());
       }},
      {"seeking 5 bytes before the start sets eof and reads nothing",
       [] {
         uint8_t block[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
         CVIOMemStream m;
         m.initialize(block, 10);
         m.open();
         // The seek itself succeeds although the position is invalid. The read then has to notice
         // this, deliver nothing and leave the 0xEE filling alone.
         EXPECT_EQ(m.seek(-5, CVIO_SEEK_SET), CV_OK);
         EXPECT_TRUE(m.isEOF());
         uint8_t d[4] = {0xEE, 0xEE, 0xEE, 0xEE};
         EXPECT_EQ(m.read(d, 4), 0u);
         EXPECT_EQ(d[0], 0xEE);
         // 2^31 is one more than a signed 32-bit offset can hold, so this seek is refused
         // outright.
         EXPECT_EQ(m.seek((int64_t)1 << 31, CVIO_SEEK_SET), CV_IO_INVALID_ARGS);
       }},
      {"reading a closed fixed stream returns 0 with eof",
       [] {
         CVIOMemStream fresh;
         uint8_t d[4];
         EXPECT_EQ(fresh.read(d, 4), 0u);
         EXPECT_TRUE(fresh.isEOF());
         uint8_t block[8] = {};
         CVIOMemStream m;
         m.initialize(block, 8);
         m.open();
         m.close();
         // A closed memory stream has position -1, which shows as 4294967295 because 32 unsigned
         // bits are widened to 64.
         EXPECT_EQ(m.tell(), 4294967295);
         EXPECT_EQ(m.read(d, 4), 0u);
         EXPECT_TRUE(m.isEOF());
       }},
      {"10 bytes at position 100 of an empty growing stream",
       [] {
         CVIODynamicMemStream g;
         g.initialize(16, 1.6f);
         g.open();
         // Moving past the end is allowed and adds nothing yet. The write then fills the gap with
         // zeros: 100 of them plus 10 data bytes make a length of 110.
         EXPECT_EQ(g.seek(100, CVIO_SEEK_SET), CV_OK);
         const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
         EXPECT_EQ(g.write(ten, 10), 10u);
         ASSERT_EQ(g.getLength(), 110u);
         for (int i = 0; i < 100; ++i) ASSERT_EQ(g.getBuffer()[i], 0) << i;
         EXPECT_EQ(std::memcmp(g.getBuffer() + 100, ten, 10), 0);
       }},
      {"growing stream refuses to pass 2^31-1 bytes",
       [] {
         CVIODynamicMemStream g;
         g.initialize(16, 2.0f);
         g.open();
         const uint8_t abc[3] = {'a', 'b', 'c'};
         g.write(abc, 3);
         uint8_t big[16] = {};
         // 0x7FFFFFF8 + 16 is 0x80000008, above the limit of 0x7FFFFFFF. The refused write must
         // leave length, capacity and position unchanged.
         EXPECT_EQ(g.seek(0x7FFFFFF8, CVIO_SEEK_SET), CV_OK);
         EXPECT_EQ(g.write(big, 16), 0u);
         EXPECT_EQ(g.getLastError(), CV_IO_OUT_OF_MEMORY);
         EXPECT_EQ(g.getLength(), 3u);
         EXPECT_EQ(g.getCapacity(), 16u);
         EXPECT_EQ(g.tell(), 0x7FFFFFF8);
         // Relative seeks, each in range, reach 0xFFFFFFFE: position + count
         // must not wrap into a "fitting" size.
         EXPECT_EQ(g.seek(0x7FFFFFFF, CVIO_SEEK_SET), CV_OK);
         // Twice 0x7FFFFFFF is 0xFFFFFFFE. Adding the 4 bytes in 32 bits would wrap to 2, which
         // seems to fit into the capacity of 16.
         EXPECT_EQ(g.seek(0x7FFFFFFF, CVIO_SEEK_CUR), CV_OK);
         EXPECT_EQ(g.tell(), 0xFFFFFFFE);
         EXPECT_EQ(g.write(big, 4), 0u);
         EXPECT_EQ(g.getLastError(), CV_IO_OUT_OF_MEMORY);
         EXPECT_EQ(g.seek(0x7FFFFFFF, CVIO_SEEK_SET), CV_OK);
         EXPECT_EQ(g.seek(1, CVIO_SEEK_CUR), CV_OK);
         EXPECT_EQ(g.write(big, 0), 0u);  // would need 2^31 bytes of zeros
         EXPECT_EQ(g.getLastError(), CV_IO_OUT_OF_MEMORY);
         EXPECT_EQ(g.getLength(), 3u);
         EXPECT_EQ(contents(g), "abc");
       }},
      {"reading a growing stream past its data moves back to the end",
       [] {
         CVIODynamicMemStream g;
         g.initialize(16, 1.6f);
         g.open();
         const uint8_t ten[10] = {};
         g.write(ten, 10);
         // The read finds the position at 50 with only 10 bytes present, so it returns 0, sets eof
         // and puts the position back to 10.
         g.seek(50, CVIO_SEEK_SET);
         uint8_t d[4];
         EXPECT_EQ(g.read(d, 4), 0u);
         EXPECT_TRUE(g.isEOF());
         EXPECT_EQ(g.tell(), 10);
         g.seek(8, CVIO_SEEK_SET);
         // From position 8 two of the four bytes are there. Unlike the fixed stream, the growing
         // one sets eof on such a short read.
         EXPECT_EQ(g.read(d, 4), 2u);
         EXPECT_TRUE(g.isEOF());
       }},
      {"sub-stream over [100, 200] of a 1000-byte stream",
       [] {
         auto data = pattern(1000);
         CVIOMemStream base;
         base.initialize(data.data(), 1000);
         CVIOSubStream sub;
         ASSERT_EQ(sub.initialize(&base, 100, 200, false), CV_OK);
         // Opening the sub-stream also opens the base, which nobody has opened here, and moves it
         // to the start of the window.
         ASSERT_EQ(sub.open(), CV_OK);
         EXPECT_EQ(base.tell(), 100);
         EXPECT_EQ(sub.seek(0, CVIO_SEEK_END), CV_OK);
         EXPECT_EQ(base.tell(), 200);
         // Position 80 in the window is 180 in the base, so 20 bytes are left before 200 and the
         // request for 50 is cut to them.
         EXPECT_EQ(sub.seek(80, CVIO_SEEK_SET), CV_OK);
         uint8_t d[50];
         EXPECT_EQ(sub.read(d, 50), 20u);
         EXPECT_TRUE(sub.isEOF());
         EXPECT_EQ(std::memcmp(d, data.data() + 180, 20), 0);
         // The window is 100 bytes long: 100 is its end and still a valid position, 101 and -1 are
         // not. Refused seeks do not move the stream.
         EXPECT_EQ(sub.seek(101, CVIO_SEEK_SET), CV_IO_INVALID_ARGS);
         EXPECT_EQ(sub.seek(-1, CVIO_SEEK_SET), CV_IO_INVALID_ARGS);
         EXPECT_EQ(sub.tell(), 100);
       }},
      {"file stream ids",
       [] {
         struct {
           const char* path;
           const char* id;
         } ids[] = {{"D:\\img\\x.tif", "file://D:/img/x.tif"},
                    {"img\\x.tif", "img/x.tif"},
                    {"/data/x.ovx", "file:///data/x.ovx"},
                    {"\\\\srv\\share\\a.ovx", "file:////srv/share/a.ovx"},
                    {"rel/a.ovx", "rel/a.ovx"}};
         for (auto& c : ids) {
           CVIOFileStream f;
           ASSERT_EQ(f.initialize(CVFileSpec(c.path), "rb"), CV_OK);
           EXPECT_STREQ(f.getID(), c.id) << c.path;
         }
       }},
      {"streamVPrintf of exactly 1023 characters",
       [] {
         CVIODynamicMemStream g;
         g.initialize(16, 2.0f);
         g.open();
         // With its terminator this text takes exactly 1024 bytes. The marks at both ends show
         // whether the first or last character was lost.
         std::string text(1023, 'x');
         text[0] = '<';
         text[1022] = '>';
         EXPECT_EQ(streamPrintf(g, "%s", text.c_str()), 1023);
         EXPECT_EQ(contents(g), text);
       }},
      {"copyStreamBytes of 0 bytes still reads once",
       [] {
         uint8_t block[8] = {};
         CountingMemStream src;
         src.initialize(block, 8);
         src.open();
         CVIODynamicMemStream dst;
         dst.initialize(8, 2.0f);
         dst.open();
         EXPECT_EQ(copyStreamBytes(dst, src, 0), CV_OK);
         // The single recorded request has size 0, so nothing is taken from the source even though
         // it is called.
         EXPECT_EQ(src.reads, std::vector<uint32_t>{0});
         EXPECT_EQ(dst.getLength(), 0u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}

// Sub-streams share the base's position with other users: wherever it is, no
// byte outside the window is read or written.
TEST(Streams, SubStreamStaysInsideItsWindow) {
  auto data = pattern(1000);
  CVIOMemStream base;
  base.initialize(data.data(), 1000);
  base.open();
  CVIOSubStream sub;
  ASSERT_EQ(sub.initialize(&base, 100, 200, false), CV_OK);
  // basePos is where another user leaves the base. The window ends before byte 200, so from 195
  // only 5 of 10 bytes may pass; from 50, 99, 200, 201 or 500 none may.
  struct {
    int64_t basePos;
    uint32_t readCount;
    uint32_t expectRead;
    uint32_t expectWrite;
  } rows[] = {
      {500, 10, 0, 0},   // beyond the end: end - p is negative
      {201, 10, 0, 0},   // one past the end
      {200, 10, 0, 0},   // at the end
      {50, 10, 0, 0},    // before the start
      {99, 10, 0, 0},    // one before the start
      {195, 10, 5, 5},   // straddles the end
      {100, 10, 10, 10}, // inside
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.basePos);
    std::vector<uint8_t> before(data);
    uint8_t d[16];
    std::memset(d, 0xEE, sizeof d);
    // Moves the base directly, without the sub-stream knowing, so it has to look at the real
    // position on each call.
    base.seek(r.basePos, CVIO_SEEK_SET);
    EXPECT_EQ(sub.read(d, r.readCount), r.expectRead);
    for (uint32_t i = r.expectRead; i < sizeof d; ++i) EXPECT_EQ(d[i], 0xEE);
    if (r.expectRead) {
      EXPECT_EQ(std::memcmp(d, data.data() + r.basePos, r.expectRead), 0);
    }
    const uint8_t w[10] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    // The read has moved the shared position, so it is set again before the write.
    base.seek(r.basePos, CVIO_SEEK_SET);
    EXPECT_EQ(sub.write(w, 10), r.expectWrite);
    // Compares the whole block and not just the edges of the window, so a stray write anywhere is
    // found.
    for (size_t i = 0; i < 1000; ++i) {
      bool written = (int64_t)i >= r.basePos && (int64_t)i < r.basePos + r.expectWrite;
      if (!written) {
        ASSERT_EQ(data[i], before[i]) << i;
      }
    }
    // The base works directly on this memory, so the bytes are put back in place for the next row
    // and the vector must not get new storage.
    data = before;
  }
}

TEST(Streams, SubStreamLifecycle) {
  auto data = pattern(300);
  auto* base = new CVIOMemStream();
  base->initialize(data.data(), 300);
  CVIOSubStream bad;
  // The window starts at 20 and ends at 10, which is refused. The failed call does not take over
  // the base even though ownership was requested, so it can be handed to another sub-stream below.
  EXPECT_EQ(bad.initialize(base, 20, 10, true), CV_FAILURE);  // kept, not owned
  EXPECT_EQ(bad.getBase(), base);
  bad.reset();
  CVIOSubStream sub;
  ASSERT_EQ(sub.initialize(base, 10, 20, true), CV_OK);
  EXPECT_FALSE(sub.isOpen());
  ASSERT_EQ(sub.open(), CV_OK);
  EXPECT_TRUE(base->isOpen());
  EXPECT_EQ(sub.tell(), 0);
  EXPECT_EQ(sub.seek(5, CVIO_SEEK_CUR), CV_OK);
  // The window holds 10 bytes, so 2 before its end is position 8, whatever the seek before it did.
  EXPECT_EQ(sub.seek(-2, CVIO_SEEK_END), CV_OK);
  EXPECT_EQ(sub.tell(), 8);
  EXPECT_EQ(sub.seek(0, (CVIOSeekDir)7), CV_FAILURE);
  CVIOStreamInf* dup = sub.duplicate();
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(dup->tell(), 8);  // same base, same position
  uint8_t d[4];
  // Two of the ten bytes are left. Reading them through the duplicate also moves sub to 10,
  // because the position belongs to the common base.
  EXPECT_EQ(dup->read(d, 4), 2u);
  EXPECT_EQ(sub.tell(), 10);
  delete dup;  // closes the shared base, does not delete it
  EXPECT_FALSE(sub.isOpen());
  EXPECT_EQ(std::string(sub.getID()), "cv_substream:");
  // sub owns base: its destructor deletes it (checked by the leak sanitizer).
}

// None of the classes takes the value 1 as an origin, but they report it with different codes: the
// fixed stream with 3, growing and sub-streams with 1, the file stream with an invalid-argument
// status, even before it is initialized.
TEST(Streams, UnknownOriginAnswers) {
  uint8_t block[4] = {};
  CVIOMemStream m;
  m.initialize(block, 4);
  CVIODynamicMemStream g;
  g.initialize(4, 2.0f);
  CVIOSubStream s;
  s.initialize(&m, 0, 4, false);
  CVIOFileStream f;
  EXPECT_EQ(m.seek(0, (CVIOSeekDir)1), 3u);
  EXPECT_EQ(g.seek(0, (CVIOSeekDir)1), 1u);
  EXPECT_EQ(s.seek(0, (CVIOSeekDir)1), 1u);
  EXPECT_EQ(f.seek(0, (CVIOSeekDir)1), CV_IO_INVALID_ARGS);
}

TEST(Streams, MemStreamStates) {
  CVIOMemStream m;
  ASSERT_EQ(m.initialize(8u), CV_OK);
  m.open();
  EXPECT_EQ(m.open(), CV_OK);  // harmless twice
  // An open stream cannot be initialized again, since that would replace the block in use.
  EXPECT_EQ(m.initialize(4u), CV_IO_INVALID_STATE);
  const uint8_t src[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Only 8 of the 12 bytes fit. The next write finds no room at all, returns 0 and sets eof.
  EXPECT_EQ(m.write(src, 12), 8u);  // never grows
  EXPECT_EQ(m.write(src, 1), 0u);
  EXPECT_TRUE(m.isEOF());
  // Three before the end of 8 is position 5, which holds the value 6.
  EXPECT_EQ(m.seek(-3, CVIO_SEEK_END), CV_OK);
  uint8_t d[8];
  EXPECT_EQ(m.read(d, 8), 3u);
  EXPECT_EQ(d[0], 6);
  EXPECT_EQ(m.read(d, 0), 0u);
  EXPECT_FALSE(m.isEOF());
  // The duplicate is closed and has its own position: after opening it reads all 8 bytes from the
  // start, although m stands at its end.
  CVIOStreamInf* dup = m.duplicate();
  ASSERT_NE(dup, nullptr);
  EXPECT_FALSE(dup->isOpen());
  dup->open();
  EXPECT_EQ(dup->read(d, 8), 8u);
  EXPECT_EQ(std::memcmp(d, src, 8), 0);
  delete dup;
  CVIOMemStream empty;
  // Without a block there is nothing to duplicate, so the answer is null.
  EXPECT_EQ(empty.duplicate(), nullptr);
  EXPECT_EQ(m.getLastError(), 1u);
  EXPECT_STREQ(m.getID(), "cv_memstream:");
}

TEST(Streams, DynamicMemStreamGrowthAndCopies) {
  CVIODynamicMemStream* g = openDynamicMemStream();
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->isOpen());
  // The factory starts at 4096 bytes and grows by 1.6, with fractions cut off: 6553.6 becomes
  // 6553, and 10484.8 becomes 10484.
  EXPECT_EQ(g->getCapacity(), 4096u);
  std::vector<uint8_t> data = pattern(40000);
  g->write(data.data(), 4097);
  EXPECT_EQ(g->getCapacity(), 6553u);
  // Brings the total to 6554, one byte more than fits, so that exactly one more growth step
  // follows.
  g->write(data.data() + 4097, 6554 - 4097);
  EXPECT_EQ(g->getCapacity(), 10484u);
  // A step of 1.6 would give only about 16774 bytes, so the capacity goes straight to the 40000
  // needed.
  g->write(data.data() + 6554, 40000 - 6554);  // one write needing more
  EXPECT_EQ(g->getCapacity(), 40000u);
  EXPECT_EQ(getStreamSize(*g), 40000u);

  CVIODynamicMemStream* d = static_cast<CVIODynamicMemStream*>(g->duplicate());
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->isOpen());
  d->open();
  d->seek(0, CVIO_SEEK_END);
  d->write(data.data(), 10);  // a copy grows to exactly what it needs
  EXPECT_EQ(d->getCapacity(), 40010u);
  EXPECT_EQ(g->getLength(), 40000u);
  EXPECT_EQ(std::memcmp(d->getBuffer(), data.data(), 40000), 0);
  delete d;

  uint8_t* out = nullptr;
  // The buffer now belongs to the caller, who has to free it with std::free. The stream is left
  // closed and empty.
  EXPECT_EQ(g->detachBuffer(out), CV_OK);
  EXPECT_FALSE(g->isOpen());
  EXPECT_EQ(g->getLength(), 0u);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::memcmp(out, data.data(), 40000), 0);
  std::free(out);
  CVIOStreamInf* s = g;
  // Takes the pointer by reference and sets it to null, so a second call finds null and succeeds.
  // The separate variable is needed for the base class type; g itself must not be used afterwards.
  EXPECT_EQ(closeAndDeleteStream(s), CV_OK);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(closeAndDeleteStream(s), CV_OK);
}

TEST(Streams, DynamicMemStreamArgumentsAndCallbacks) {
  CVIODynamicMemStream g;
  // A factor of 1.0 would never make the buffer larger. 2.0 is accepted and 2.5 is refused.
  EXPECT_EQ(g.initialize(16, 1.0f), CV_IO_INVALID_ARGS);
  EXPECT_EQ(g.initialize(16, 2.5f), CV_IO_INVALID_ARGS);
  ASSERT_EQ(g.initialize(16, 2.0f), CV_OK);
  g.open();
  EXPECT_EQ(g.initialize(16, 2.0f), CV_IO_INVALID_STATE);
  EXPECT_EQ(g.seek(-1, CVIO_SEEK_SET), CV_FAILURE);  // the closed marker
  EXPECT_EQ(g.seek((int64_t)INT32_MIN - 1, CVIO_SEEK_SET), CV_IO_INVALID_ARGS);
  g.close();
  uint8_t d[2];
  // A closed stream takes no bytes, so the uninitialized array is never read.
  EXPECT_EQ(g.write(d, 2), 0u);  // closed
  EXPECT_EQ(g.tell(), 4294967295);

  // Without realloc the buffer moves by alloc + copy + free.
  CVIODynamicMemStream h;
  // The realloc callback may be null, but the alloc callback may not.
  ASSERT_EQ(h.initialize(2, &std::malloc, &std::free, nullptr, 1.5f), CV_OK);
  EXPECT_EQ(h.initialize(2, nullptr, &std::free, nullptr, 1.5f), CV_IO_INVALID_ARGS);
  ASSERT_EQ(h.initialize(2, &std::malloc, &std::free, nullptr, 1.5f), CV_OK);
  h.open();
  // Writing single bytes from a capacity of 2 makes the buffer move many times, and all earlier
  // bytes must survive each move.
  for (int i = 0; i < 100; ++i) {
    uint8_t b = (uint8_t)i;
    ASSERT_EQ(h.write(&b, 1), 1u);
  }
  for (int i = 0; i < 100; ++i) ASSERT_EQ(h.getBuffer()[i], i);
  EXPECT_STREQ(h.getID(), "cv_dynamicmemstream:");
}

TEST(Streams, BigEndianRoundTripExactBytes) {
  CVIODynamicMemStream g;
  g.initialize(4, 2.0f);
  g.open();
  CVIOBigEndianWriter w(&g);
  double pi = 3.141592653589793;
  uint64_t piBits;
  // memcpy takes the bit pattern of the double without breaking the aliasing rules. It is
  // 0x400921FB54442D18, whose bytes follow 'A' and 'B' in the expected data.
  std::memcpy(&piBits, &pi, 8);
  EXPECT_TRUE(w.writeUint8(0x01));
  EXPECT_TRUE(w.writeUint16(0x0203));
  EXPECT_TRUE(w.writeUint32(0x04050607));
  EXPECT_TRUE(w.writeUint64(0x08090A0B0C0D0E0Full));
  EXPECT_TRUE(w.writeBytes("AB", 2));
  EXPECT_TRUE(w.writeUint64(piBits));
  EXPECT_TRUE(w.writeUint32(0xDEADBEEF));
  EXPECT_TRUE(w.writeUint32(0x00000001));
  const uint8_t expect[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                            0x0C, 0x0D, 0x0E, 0x0F, 'A',  'B',  0x40, 0x09, 0x21, 0xFB, 0x54,
                            0x44, 0x2D, 0x18, 0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x00, 0x00, 0x01};
  ASSERT_EQ(g.getLength(), sizeof expect);
  EXPECT_EQ(std::memcmp(g.getBuffer(), expect, sizeof expect), 0);

  CVIOMemStream m;
  // initialize takes a pointer to writable bytes. The cast is fine as long as this stream is only
  // read, since writing to a const array is undefined.
  m.initialize(const_cast<uint8_t*>(expect), sizeof expect);
  m.open();
  CVIOBigEndianReader r(&m);
  uint8_t a;
  uint16_t b;
  uint32_t c;
  uint64_t e, f;
  char two[2];
  uint32_t arr[2];
  EXPECT_TRUE(r.readUint8(a));
  EXPECT_TRUE(r.readUint16(b));
  EXPECT_TRUE(r.readUint32(c));
  EXPECT_TRUE(r.readUint64(e));
  EXPECT_TRUE(r.readBytes(two, 2));
  EXPECT_TRUE(r.readUint64(f));
  // Reads in one call the two values that were written one at a time, so the array form must
  // convert each element separately.
  EXPECT_TRUE(r.readUint32Array(arr, 2));
  EXPECT_EQ(a, 0x01);
  EXPECT_EQ(b, 0x0203);
  EXPECT_EQ(c, 0x04050607u);
  EXPECT_EQ(e, 0x08090A0B0C0D0E0Full);
  EXPECT_EQ(std::string(two, 2), "AB");
  double back;
  std::memcpy(&back, &f, 8);
  EXPECT_EQ(back, pi);
  EXPECT_EQ(arr[0], 0xDEADBEEFu);
  EXPECT_EQ(arr[1], 1u);
  EXPECT_FALSE(r.readUint16(b));  // nothing left
  // Two bytes remain after this seek. A value cut short by the end counts as a failure just like
  // one with no bytes at all.
  EXPECT_TRUE(r.seek(-2, CVIO_SEEK_END));
  EXPECT_FALSE(r.readUint32(c));  // short: 2 of 4 bytes
  EXPECT_FALSE(r.seek(0, (CVIOSeekDir)9));

  uint8_t tiny[3];
  CVIOMemStream full;
  full.initialize(tiny, 3);
  full.open();
  CVIOBigEndianWriter fw(&full);
  // Uses two of the three bytes. The next value needs two more and must fail without touching the
  // first.
  EXPECT_TRUE(fw.writeUint16(0xABCD));
  EXPECT_FALSE(fw.writeUint16(0x1234));  // only one byte of room
  EXPECT_EQ(tiny[0], 0xAB);
  EXPECT_EQ(tiny[1], 0xCD);
}

TEST(Streams, CopyStreamAndCopyStreamBytes) {
  auto data = pattern(200000);
  CVIOMemStream src;
  src.initialize(data.data(), (uint32_t)data.size());
  src.open();
  CVIODynamicMemStream dst;
  dst.initialize(16, 2.0f);
  dst.open();
  EXPECT_EQ(copyStream(dst, src), CV_OK);
  ASSERT_EQ(dst.getLength(), data.size());
  EXPECT_EQ(std::memcmp(dst.getBuffer(), data.data(), data.size()), 0);

  // A destination that takes fewer bytes than were read.
  uint8_t small[1000];
  CVIOMemStream tooSmall;
  tooSmall.initialize(small, sizeof small);
  tooSmall.open();
  // The first copy left the source at its end. Without the seek there would be nothing to copy and
  // the short write would not occur.
  src.seek(0, CVIO_SEEK_SET);
  EXPECT_EQ(copyStream(tooSmall, src), CV_FAILURE);

  // Byte counts within the source.
  struct {
    // 65536 is a round 64 KiB, 150000 is no multiple of it, and 134000 + 66000 ends exactly on the
    // last byte of the source.
    uint64_t start, count, expectLen;
  } rows[] = {{0, 150000, 150000}, {1000, 65536, 65536}, {134000, 66000, 66000}};
  for (auto& r : rows) {
    CVIODynamicMemStream out;
    out.initialize(16, 2.0f);
    out.open();
    src.seek((int64_t)r.start, CVIO_SEEK_SET);
    EXPECT_EQ(copyStreamBytes(out, src, r.count), CV_OK);
    ASSERT_EQ(out.getLength(), r.expectLen);
    EXPECT_EQ(std::memcmp(out.getBuffer(), data.data() + r.start, r.expectLen), 0);
  }
  // A count past the end of a source that reports its end: what is there.
  CVIODynamicMemStream grown;
  grown.initialize(16, 2.0f);
  grown.open();
  grown.write(data.data(), 10000);
  // Writing left the position at the end, so it goes back to the start before the copy reads.
  grown.seek(0, CVIO_SEEK_SET);
  CVIODynamicMemStream rest;
  rest.initialize(16, 2.0f);
  rest.open();
  EXPECT_EQ(copyStreamBytes(rest, grown, 50000), CV_OK);
  EXPECT_EQ(rest.getLength(), 10000u);
  // The fixed stream clears eof on a short read, so there the same copy
  // reports the source's error.
  src.seek(190000, CVIO_SEEK_SET);
  // Only 10000 bytes follow position 190000. With eof clear, the copy cannot tell the end of the
  // data from a read error.
  EXPECT_EQ(copyStreamBytes(rest, src, 50000), CV_FAILURE);

  ShortWriteStream again(1000, 11);  // "try again" is retried
  src.seek(0, CVIO_SEEK_SET);
  // Every write takes at most 1000 bytes, so 70000 bytes need at least 70 of them. The copy
  // arrives complete, yet the result is still the code 11 from the retries and not CV_OK.
  EXPECT_EQ(copyStreamBytes(again, src, 70000), 11u);
  ASSERT_EQ(again.getLength(), 70000u);
  EXPECT_EQ(std::memcmp(again.getBuffer(), data.data(), 70000), 0);
  ShortWriteStream broken(1000, 5);  // anything else ends the copy
  src.seek(0, CVIO_SEEK_SET);
  EXPECT_EQ(copyStreamBytes(broken, src, 70000), 5u);
  // A single write shows that the copy stopped at the first short one and did not try the rest.
  EXPECT_EQ(broken.writes, 1);
}

TEST(Streams, StreamSizeAndDuplicateAtPosition) {
  auto data = pattern(5000);
  CVIOMemStream m;
  m.initialize(data.data(), 5000);
  m.open();
  m.seek(1234, CVIO_SEEK_SET);
  // Finding the size may move the stream, but the caller's position must be back at 1234
  // afterwards.
  EXPECT_EQ(getStreamSize(m), 5000u);
  EXPECT_EQ(m.tell(), 1234);

  CVIOStreamInf* d = duplicateStreamAtPosition(m);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->isOpen());
  EXPECT_EQ(d->tell(), 1234);
  uint8_t a[8], b[8];
  // Both streams read the same 8 bytes, so reading from the duplicate has not moved the original.
  EXPECT_EQ(d->read(a, 8), 8u);
  EXPECT_EQ(m.read(b, 8), 8u);
  EXPECT_EQ(std::memcmp(a, b, 8), 0);
  delete d;

  m.close();
  // A closed source has no position to carry over, so its duplicate stays closed too.
  CVIOStreamInf* closedDup = duplicateStreamAtPosition(m);
  ASSERT_NE(closedDup, nullptr);
  EXPECT_FALSE(closedDup->isOpen());
  delete closedDup;

  CVIOFileStream never;
  // A stream that cannot be measured gives all 64 bits set, so 0 still means an empty stream.
  EXPECT_EQ(getStreamSize(never), 0xFFFFFFFFFFFFFFFFull);
  CVIOMemStream empty;
  empty.open();
  EXPECT_EQ(duplicateStreamAtPosition(empty), nullptr);
}

TEST(Streams, StreamVPrintf) {
  // The lengths lie on both sides of 1024 bytes including the terminator, and go far beyond it.
  struct {
    size_t length;
  } rows[] = {{1}, {1022}, {1023}, {1024}, {5000}, {3000000}};
  for (auto& r : rows) {
    SCOPED_TRACE(r.length);
    CVIODynamicMemStream g;
    g.initialize(16, 2.0f);
    g.open();
    // Several arguments after the long one: each reformatting must start from
    // a fresh copy of the argument list.
    std::string body(r.length - 1, 'y');
    // The body is one character shorter than the row says, and the digit 7 completes it. For
    // length 1 the body is empty.
    EXPECT_EQ(streamPrintf(g, "%s%d", body.c_str(), 7), (int32_t)r.length);
    EXPECT_EQ(contents(g), body + "7");
  }
  CVIODynamicMemStream g;
  g.initialize(16, 2.0f);
  g.open();
  // Empty output is a success with count 0; -1 is the answer when the stream takes too few bytes.
  EXPECT_EQ(streamPrintf(g, "%s", ""), 0);
  EXPECT_EQ(g.getLength(), 0u);
  EXPECT_EQ(streamPrintf(g, "%d-%s-%.2f", 42, "ab", 1.5), 10);
  EXPECT_EQ(contents(g), "42-ab-1.50");
  uint8_t tiny[4];
  CVIOMemStream m;
  m.initialize(tiny, 4);
  m.open();
  // Eight characters do not fit into four bytes, and a fixed stream does not grow.
  EXPECT_EQ(streamPrintf(m, "%s", "too long"), -1);  // short write
}

class FileStreams : public ::testing::Test {
 protected:
  IoTempDir dir;
};

TEST_F(FileStreams, StatesAndReadWriteSwitching) {
  CVIOFileStream f;
  EXPECT_EQ(f.open(), CV_IO_NOT_INITIALIZED);
  EXPECT_EQ(f.initialize(CVFileSpec(), "rb"), CV_IO_INVALID_ARGS);
  CVFileSpec spec(dir.file("a.bin").c_str());
  EXPECT_EQ(f.initialize(spec, nullptr), CV_IO_INVALID_ARGS);
  // initialize does not look at the disk, so a missing file is noticed only by open. As that open
  // fails, the stream can be initialized again with another mode.
  ASSERT_EQ(f.initialize(spec, "rb"), CV_OK);
  EXPECT_EQ(f.open(), CV_FAILURE);  // does not exist
  EXPECT_FALSE(f.isOpen());
  ASSERT_TRUE(dir.write("a.bin", ""));
  ASSERT_EQ(f.initialize(spec, "r+b"), CV_OK);  // a duplicate opened "w+b" would truncate
  ASSERT_EQ(f.open(), CV_OK);
  // A second open is an error here, while the fixed memory stream accepts it.
  EXPECT_EQ(f.open(), CV_IO_INVALID_STATE);
  const uint8_t text[] = "hello world";
  EXPECT_EQ(f.write(text, 11), 11u);
  EXPECT_EQ(f.seek(6, CVIO_SEEK_SET), CV_OK);
  uint8_t d[5];
  EXPECT_EQ(f.read(d, 5), 5u);
  EXPECT_EQ(std::string((char*)d, 5), "world");
  EXPECT_EQ(f.seek(0, CVIO_SEEK_SET), CV_OK);
  EXPECT_EQ(f.read(d, 1), 1u);
  // C stdio requires a seek or flush when an update stream changes between reading and writing.
  // The test does neither, so the stream has to take care of it.
  EXPECT_EQ(f.write((const uint8_t*)"E", 1), 1u);  // read, then write
  EXPECT_EQ(f.read(d, 3), 3u);                     // write, then read
  EXPECT_EQ(std::string((char*)d, 3), "llo");
  // One byte read, one written and three read make 5.
  EXPECT_EQ(f.tell(), 5);
  EXPECT_EQ(f.read(d, 5), 5u);
  // Ten of the 11 bytes are used up, so one remains and the short read sets eof. That is no error,
  // as the next check of getLastError shows.
  EXPECT_EQ(f.read(d, 5), 1u);
  EXPECT_TRUE(f.isEOF());
  EXPECT_EQ(f.getLastError(), 0u);
  EXPECT_EQ(getStreamSize(f), 11u);
  CVIOStreamInf* dup = duplicateStreamAtPosition(f);
  ASSERT_NE(dup, nullptr);
  // Measuring the size has kept the position at 11, and the duplicate starts there.
  EXPECT_EQ(dup->tell(), 11);
  EXPECT_STREQ(dup->getID(), f.getID());
  delete dup;
  // Closing writes out buffered data, so the file is read from disk only after it.
  EXPECT_EQ(f.close(), CV_OK);
  EXPECT_EQ(f.close(), CV_OK);
  EXPECT_EQ(dir.read("a.bin"), "hEllo world");
  EXPECT_EQ(std::string(f.getID()), "file://" + dir.file("a.bin"));

  CVIOFileStream* r = openFileStreamForReading(spec);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->read(d, 5), 5u);
  delete r;
  EXPECT_EQ(openFileStreamForReading(CVFileSpec(dir.file("missing").c_str())), nullptr);
  CVIOFileStream* w = openFileStreamForWriting(CVFileSpec(dir.file("b.bin").c_str()));
  ASSERT_NE(w, nullptr);
  // The helper needs a variable of the base class type, because it sets the caller's pointer to
  // null.
  CVIOStreamInf* ws = w;
  EXPECT_EQ(closeAndDeleteStream(ws), CV_OK);
  EXPECT_EQ(dir.read("b.bin"), "");
}

// A failed fclose still ends the handle: the stream reports it and never
// closes the FILE again.
TEST_F(FileStreams, FailedCloseDropsTheHandle) {
  auto* f = new CVIOFileStream();
  ASSERT_EQ(f->initialize(CVFileSpec(dir.file("c.bin").c_str()), "wb"), CV_OK);
  ASSERT_EQ(f->open(), CV_OK);
  EXPECT_EQ(f->write((const uint8_t*)"abc", 3), 3u);  // stays in the stdio buffer
  ::close(fileno(f->getFile()));                     // so the flush at fclose fails
  // fclose tries to write the three buffered bytes to a descriptor that is already closed, so it
  // fails.
  EXPECT_EQ(f->close(), CV_FAILURE);
  EXPECT_FALSE(f->isOpen());
  EXPECT_EQ(f->getFile(), nullptr);
  // With the handle gone there is nothing left to close, so this call succeeds, and so the
  // destructor has no FILE to close either.
  EXPECT_EQ(f->close(), CV_OK);
  delete f;
}

// 64-bit positions: a marker at 4.5 GiB of a sparse 5 GiB file.
TEST_F(FileStreams, SeekAndReadPastFourGiB) {
  // The marker sits at 4831838208, above 2^32 = 4294967296, so a position cut to 32 bits would
  // miss it.
  const int64_t size = 5LL << 30, at = (9LL << 30) / 2;
  std::string path = dir.file("sparse.bin");
  int fd = ::open(path.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  // Extends the file without writing data, so on a file system with sparse files it takes hardly
  // any space.
  ASSERT_EQ(ftruncate(fd, size), 0);
  const char marker[] = "MARK4.5G";
  // Writes the 8 letters without the terminating zero of the array.
  ASSERT_EQ(pwrite(fd, marker, 8, at), 8);
  ::close(fd);

  CVIOFileStream* f = openFileStreamForReading(CVFileSpec(path.c_str()));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(getStreamSize(*f), (uint64_t)size);
  ASSERT_EQ(f->seek(at, CVIO_SEEK_SET), CV_OK);
  EXPECT_EQ(f->tell(), at);
  char d[8];
  EXPECT_EQ(f->read((uint8_t*)d, 8), 8u);
  EXPECT_EQ(std::string(d, 8), "MARK4.5G");
  // size - at is half a GiB, so this reaches the marker again, counted from the end.
  EXPECT_EQ(f->seek(-(size - at), CVIO_SEEK_END), CV_OK);
  EXPECT_EQ(f->read((uint8_t*)d, 4), 4u);
  EXPECT_EQ(std::string(d, 4), "MARK");
  CVIOSubStream sub;
  // The window covers the last four letters of the marker, so a request for 8 yields 4. The
  // sub-stream takes over f and deletes it, which is why the test does not.
  ASSERT_EQ(sub.initialize(f, at + 4, at + 8, true), CV_OK);
  ASSERT_EQ(sub.open(), CV_OK);
  EXPECT_EQ(sub.read((uint8_t*)d, 8), 4u);
  EXPECT_EQ(std::string(d, 4), "4.5G");
  CVFileInfo info;
  EXPECT_EQ(getFileInfo(CVFileSpec(path.c_str()), info), CV_OK);
  EXPECT_EQ(info.size, (uint64_t)size);
  EXPECT_EQ(getFileSize(CVFileSpec(path.c_str())), size);
}
