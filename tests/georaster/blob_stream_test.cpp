// OCIStream and OCIStream2 over BLOBs on the test server. A model test
// drives every stream kind (OCIStream with and without Oracle's buffering,
// OCIStream2 with 1-, 16-, 4096- and 32768-byte buffers) and an in-memory
// byte vector through the same random reads, writes, seeks and tells, and
// compares every answer and finally the BLOB's bytes (lo_get). The other
// tests pin the end-of-data flags, closed streams, bad origins, the trim
// at a window edge, duplicate, temporary BLOBs and the faults mended.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <sstream>

#include "DbTestUtil.h"
#include "georaster/db/OCIStream.h"
#include "platform/oci/ociimpl.h"  // the oid behind a locator

using namespace Corvane;
using namespace cvtest;

namespace {

enum class Kind { Stream, BufferedStream, Stream2 };

struct StreamKind {
  Kind kind;
  int32_t exponent;
  const char* name;
};

class BlobStream : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    ASSERT_TRUE(db.exec("CREATE TABLE \"SCOTT\".blobs (id int, b oid); ALTER TABLE \"SCOTT\".blobs OWNER TO scott"));
    cnx = logon();
  }

  // A new BLOB holding bytes, and a locator for it fetched from its row.
  OCILobLocator* blob(const std::vector<uint8_t>& bytes, uint32_t* oidOut = nullptr) {
    const uint32_t oid = db.loCreate(bytes);
    const int id = ++rows;
    EXPECT_TRUE(
        db.exec("INSERT INTO \"SCOTT\".blobs VALUES (" + std::to_string(id) + ", " + std::to_string(oid) + ")"));
    if (oidOut) *oidOut = oid;
    return locate(id);
  }

  // Another locator for the BLOB of a row.
  OCILobLocator* locate(int id) {
    OCILobLocator* loc = nullptr;
    EXPECT_EQ(OCIDescriptorAlloc(cnx->getEnvH(), reinterpret_cast<void**>(&loc), OCI_DTYPE_LOB, 0, nullptr),
              OCI_SUCCESS);
    EXPECT_EQ(selectBlob(*cnx, id, loc).rc, OCI_SUCCESS);
    return loc;
  }

  // An open stream of the kind over the locator (which it owns).
  std::unique_ptr<OCILobStreamBase> stream(const StreamKind& k, OCILobLocator* loc, int32_t lobMode = 1) {
    std::unique_ptr<OCILobStreamBase> s;
    if (k.kind == Kind::Stream2)
      s.reset(new OCIStream2(k.exponent));
    else
      s.reset(new OCIStream);
    EXPECT_EQ(s->initialize(cnx.get(), loc, OCI_LOB_READWRITE, true, lobMode), 0u);
    if (k.kind == Kind::BufferedStream) {
      EXPECT_EQ(static_cast<OCIStream*>(s.get())->setBuffering(true), 0u);
    }
    EXPECT_EQ(s->open(), 0u);
    return s;
  }

  std::vector<uint8_t> committed(uint32_t oid) {
    EXPECT_EQ(OCITransCommit(cnx->getSvcCtxH(), cnx->getErrorH(), OCI_DEFAULT), OCI_SUCCESS);
    return db.loGet(oid);
  }

  std::unique_ptr<CVOCIConnection> cnx;
  int rows = 0;
};

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (uint8_t)(i * 31 + seed + (i >> 8));
  return v;
}

// What a stream must answer, kept on a plain byte vector. The two classes
// differ at the end of the data: OCIStream keeps its end flag until a seek
// or a write and moves a position past the end back to the end; OCIStream2
// flags each read that asks for more than is left.
struct Model {
  bool sticky;  // OCIStream
  std::vector<uint8_t> data;
  int64_t pos = 0;
  bool eof = false;

  std::vector<uint8_t> read(uint32_t n) {
    std::vector<uint8_t> out;
    const int64_t len = (int64_t)data.size();
    if (sticky) {
      if (eof) return out;
      if (pos >= len) {
        pos = len;
        eof = true;
        return out;
      }
    } else {
      eof = pos + n > len;
    }
    const int64_t take = pos >= len ? 0 : std::min<int64_t>(n, len - pos);
    out.assign(data.begin() + pos, data.begin() + pos + take);
    pos += take;
    return out;
  }
  void write(const std::vector<uint8_t>& bytes) {
    if (sticky) eof = false;
    if (bytes.empty()) return;  // nothing written: a position past the end makes no gap
    if (data.size() < (size_t)pos + bytes.size()) data.resize((size_t)pos + bytes.size(), 0);
    std::copy(bytes.begin(), bytes.end(), data.begin() + pos);
    pos += (int64_t)bytes.size();
  }
  CV_STATUS seek(int64_t offset, CVIOSeekDir dir) {
    const int64_t base = dir == CVIO_SEEK_SET ? 0 : dir == CVIO_SEEK_CUR ? pos : (int64_t)data.size();
    if (base + offset < 0) return CV_IO_INVALID_ARGS;
    pos = base + offset;
    eof = false;
    return CV_OK;
  }
};

}  // namespace

TEST_F(BlobStream, EveryKindAgreesWithAByteVectorOverRandomOperations) {
  const StreamKind kinds[] = {
      {Kind::Stream, 0, "OCIStream"},         {Kind::BufferedStream, 0, "OCIStream buffered"},
      {Kind::Stream2, 0, "OCIStream2 2^0"},   {Kind::Stream2, 4, "OCIStream2 2^4"},
      {Kind::Stream2, 12, "OCIStream2 2^12"}, {Kind::Stream2, 15, "OCIStream2 2^15"},
  };
  for (const StreamKind& k : kinds) {
    SCOPED_TRACE(k.name);
    std::mt19937 random(20240607u + (unsigned)k.exponent * 7 + (unsigned)k.kind);
    const uint32_t window = k.kind == Kind::Stream2 ? (1u << k.exponent) : 4 * 8192;
    // sizes around the buffer or window, so that every path is taken
    std::vector<uint32_t> sizes = {0, 1, 2, 3, 7, window - 1, window, window + 1, 2 * window + 3, 100, 1000};
    Model model{k.kind != Kind::Stream2, pattern(5000, 7)};
    uint32_t oid = 0;
    auto s = stream(k, blob(model.data, &oid));
    // With Oracle's buffering on, OCIStream takes a position past the end as
    // the new length (buffered writes are not in Oracle's length): that
    // stream is only ever moved within its data.
    auto keepInside = [&](CVIOSeekDir dir, int64_t offset) {
      if (k.kind != Kind::BufferedStream) return offset;
      const int64_t base = dir == CVIO_SEEK_SET ? 0 : dir == CVIO_SEEK_CUR ? model.pos : (int64_t)model.data.size();
      return std::min(offset, (int64_t)model.data.size() - base);
    };
    std::ostringstream trace;
    for (int step = 0; step < 400 && !HasFailure(); ++step) {
      const uint32_t n = sizes[random() % sizes.size()];
      switch (random() % 8) {
        case 0:
        case 1: {  // read
          trace << "read " << n << "; ";
          std::vector<uint8_t> got(n + 1, 0xEE);
          const uint32_t r = s->read(got.data(), n);
          const std::vector<uint8_t> want = model.read(n);
          ASSERT_EQ(r, want.size()) << trace.str();
          got.resize(r);
          size_t differ = 0;
          while (differ < r && got[differ] == want[differ]) ++differ;
          ASSERT_EQ(differ, (size_t)r) << "bytes differ from " << differ << " of " << r << " at position "
                                       << model.pos - r << ": " << trace.str();
          ASSERT_EQ(s->isEOF(), model.eof) << trace.str();
          // OCIStream starts a read with 2, OCIStream2 with 0; a success keeps it
          ASSERT_EQ(s->getLastError(), k.kind == Kind::Stream2 ? 0u : 2u) << trace.str();
          break;
        }
        case 2:
        case 3: {  // write
          trace << "write " << n << "; ";
          const std::vector<uint8_t> bytes = pattern(n, (uint8_t)step);
          ASSERT_EQ(s->write(bytes.data(), n), n) << trace.str() << " status " << s->getLastError();
          model.write(bytes);
          break;
        }
        case 4:
        case 5: {  // seek
          const CVIOSeekDir dir = (CVIOSeekDir)(2 + random() % 3);
          // a target up to a window past the end, as an offset from the origin
          const int64_t base = dir == CVIO_SEEK_SET ? 0 : dir == CVIO_SEEK_CUR ? model.pos : (int64_t)model.data.size();
          int64_t offset = (int64_t)(random() % (model.data.size() + window + 10)) - base;
          if (random() % 9 == 0) offset = -(int64_t)(model.data.size() + 50);  // before the start: refused
          offset = keepInside(dir, offset);
          trace << "seek " << offset << " from " << (int)dir << "; ";
          ASSERT_EQ(s->seek(offset, dir), model.seek(offset, dir)) << trace.str();
          break;
        }
        case 6: {  // a short step back or forth, often inside what a buffer holds
          const int64_t offset = keepInside(CVIO_SEEK_CUR, (int64_t)(random() % 120) - 100);
          trace << "step " << offset << "; ";
          ASSERT_EQ(s->seek(offset, CVIO_SEEK_CUR), model.seek(offset, CVIO_SEEK_CUR)) << trace.str();
          break;
        }
        default:
          trace << "tell; ";
          ASSERT_EQ(s->tell(), model.pos) << trace.str();
      }
    }
    ASSERT_EQ(s->tell(), model.pos);
    ASSERT_EQ(s->close(), 0u);
    s.reset();
    EXPECT_EQ(committed(oid), model.data) << trace.str();
  }
}

TEST_F(BlobStream, EndOfDataFlags) {
  struct Case {
    StreamKind kind;
    uint32_t first, second;  // two reads from the start of 10 bytes
    uint32_t got1, got2;
    bool eof1, eof2;
  } cases[] = {
      // OCIStream: a read that ends exactly at the end leaves the flag clear;
      // the next one returns nothing and sets it
      {{Kind::Stream, 0, "OCIStream"}, 10, 5, 10, 0, false, true},
      {{Kind::Stream, 0, "OCIStream"}, 12, 5, 10, 0, false, true},
      // OCIStream2: asking for more than is left sets it at once
      {{Kind::Stream2, 12, "OCIStream2"}, 10, 5, 10, 0, false, true},
      {{Kind::Stream2, 12, "OCIStream2"}, 11, 1, 10, 0, true, true},
      {{Kind::Stream2, 2, "OCIStream2 4-byte buffer"}, 3, 20, 3, 7, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind.name);
    auto s = stream(c.kind, blob(pattern(10, 1)));
    uint8_t buf[64];
    EXPECT_EQ(s->read(buf, c.first), c.got1);
    EXPECT_EQ(s->isEOF(), c.eof1);
    EXPECT_EQ(s->read(buf, c.second), c.got2);
    EXPECT_EQ(s->isEOF(), c.eof2);
    EXPECT_EQ(s->seek(0, CVIO_SEEK_SET), 0u);
    EXPECT_FALSE(s->isEOF());
  }
}

TEST_F(BlobStream, ClosedStreamsAndBadArguments) {
  OCIStream one;
  OCIStream2 two;
  EXPECT_EQ(one.tell(), 4294967295);
  EXPECT_EQ(two.tell(), -1);
  EXPECT_STREQ(one.getID(), "ocilobstream:");
  EXPECT_STREQ(two.getID(), "ocilobstream2:");
  uint8_t buf[8] = {};
  // OCIStream2 has no buffer before open: reads and writes fail with a status
  EXPECT_EQ(two.read(buf, 8), 0u);
  EXPECT_EQ(two.getLastError(), 53301u);
  EXPECT_EQ(two.write(buf, 8), 0u);
  EXPECT_EQ(two.getLastError(), 53301u);
  EXPECT_EQ(one.write(buf, 8), 0u);
  EXPECT_EQ(one.getLastError(), 53301u);

  for (StreamKind k : {StreamKind{Kind::Stream, 0, "OCIStream"}, StreamKind{Kind::Stream2, 12, "OCIStream2"}}) {
    SCOPED_TRACE(k.name);
    auto s = stream(k, blob(pattern(10, 2)));
    EXPECT_EQ(s->open(), 145012u);
    EXPECT_EQ(s->seek(0, (CVIOSeekDir)5), 145011u);
    EXPECT_EQ(s->seek(-1, CVIO_SEEK_SET), 145011u);
    EXPECT_EQ(s->seek(3, CVIO_SEEK_END), 0u);
    EXPECT_EQ(s->tell(), 13);
    EXPECT_EQ(s->close(), 0u);
    EXPECT_EQ(s->close(), 145012u);
    EXPECT_EQ(s->tell(), k.kind == Kind::Stream ? 4294967295 : -1);
    EXPECT_EQ(s->read(buf, 4), 0u);
  }
  auto s = stream({Kind::Stream, 0, "OCIStream"}, blob(pattern(10, 2)));
  EXPECT_EQ(s->seek(0x80000000LL, CVIO_SEEK_SET), 145011u);  // offsets are 32-bit
  EXPECT_EQ(OCIStream2(40).getBufferSize(), 1u << 24);       // exponents are clamped
  EXPECT_EQ(OCIStream2(-3).getBufferSize(), 1u);
}

TEST_F(BlobStream, Stream2BuffersReadsAndWrites) {
  const StreamKind k{Kind::Stream2, 4, "OCIStream2 16 bytes"};
  uint32_t oid = 0;
  auto s = stream(k, blob(pattern(100, 3), &oid));
  // a small read fills the buffer; a read of more than a buffer goes on from there
  uint8_t a[5], b[40];
  ASSERT_EQ(s->read(a, 5), 5u);
  ASSERT_EQ(s->read(b, 40), 40u);
  std::vector<uint8_t> both(a, a + 5);
  both.insert(both.end(), b, b + 40);
  const std::vector<uint8_t> source = pattern(100, 3);
  EXPECT_EQ(both, std::vector<uint8_t>(source.begin(), source.begin() + 45));
  EXPECT_EQ(s->tell(), 45);

  // fewer bytes than a buffer, then a seek back and a read: the pending
  // bytes are sent first and the read starts where it was asked
  ASSERT_EQ(s->seek(0, CVIO_SEEK_SET), 0u);
  const uint8_t w[7] = {'w', 'r', 'i', 't', 't', 'e', 'n'};
  ASSERT_EQ(s->write(w, 7), 7u);
  ASSERT_EQ(s->seek(0, CVIO_SEEK_SET), 0u);
  uint8_t r[7];
  ASSERT_EQ(s->read(r, 7), 7u);
  EXPECT_EQ(std::memcmp(r, w, 7), 0);

  // several buffers in one write, then a read right after: nothing waits,
  // and no empty send counts as a failure
  ASSERT_EQ(s->seek(100, CVIO_SEEK_SET), 0u);
  const std::vector<uint8_t> many = pattern(48, 9);
  ASSERT_EQ(s->write(many.data(), 48), 48u);
  EXPECT_EQ(s->read(r, 1), 0u);
  EXPECT_EQ(s->getLastError(), 0u);
  EXPECT_TRUE(s->isEOF());
  ASSERT_EQ(s->close(), 0u);
  s.reset();
  std::vector<uint8_t> want = pattern(100, 3);
  std::copy(w, w + 7, want.begin());
  want.insert(want.end(), many.begin(), many.end());
  EXPECT_EQ(committed(oid), want);
}

TEST_F(BlobStream, Stream2WriteAfterASeekBackIntoPendingBytesKeepsThemAll) {
  uint32_t oid = 0;
  auto s = stream({Kind::Stream2, 12, "OCIStream2"}, blob({}, &oid));
  const std::vector<uint8_t> first = pattern(100, 4);
  ASSERT_EQ(s->write(first.data(), 100), 100u);
  ASSERT_EQ(s->seek(10, CVIO_SEEK_SET), 0u);  // inside the pending bytes
  const uint8_t patch[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(s->write(patch, 5), 5u);
  EXPECT_EQ(s->tell(), 15);
  ASSERT_EQ(s->seek(0, CVIO_SEEK_END), 0u);
  EXPECT_EQ(s->tell(), 100);  // the end of what was written, not of the patch
  ASSERT_EQ(s->close(), 0u);
  s.reset();
  std::vector<uint8_t> want = first;
  std::copy(patch, patch + 5, want.begin() + 10);
  EXPECT_EQ(committed(oid), want);  // no stale buffer bytes past 100
}

TEST_F(BlobStream, DestroyingABufferedStreamOnAWindowsLastByteTrimsToItsLength) {
  uint32_t oid = 0;
  OCILobLocator* loc = blob(pattern(10, 5), &oid);
  auto s = stream({Kind::BufferedStream, 0, "OCIStream buffered"}, loc);
  const uint32_t window = static_cast<OCIStream*>(s.get())->getWindow();
  ASSERT_EQ(window, 4u * 8192);
  ASSERT_EQ(s->seek(window - 1, CVIO_SEEK_SET), 0u);  // the recorded length follows the position
  // meanwhile the BLOB grows past that through another locator
  {
    OCIStream2 grow(15);
    ASSERT_EQ(grow.initialize(cnx.get(), locate(rows), OCI_LOB_READWRITE, true, 1), 0u);
    ASSERT_EQ(grow.open(), 0u);
    ASSERT_EQ(grow.seek(0, CVIO_SEEK_SET), 0u);
    const std::vector<uint8_t> big = pattern(2 * window, 6);
    ASSERT_EQ(grow.write(big.data(), (uint32_t)big.size()), big.size());
    ASSERT_EQ(grow.close(), 0u);
  }
  s.reset();  // on the window's last byte: the BLOB is cut to the recorded length
  const std::vector<uint8_t> grown = pattern(2 * window, 6);
  EXPECT_EQ(committed(oid), std::vector<uint8_t>(grown.begin(), grown.begin() + window - 1));
}

TEST_F(BlobStream, DuplicateOfAStreamInLobMode0) {
  const std::vector<uint8_t> source = pattern(50, 8);
  OCILobLocator* loc = blob(source);
  for (StreamKind k : {StreamKind{Kind::Stream, 0, "OCIStream"}, StreamKind{Kind::Stream2, 4, "OCIStream2"}}) {
    SCOPED_TRACE(k.name);
    std::unique_ptr<OCILobStreamBase> s;
    if (k.kind == Kind::Stream2)
      s.reset(new OCIStream2(k.exponent));
    else
      s.reset(new OCIStream);
    ASSERT_EQ(s->initialize(cnx.get(), loc, OCI_LOB_READONLY, false, 0), 0u);
    ASSERT_EQ(s->open(), 0u);
    boolean inOracle = 0;
    ASSERT_EQ(OCILobIsOpen(cnx->getSvcCtxH(), cnx->getErrorH(), loc, &inOracle), OCI_SUCCESS);
    EXPECT_EQ(inOracle, 1);
    uint8_t buf[5];
    ASSERT_EQ(s->read(buf, 5), 5u);
    std::unique_ptr<OCILobStreamBase> copy(static_cast<OCILobStreamBase*>(s->duplicate()));
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(OCILobIsOpen(cnx->getSvcCtxH(), cnx->getErrorH(), loc, &inOracle), OCI_SUCCESS);
    EXPECT_EQ(inOracle, 0);  // closed in Oracle
    EXPECT_EQ(s->getLobMode(), 1);
    EXPECT_TRUE(s->isOpen());
    EXPECT_EQ(s->tell(), 5);  // reopened at the same position
    EXPECT_EQ(copy->getLobMode(), 1);
    EXPECT_FALSE(copy->isOpen());
    EXPECT_FALSE(copy->ownsLocator());
    EXPECT_STREQ(copy->getID(), s->getID());
    ASSERT_EQ(copy->open(), 0u);
    ASSERT_EQ(copy->read(buf, 5), 5u);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 5), std::vector<uint8_t>(source.begin(), source.begin() + 5));
    copy.reset();
    ASSERT_EQ(s->read(buf, 5), 5u);  // the locator is still there
    EXPECT_EQ(buf[0], source[5]);
  }
  OCIDescriptorFree(loc, OCI_DTYPE_LOB);
}

TEST_F(BlobStream, LobModesOpenAndCloseInOracleAsTold) {
  OCILobLocator* loc = blob(pattern(20, 9));
  boolean inOracle = 0;
  auto isOpenInOracle = [&] {
    EXPECT_EQ(OCILobIsOpen(cnx->getSvcCtxH(), cnx->getErrorH(), loc, &inOracle), OCI_SUCCESS);
    return inOracle == 1;
  };
  {
    OCIStream2 s(12);  // mode 2: initialize opens, the destructor closes
    ASSERT_EQ(s.initialize(cnx.get(), loc, OCI_LOB_READONLY, false, 2), 0u);
    EXPECT_TRUE(isOpenInOracle());
    EXPECT_FALSE(s.isOpen());
    ASSERT_EQ(s.open(), 0u);
    ASSERT_EQ(s.close(), 0u);
    EXPECT_TRUE(isOpenInOracle());
  }
  EXPECT_FALSE(isOpenInOracle());
  {
    ASSERT_EQ(OCILobOpen(cnx->getSvcCtxH(), cnx->getErrorH(), loc, OCI_LOB_READONLY), OCI_SUCCESS);
    OCIStream s;  // mode 0 on a BLOB already open in Oracle
    EXPECT_EQ(s.initialize(cnx.get(), loc, OCI_LOB_READONLY, false, 0), 145012u);
    ASSERT_EQ(OCILobClose(cnx->getSvcCtxH(), cnx->getErrorH(), loc), OCI_SUCCESS);
  }
  OCIDescriptorFree(loc, OCI_DTYPE_LOB);
}

TEST_F(BlobStream, ATemporaryBlobGoesWithItsStream) {
  for (StreamKind k : {StreamKind{Kind::Stream, 0, "OCIStream"}, StreamKind{Kind::Stream2, 15, "OCIStream2"}}) {
    SCOPED_TRACE(k.name);
    OCILobLocator* loc = nullptr;
    ASSERT_EQ(OCIDescriptorAlloc(cnx->getEnvH(), reinterpret_cast<void**>(&loc), OCI_DTYPE_LOB, 0, nullptr),
              OCI_SUCCESS);
    ASSERT_EQ(OCILobCreateTemporary(cnx->getSvcCtxH(), cnx->getErrorH(), loc, 0, SQLCS_IMPLICIT, OCI_TEMP_BLOB, 0,
                                    OCI_DURATION_SESSION),
              OCI_SUCCESS);
    const uint32_t oid = loc->oid;
    EXPECT_TRUE(db.loExists(oid));
    auto s = stream(k, loc);  // owns the locator
    const std::vector<uint8_t> bytes = pattern(70000, 1);
    ASSERT_EQ(s->write(bytes.data(), (uint32_t)bytes.size()), bytes.size());
    ASSERT_EQ(s->seek(0, CVIO_SEEK_SET), 0u);
    std::vector<uint8_t> back(bytes.size());
    ASSERT_EQ(s->read(back.data(), (uint32_t)back.size()), back.size());
    EXPECT_EQ(back, bytes);
    s.reset();
    ASSERT_EQ(OCITransCommit(cnx->getSvcCtxH(), cnx->getErrorH(), OCI_DEFAULT), OCI_SUCCESS);
    EXPECT_FALSE(db.loExists(oid));  // before the logoff
  }
}

TEST_F(BlobStream, WithoutALoginStreamsFailByStatus) {
  OCILobLocator* loc = blob(pattern(10, 1));
  auto one = stream({Kind::Stream, 0, "OCIStream"}, loc);
  auto two = stream({Kind::Stream2, 12, "OCIStream2"}, blob(pattern(10, 1)));
  ASSERT_EQ(cnx->disconnect(), 0u);
  uint8_t buf[4];
  EXPECT_EQ(one->read(buf, 4), 0u);
  EXPECT_EQ(one->getLastError(), 53328u);
  EXPECT_EQ(two->read(buf, 4), 0u);
  EXPECT_EQ(two->getLastError(), 53328u);
  EXPECT_EQ(one->write(buf, 4), 0u);
  EXPECT_EQ(one->getLastError(), 53302u);
  EXPECT_EQ(two->seek(0, CVIO_SEEK_END), 53328u);
}
