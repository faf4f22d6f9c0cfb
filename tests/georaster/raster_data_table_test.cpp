// The raster data table delegate against the test database: header rows,
// blocks written through one stream and read through another, missing
// blocks, metadata stream rows, temporary BLOBs, the stream kinds and
// buffer sizes the settings choose (and the log lines they leave), block
// selection without the pyramid level, deleting a raster, and table names
// that try to leave their identifier.
#include <gtest/gtest.h>

#include <functional>

#include "GeoRasterTestUtil.h"
#include "georaster/db/OCIStream.h"
#include "georaster/model/GeoRasterStatus.h"

using namespace Corvane;
using namespace cvtest;

namespace {

// The tests store blocks, header rows and metadata rows through an image's delegate and check them
// two ways: by reading back through the delegate and by asking the database directly through db.
// The fixture puts objects 7 and 8 into one raster data table and opens an image on 7, whose
// delegate serves as the default. Rows written through a delegate belong to an open transaction,
// so commit() comes before the direct queries that look for them. Streams are handed out through a
// pointer and given back with closeStream, which sets that pointer to null again.
const char kRdt[] = "\"SCOTT\".\"IMAGES_RDT\"";

RasterBlockKey blockKey(int64_t row, int64_t column, int64_t band, int64_t level) {
  // The column gives x and the row gives y, and the far corner is inclusive. Row 1, column 2
  // becomes the rectangle (512, 256) to (767, 511), which is what the stored ordinates are later
  // compared with.
  const int32_t x0 = (int32_t)column * 256, y0 = (int32_t)row * 256;
  return RasterBlockKey{row, column, band, level, x0, y0, x0 + 255, y0 + 255};
}

// Without the i / 251 term the bytes would repeat after 256, because 256 * 7 wraps to 0, and a
// chunk read from an offset wrong by 256 would still compare equal. With seed 1 the values start
// 1, 8, 15, and byte 251 is 1 + 1757 + 1 = 1759, stored as 223.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (uint8_t)(seed + i * 7 + i / 251);
  return v;
}

class RasterDataTable : public GeoRasterTest {
 protected:
  // Both objects share the raster data table, so a test can tell whether an operation stays with
  // its own raster. A fatal failure here makes GoogleTest skip the test body, so the tests may use
  // delegate without checking it.
  void SetUp() override {
    GeoRasterTest::SetUp();
    insertObject(7, nullptr);
    insertObject(8, nullptr);
    image = openImage(7);
    delegate = image->getDelegate();
    ASSERT_NE(delegate, nullptr);
  }
  // Writes the bytes as a new block through the delegate.
  void writeBlock(const RasterBlockKey& key, const std::vector<uint8_t>& bytes, RasterDataTableDelegate* d = nullptr) {
    // A null d selects the delegate of image 7; tests with a second image pass that image's
    // delegate.
    if (d == nullptr) d = delegate;
    CVIOStreamInf* s = nullptr;
    // Fatal assertions need a function returning void, and they leave just this helper: the
    // calling test continues after a failed write.
    ASSERT_EQ(d->createTileStream(key, &s), 0u) << log.all();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->write(bytes.data(), (uint32_t)bytes.size()), bytes.size());
    EXPECT_EQ(d->closeStream(&s), 0u);
    EXPECT_EQ(s, nullptr);
  }
  // The bytes of a stored block read through the delegate.
  std::vector<uint8_t> readBlock(const RasterBlockKey& key, CV_STATUS expected = 0) {
    CVIOStreamInf* s = nullptr;
    EXPECT_EQ(delegate->openTileStream(key, &s), expected) << log.all();
    std::vector<uint8_t> out;
    // A failed open leaves the pointer null, and the empty vector returned then fails the caller's
    // comparison with the expected bytes.
    if (s == nullptr) return out;
    // The buffer is smaller than the larger blocks, so they take several reads: 196608 bytes need
    // at least 40. A read of 0 bytes ends the loop.
    uint8_t buf[5000];
    for (uint32_t n; (n = s->read(buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
    EXPECT_EQ(delegate->closeStream(&s), 0u);
    return out;
  }
  // The condition is pasted into the SQL as it stands, and the count comes back as text, hence the
  // comparisons with "0" and "1".
  std::string rows(const std::string& where) {
    return db.scalar(std::string("SELECT count(*) FROM ") + kRdt + " WHERE " + where);
  }

  // Keeps the image referenced while the plain pointer below, which was obtained from it, is in
  // use.
  ImageRef<GeoRasterImage> image;
  RasterDataTableDelegate* delegate = nullptr;
};

}  // namespace

TEST_F(RasterDataTable, HeaderRowLevel) {
  EXPECT_STREQ(delegate->getName(), "(dbspec)");
  EXPECT_TRUE(delegate->getMatchPyramidLevel());
  EXPECT_EQ(delegate->initialize(), 0u);
  // Starts at a value no answer here has, so the 0 below is known to have been written by the
  // call.
  int32_t level = -5;
  EXPECT_EQ(delegate->readHeaderLevel(&level), 0u);  // no header row: level 0
  EXPECT_EQ(level, 0);
  ASSERT_EQ(delegate->writeHeaderRow(6), 0u) << log.all();
  EXPECT_EQ(delegate->readHeaderLevel(&level), 0u);
  EXPECT_EQ(level, 6);
  commit();
  // A header row is told from block rows by -1 in its three block numbers; it has neither
  // rectangle nor BLOB and carries just the level.
  EXPECT_EQ(rows("rasterid = 7 AND pyramidlevel = 6 AND bandblocknumber = -1 AND rowblocknumber = -1 AND "
                 "columnblocknumber = -1 AND blockmbr IS NULL AND rasterblock IS NULL"),
            "1");
  // a query that fails is reported, not taken for a missing row
  ASSERT_TRUE(db.exec(std::string("ALTER TABLE ") + kRdt + " RENAME pyramidlevel TO lvl"));
  // Set back to the marker, to show that a failed query leaves the caller's variable alone.
  level = -5;
  EXPECT_EQ(delegate->readHeaderLevel(&level), CV_OCI_EXECUTE);
  EXPECT_EQ(level, -5);
}

TEST_F(RasterDataTable, BlocksWrittenAndReadBack) {
  // The first block is 196608 bytes, exactly six transfers of the default 32768-byte buffer. The
  // second, 70000 bytes, is two transfers and a rest of 4464, so a lost partial buffer at the end
  // would show.
  const std::vector<uint8_t> a = pattern(256 * 256 * 3, 1), b = pattern(70000, 9);
  writeBlock(blockKey(1, 2, 0, 0), a);
  writeBlock(blockKey(0, 0, 1, 3), b);
  EXPECT_EQ(readBlock(blockKey(1, 2, 0, 0)), a);
  EXPECT_EQ(readBlock(blockKey(0, 0, 1, 3)), b);
  commit();
  // the row carries the key's numbers and rectangle
  EXPECT_EQ(db.scalar(std::string("SELECT (blockmbr).sdo_ordinates::text || (blockmbr).sdo_elem_info::text || "
                                  "(blockmbr).sdo_gtype || coalesce((blockmbr).sdo_srid::text, ' no srid') FROM ") +
                      kRdt + " WHERE rasterid = 7 AND rowblocknumber = 1 AND columnblocknumber = 2"),
            "{512,256,767,511}{1,1003,3}2003 no srid");
  const std::string blob =
      db.scalar(std::string("SELECT rasterblock FROM ") + kRdt + " WHERE rasterid = 7 AND pyramidlevel = 3");
  // Here rasterblock holds the number of a PostgreSQL large object. Reading that object without
  // the delegate catches an error that writing and reading might share and so cancel out.
  EXPECT_EQ(db.loGet((uint32_t)std::stoul(blob)), b);

  // a block that is not stored
  CVIOStreamInf* untouched = reinterpret_cast<CVIOStreamInf*>(0x1);
  // The pointer value 1 is a marker that is compared and never followed: when no block is found,
  // the output must stay as the caller left it.
  EXPECT_EQ(delegate->openTileStream(blockKey(5, 5, 0, 0), &untouched), CV_GEOR_NO_TILE);
  EXPECT_EQ(untouched, reinterpret_cast<CVIOStreamInf*>(0x1));
  EXPECT_EQ(delegate->openTileStream(blockKey(1, 2, 0, 1), &untouched), CV_GEOR_NO_TILE);  // other level
  // closing nothing
  CVIOStreamInf* none = nullptr;
  EXPECT_EQ(delegate->closeStream(&none), 0u);
  EXPECT_EQ(delegate->closeStream(nullptr), 0u);
}

TEST_F(RasterDataTable, MetadataStreamRows) {
  CVIOStreamInf* s = nullptr;
  // A negative index is refused with a status of its own, and no stream is handed out.
  EXPECT_EQ(delegate->createMetadataStream(-1, &s), CV_GEOR_METADATA_INDEX);
  EXPECT_EQ(delegate->openMetadataStream(-1, &s), CV_GEOR_METADATA_INDEX);
  EXPECT_EQ(s, nullptr);
  // index 0 is the level-0 block (0, 0, 0)
  const std::vector<uint8_t> head = pattern(1000, 3);
  writeBlock(blockKey(0, 0, 0, 0), head);
  ASSERT_EQ(delegate->openMetadataStream(0, &s), 0u) << log.all();
  std::vector<uint8_t> got(2000);
  // The buffer is twice the size of the block, so cutting it to the count returned checks the
  // length as well as the bytes.
  got.resize(s->read(got.data(), 2000));
  EXPECT_EQ(got, head);
  delegate->closeStream(&s);
  // index 2: level -2, block numbers 0 and the placeholder rectangle
  ASSERT_EQ(delegate->createMetadataStream(2, &s), 0u) << log.all();
  EXPECT_EQ(s->write(head.data(), 10), 10u);
  delegate->closeStream(&s);
  commit();
  // The ordinates read x0, y0, x1, y1. With inclusive corners, x from 0 to -1 and y from 1 to 0
  // cover no pixel.
  EXPECT_EQ(db.scalar(std::string("SELECT (blockmbr).sdo_ordinates::text FROM ") + kRdt +
                      " WHERE rasterid = 7 AND pyramidlevel = -2 AND bandblocknumber = 0 AND rowblocknumber = 0 AND "
                      "columnblocknumber = 0"),
            "{0,1,-1,0}");
}

TEST_F(RasterDataTable, TemporaryBlobs) {
  CVIOStreamInf* s = nullptr;
  ASSERT_EQ(delegate->createTempStream(&s), 0u) << log.all();
  const std::vector<uint8_t> bytes = pattern(40000, 5);
  EXPECT_EQ(s->write(bytes.data(), (uint32_t)bytes.size()), bytes.size());
  // The write left the position after the last byte; without going back to the start the read
  // would find nothing.
  ASSERT_EQ(s->seek(0, CVIO_SEEK_SET), 0u);
  std::vector<uint8_t> back(bytes.size());
  EXPECT_EQ(s->read(back.data(), (uint32_t)back.size()), bytes.size());
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(delegate->closeStream(&s), 0u);
}

TEST_F(RasterDataTable, StreamKindsAndBufferSizesFollowTheSettings) {
  writeBlock(blockKey(0, 0, 0, 0), pattern(100, 1));
  // Unset, "x" and "9" leave the defaults: ocilobstream2 for new and opened blocks, ocilobstream
  // for temporary BLOBs. "10" and "15" act like "1".
  struct Case {
    const char* writeType;
    const char* readType;
    // An exponent of two, not a byte count: "12" gives 1 << 12 = 4096, unset means 15 and so
    // 32768, and "abc" counts as 0, which gives a buffer of 1 byte.
    const char* bufferSize;
    const char* newBlock;  // stream IDs
    const char* temporary;
    const char* opened;
    uint32_t openedBuffer;  // OCIStream2's transfer buffer
  } cases[] = {
      {nullptr, nullptr, nullptr, "ocilobstream2:", "ocilobstream:", "ocilobstream2:", 32768},
      {"1", "1", nullptr, "ocilobstream:", "ocilobstream:", "ocilobstream:", 0},
      {"2", "2", "12", "ocilobstream2:", "ocilobstream2:", "ocilobstream2:", 4096},
      {"x", "9", "abc", "ocilobstream2:", "ocilobstream:", "ocilobstream2:", 1},
      {"10", "15", "99", "ocilobstream:", "ocilobstream:", "ocilobstream:", 0},
      {nullptr, nullptr, "99", "ocilobstream2:", "ocilobstream:", "ocilobstream2:", 1u << 24},  // held at 24
  };
  // Raised before each use, so the cases create columns 11 to 16 and leave column 0, the block
  // that is opened again, untouched.
  int64_t column = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.writeType ? c.writeType : "-") + " " + (c.readType ? c.readType : "-"));
    EnvVars env;
    // One delegate serves all the cases, so the settings have to be looked up again for each
    // stream; a choice remembered from the first case would fail the later ones.
    env.set("CV_OCISTREAM_WRITETYPE", c.writeType);
    env.set("CV_OCISTREAM_READTYPE", c.readType);
    env.set("CV_OCISTREAM_BUFFERSIZE", c.bufferSize);
    CVIOStreamInf* s = nullptr;
    ASSERT_EQ(delegate->createTileStream(blockKey(0, ++column, 0, 0), &s), 0u) << log.all();
    EXPECT_STREQ(s->getID(), c.newBlock);
    delegate->closeStream(&s);
    ASSERT_EQ(delegate->createTempStream(&s), 0u) << log.all();
    EXPECT_STREQ(s->getID(), c.temporary);
    delegate->closeStream(&s);
    ASSERT_EQ(delegate->openTileStream(blockKey(0, 0, 0, 0), &s), 0u) << log.all();
    EXPECT_STREQ(s->getID(), c.opened);
    // Rows that open the other kind enter 0 for the buffer, and this comparison is skipped for
    // them.
    if (auto* two = dynamic_cast<OCIStream2*>(s)) {
      EXPECT_EQ(two->getBufferSize(), c.openedBuffer);
    }
    if (auto* one = dynamic_cast<OCIStream*>(s)) {
      EXPECT_TRUE(one->isBuffering());
    }
    // either kind reads the block whole
    std::vector<uint8_t> got(200);
    got.resize(s->read(got.data(), 200));
    EXPECT_EQ(got, pattern(100, 1));
    delegate->closeStream(&s);
  }
}

TEST_F(RasterDataTable, TheChoiceOfStreamIsLoggedWhenItChanges) {
  // Written before the log is switched to the table, so that creating the block adds no line to
  // the three expected at the end.
  writeBlock(blockKey(0, 0, 0, 0), pattern(100, 1));
  EnvVars env;
  env.set("DBORVIX_LOGGING", "TABLE");
  env.set("CV_OCISTREAM_READTYPE", nullptr);
  env.set("CV_OCISTREAM_BUFFERSIZE", nullptr);
  // A new image brings a delegate that has not chosen a stream yet, so its first open counts as a
  // change and is logged.
  ImageRef<GeoRasterImage> fresh = openImage(7);
  RasterDataTableDelegate* d = fresh->getDelegate();
  // The second round makes the same choice and must add no line.
  for (int i = 0; i < 2; ++i) {
    CVIOStreamInf* s = nullptr;
    ASSERT_EQ(d->openTileStream(blockKey(0, 0, 0, 0), &s), 0u) << log.all();
    d->closeStream(&s);
  }
  EXPECT_EQ(d->getReadKind(), RasterDataTableDelegate::KIND_OCISTREAM2);
  EXPECT_EQ(d->getBufferExponent(), 15);
  {
    // Changing the read type makes the same delegate log once more, this time without a buffer
    // size line.
    EnvVars one;
    one.set("CV_OCISTREAM_READTYPE", "1");
    CVIOStreamInf* s = nullptr;
    ASSERT_EQ(d->openTileStream(blockKey(0, 0, 0, 0), &s), 0u) << log.all();
    d->closeStream(&s);
  }
  commit();
  EXPECT_EQ(db.column("SELECT message FROM \"SCOTT\".dborvix_log"),
            (std::vector<std::string>{"RasterDataTableDelegate::openTileStream() using OCIStream2",
                                      "RasterDataTableDelegate::openTileStream() buffersize = 1 << 15",
                                      "RasterDataTableDelegate::openTileStream() using OCIStream1"}));
}

TEST_F(RasterDataTable, WithoutMatchingLevelsBlocksAreFoundByTheirNumbersAlone) {
  const std::vector<uint8_t> level2 = pattern(300, 2);
  writeBlock(blockKey(0, 0, 4, 2), level2);
  delegate->setMatchPyramidLevel(false);
  EXPECT_FALSE(delegate->getMatchPyramidLevel());
  // The key asks for level 0 while the stored row has level 2; with the level left out of the
  // condition, that row answers.
  EXPECT_EQ(readBlock(blockKey(0, 0, 4, 0)), level2);
  // a new block writes its own row, never the row of another level with
  // the same numbers
  const std::vector<uint8_t> level0 = pattern(200, 8);
  writeBlock(blockKey(0, 0, 4, 0), level0);
  // Two rows now share the block numbers, so the level is needed again to say which of them a read
  // means.
  delegate->setMatchPyramidLevel(true);
  EXPECT_EQ(readBlock(blockKey(0, 0, 4, 0)), level0);
  EXPECT_EQ(readBlock(blockKey(0, 0, 4, 2)), level2);
}

TEST_F(RasterDataTable, DeletingARasterRemovesItsRowsAndBlobs) {
  writeBlock(blockKey(0, 0, 0, 0), pattern(100, 1));
  writeBlock(blockKey(0, 1, 0, 0), pattern(100, 2));
  ASSERT_EQ(delegate->writeHeaderRow(0), 0u);
  // Object 8 stores a block with the same numbers in the same table, so the raster ID alone keeps
  // it out of the delete.
  auto other = openImage(8);
  writeBlock(blockKey(0, 0, 0, 0), pattern(50, 3), other->getDelegate());
  commit();
  // The BLOB numbers are collected first, because the rows naming them are gone after the delete.
  // The header row has no BLOB, which leaves two.
  const std::vector<std::string> blobs =
      db.column(std::string("SELECT rasterblock FROM ") + kRdt + " WHERE rasterid = 7 AND rasterblock IS NOT NULL");
  ASSERT_EQ(blobs.size(), 2u);
  ASSERT_EQ(delegate->deleteRasterRows(), 0u) << log.all();
  commit();
  EXPECT_EQ(rows("rasterid = 7"), "0");
  EXPECT_EQ(rows("rasterid = 8"), "1");
  // PostgreSQL keeps a large object when the row holding its number is deleted, so its removal has
  // to be checked separately.
  for (const std::string& oid : blobs) EXPECT_FALSE(db.loExists((uint32_t)std::stoul(oid)));
}

TEST_F(RasterDataTable, ATableNameThatTriesToLeaveItsIdentifier) {
  // The raster data table name comes from a URL: it stays one identifier.
  // Pasted into the delete unquoted, it would comment out the condition and
  // delete every block of the table.
  const std::string hostile = "IMAGES_RDT\" --";
  writeBlock(blockKey(0, 0, 0, 0), pattern(100, 1));
  commit();
  insertObject(9, nullptr, hostile);
  auto image9 = openImage(9, hostile.c_str());
  RasterDataTableDelegate* d = image9->getDelegate();
  CVIOStreamInf* s = nullptr;
  EXPECT_EQ(d->openTileStream(blockKey(0, 0, 0, 0), &s), CV_OCI_EXECUTE);
  EXPECT_EQ(d->deleteRasterRows(), CV_OCI_EXECUTE);
  // The error is a missing table, not a syntax error: the whole text, quote and dashes included,
  // was taken as one table name.
  EXPECT_TRUE(log.contains("ORA-00942")) << log.all();
  commit();
  // The block of raster 7 is still there after the failed delete was followed by a commit.
  EXPECT_EQ(rows("rasterid = 7"), "1");
}

// Object 99 was never inserted. The header query then fails on execution, while opening, creating
// and deleting answer CV_OUT_OF_MEMORY, and the stream pointer stays null.
TEST_F(RasterDataTable, AnImageWithoutSystemDataCannotNameItsTable) {
  auto lost = openImage(99);
  int32_t level = 0;
  EXPECT_EQ(lost->getDelegate()->readHeaderLevel(&level), CV_OCI_EXECUTE);
  CVIOStreamInf* s = nullptr;
  EXPECT_EQ(lost->getDelegate()->openTileStream(blockKey(0, 0, 0, 0), &s), CV_OUT_OF_MEMORY);
  EXPECT_EQ(lost->getDelegate()->createTileStream(blockKey(0, 0, 0, 0), &s), CV_OUT_OF_MEMORY);
  EXPECT_EQ(lost->getDelegate()->deleteRasterRows(), CV_OUT_OF_MEMORY);
  EXPECT_EQ(s, nullptr);
}
