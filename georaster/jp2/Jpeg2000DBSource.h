// A JPEG 2000 codestream read from the blocks of a raster data table: each
// data-bin of the JPIP cache model (main header, tile headers, precincts,
// metadata) is one block, fetched the first time the reader needs it.
//
// Storage of the data-bins (band number 2 x class, level 0):
//
//   class           band  row            column
//   0 precinct      0     precinct id    codestream id   missing: empty precinct
//   1 tile header   2     tile number    codestream id
//   2 tile          4     -              -               not stored: 50963
//   3 main header   6     0              codestream id
//   4 metadata      8     data-bin id    0               data-bin 0 begins with 00 03
//
// The two bytes 00 03 ahead of metadata data-bin 0 are a version and not
// part of the data-bin.
//
// Jpeg2000DBStreamManager names those blocks and opens their streams (its
// block-level operations are the implementation's: the recomposer's tile
// stream manager puts them on the raster's stream delegate). Each opener
// counts its open streams.
//
// Jpeg2000CompressedDBSource is the data-bin cache of the kit with one
// operation replaced: before a data-bin becomes the read scope it is loaded
// from its block unless the cache holds it complete. A block is read
// through a 131072-byte buffer and added chunk by chunk; only the last,
// short chunk carries the final flag, so a data-bin longer than the buffer
// is never cut short. A loading failure is thrown as CVUtilException with
// its status.
//
// Jpeg2000ReaderDBSource is the reader source over that cache: the JP2 and
// JPX layers read metadata data-bin 0 (where placeholder boxes stand for the
// codestreams), and each codestream is put together for OpenJPEG from its
// data-bins by the kit's assembler, fetching only the precincts a decode
// needs.
//
// Contract: the stream manager outlives the sources; nothing here locks
// (the decoder serialises decodes and holds the database logon around them).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "foundation/support/CVStatus.h"
#include "jpeg2000/boxes/Jpeg2000ReaderSource.h"
#include "platform/jp2kit/JP2KitAssembler.h"
#include "platform/jp2kit/JP2KitDataBins.h"

namespace Corvane {

class Jpeg2000ReaderManager;

// Statuses of the database sources.
enum : CV_STATUS {
  CV_J2K_DB_BAD_VERSION = 50960,   // "JP2: incorrect version in database record"
  CV_J2K_DB_READ = 50963,          // "JP2: error reading database"
  CV_J2K_DB_NO_RECORD = 50965,     // "JP2: georaster record not found"
};

// The rectangle record of createTileStream: first column, first row, last
// column, last row, pyramid level.
struct Jpeg2000BlockRect {
  int32_t x0, y0, x1, y1, level;
};
static_assert(sizeof(Jpeg2000BlockRect) == 20, "five 32-bit values");

class Jpeg2000DBStreamManager {
 public:
  explicit Jpeg2000DBStreamManager(const char* name) : m_name(name) {}
  virtual ~Jpeg2000DBStreamManager() {}
  Jpeg2000DBStreamManager(const Jpeg2000DBStreamManager&) = delete;
  Jpeg2000DBStreamManager& operator=(const Jpeg2000DBStreamManager&) = delete;

  // The block of (band, level, row, column) as an open stream.
  virtual CV_STATUS openTileStream(int64_t band, int64_t level, int64_t row, int64_t column,
                                   CVIOStreamInf** stream) = 0;
  // A new block; rect may be null.
  virtual CV_STATUS createTileStream(int64_t band, int64_t level, int64_t row, int64_t column,
                                     const Jpeg2000BlockRect* rect, CVIOStreamInf** stream) = 0;
  virtual CV_STATUS closeStream(CVIOStreamInf** stream) = 0;

  // Any failure becomes 50963.
  CV_STATUS openMainHeader(int64_t codestream, CVIOStreamInf** stream);
  CV_STATUS openTileHeader(int64_t tile, int64_t codestream, CVIOStreamInf** stream);
  // 50965 (no such block) as it comes; any other failure becomes 50963.
  CV_STATUS openPrecinct(int64_t id, int64_t codestream, CVIOStreamInf** stream);
  // Any failure becomes 50963; for data-bin 0 the version bytes are read
  // and checked (50960, the stream closed again), and the stream stands
  // behind them.
  CV_STATUS openMetadata(int64_t id, CVIOStreamInf** stream);
  // closeStream, and the opener's counter lowered; 0.
  CV_STATUS closeMainHeader(CVIOStreamInf** stream);
  CV_STATUS closeTileHeader(CVIOStreamInf** stream);
  CV_STATUS closePrecinct(CVIOStreamInf** stream);
  CV_STATUS closeMetadata(CVIOStreamInf** stream);

  const char* getName() const { return m_name; }
  int32_t getOpenMainHeaders() const { return m_openMainHeaders; }
  int32_t getOpenTileHeaders() const { return m_openTileHeaders; }
  int32_t getOpenPrecincts() const { return m_openPrecincts; }
  int32_t getOpenMetadata() const { return m_openMetadata; }

 protected:
  int32_t m_openMainHeaders = 0;
  int32_t m_openTileHeaders = 0;
  int32_t m_openPrecincts = 0;
  int32_t m_openMetadata = 0;
  const char* m_name;
};

class Jpeg2000CompressedDBSource : public jp2kit::DataBinCache {
 public:
  static constexpr uint32_t kBufferSize = 131072;

  explicit Jpeg2000CompressedDBSource(Jpeg2000DBStreamManager* manager) : m_manager(manager) {}
  ~Jpeg2000CompressedDBSource() override { delete[] m_buffer; }
  // The transfer buffer; false when out of memory.
  bool allocateBuffer();

  // Loads the data-bin unless it is complete (throws CVUtilException with
  // the status when that fails), marks it, and makes it the scope.
  int64_t setReadScope(int32_t cls, int64_t stream, int64_t id, int32_t tnum = -1) override;

  // Blocks opened so far and their bytes.
  int64_t getBlocksRead() const { return m_blocksRead; }
  int64_t getBytesRead() const { return m_bytesRead; }

 private:
  void load(int32_t cls, int64_t stream, int64_t id);

  Jpeg2000DBStreamManager* m_manager;
  uint8_t* m_buffer = nullptr;
  uint32_t m_bufferSize = kBufferSize;
  int64_t m_blocksRead = 0;
  int64_t m_bytesRead = 0;
};

// A source control whose brackets do nothing: the cache needs no stream
// opened around its reads.
class Jpeg2000CompressedSourceControlBase : public Jpeg2000CompressedSourceControl {
 public:
  Jpeg2000CompressedSourceControlBase() : Jpeg2000CompressedSourceControl(nullptr, true) {}
  int64_t getLength() override { return -1; }
  CV_STATUS beginAccess() override { return CV_OK; }
  CV_STATUS endAccess() override { return CV_OK; }
};

class Jpeg2000ReaderDBSource : public Jpeg2000ReaderSource {
 public:
  explicit Jpeg2000ReaderDBSource(Jpeg2000DBStreamManager* manager) : m_manager(manager) {}
  ~Jpeg2000ReaderDBSource() override;

  // 8 when out of memory; the loading's status for metadata data-bin 0
  // (50904 for an exception of another kind); 50952 when it is not a JP2
  // family file, 50963 when it holds too little; finishInitialize's status.
  CV_STATUS initialize();

  const char* getID() override { return m_manager != nullptr ? m_manager->getName() : nullptr; }
  int64_t getLength() override { return 0; }
  // 50954 for an index outside the codestreams; 0 when open already; the
  // loading's status; 50952 when its headers cannot be put together.
  CV_STATUS openCodestream(int32_t index) override;
  CV_STATUS closeCodestream(int32_t index) override;
  // Loads metadata data-bin 0 with the codestream's id; the result is not
  // used.
  void prepareCodestreamRead(int32_t index) override;

  Jpeg2000CompressedDBSource* getCache() const { return m_cache; }
  // The assembled codestream of an open codestream; null otherwise.
  jp2kit::AssembledCodestreamSource* getAssembled(int32_t index) const;

 private:
  Jpeg2000DBStreamManager* m_manager;
  Jpeg2000CompressedDBSource* m_cache = nullptr;  // the base's compressed source
  std::unique_ptr<jp2kit::DataBinSource> m_metadataSource;
  std::vector<std::unique_ptr<jp2kit::AssembledCodestreamSource>> m_assembled;
};

// A new reader manager (count 1); null when out of memory.
Jpeg2000ReaderManager* createJpeg2000ReaderManager();

}  // namespace Corvane
