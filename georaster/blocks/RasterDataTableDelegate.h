// The blocks of a GeoRaster object in its raster data table: one row per
// block (raster id, pyramid level, band, row and column block numbers, the
// block's rectangle as its MBR, its bytes in a BLOB), a header row (block
// numbers -1, the level it was written with) and metadata stream rows
// (block numbers 0, level -index; index 0 is therefore the level-0 block
// (0, 0, 0)).
//
// Every operation prepares its statements anew on handles of its own and
// frees them before it returns; values are bound, the owner and table
// enter the text only as quoted identifiers. Nothing is committed: inserts
// and deletes stay in the connection's transaction.
//
// Streams: each BLOB is wrapped in OCIStream (kind 1, with Oracle's LOB
// buffering) or OCIStream2 (kind 2, with a transfer buffer of 1 << exponent
// bytes), chosen per operation by settings: new blocks by
// CV_OCISTREAM_WRITETYPE (environment only; kind 1 only for a value that
// starts with "1"), temporary BLOBs by the same variable (kind 2 only for a
// value that starts with "2"), opened blocks by CV_OCISTREAM_READTYPE
// (getDbSetting; kind 1 only for "1..."), the exponent by
// CV_OCISTREAM_BUFFERSIZE (getDbSetting; its leading digits, 15 when it is
// not set, held within 0..24). A change of kind or exponent is logged once
// through dbLog. A stream owns its locator and is open when handed out;
// give it back through closeStream.
//
// With match pyramid level off (the JPEG 2000 blocks), opening selects a
// block by its band, row and column numbers alone; a new block's stream
// always names the row just inserted, at its own level.
//
// Contract: the image outlives the delegate (it owns it); the connection is
// logged on and its mutex held by the caller. No lock of its own.
#pragma once

#include <cstdint>

#include "georaster/blocks/StreamDelegate.h"
#include "georaster/db/CVOCIConnection.h"

namespace Corvane {

class GeoRasterImage;

class RasterDataTableDelegate : public StreamDelegate {
 public:
  enum StreamKind : int32_t { KIND_NONE = 0, KIND_OCISTREAM = 1, KIND_OCISTREAM2 = 2 };

  RasterDataTableDelegate(CVOCIConnection* connection, GeoRasterImage* image);
  ~RasterDataTableDelegate() override {}

  // Always 0.
  CV_STATUS initialize() override;
  // 0 with level 0 when there is no header row; 53318 when the query
  // fails; the image's status when it cannot name its table.
  CV_STATUS readHeaderLevel(int32_t* level) override;
  CV_STATUS writeHeaderRow(int32_t level) override;
  // 53311, 53318, 53322, 53323, 53320, 53315, 8, the stream's statuses.
  CV_STATUS createTileStream(const RasterBlockKey& key, CVIOStreamInf** stream) override;
  // 53203 when the block is not stored; as above otherwise.
  CV_STATUS openTileStream(const RasterBlockKey& key, CVIOStreamInf** stream) override;
  // 53207 for an index below 0.
  CV_STATUS createMetadataStream(int64_t index, CVIOStreamInf** stream) override;
  CV_STATUS openMetadataStream(int64_t index, CVIOStreamInf** stream) override;
  // 53311, 53310, the stream's statuses.
  CV_STATUS createTempStream(CVIOStreamInf** stream) override;
  // 0 for null; the close status of an open stream.
  CV_STATUS closeStream(CVIOStreamInf** stream) override;
  CV_STATUS deleteRasterRows() override;
  void setMatchPyramidLevel(bool match) override { m_matchPyramidLevel = match; }
  bool getMatchPyramidLevel() override { return m_matchPyramidLevel; }

  const char* getName() const { return m_name; }
  // The kinds and exponent last chosen (KIND_NONE and 0 before any).
  int32_t getWriteKind() const { return m_writeKind; }
  int32_t getReadKind() const { return m_readKind; }
  int32_t getTempKind() const { return m_tempKind; }
  int32_t getBufferExponent() const { return m_bufferExponent; }

 private:
  // The owner and raster data table of the image.
  CV_STATUS tableNames(const char** owner, const char** rdt);
  // Selects the key's BLOB into the locator; 53203 without a row.
  CV_STATUS selectBlock(const RasterBlockKey& key, bool matchLevel, OCILobLocator* locator);
  void recordKind(int32_t* field, int32_t kind, const char* label);
  // Wraps the locator (which it takes over, also on failure) in a stream
  // of the kind and opens it.
  CV_STATUS makeStream(int32_t kind, OCILobLocator* locator, uint8_t openMode, const char* label,
                       CVIOStreamInf** stream);

  const char* m_name = "(dbspec)";
  bool m_matchPyramidLevel = true;
  CVOCIConnection* m_connection;  // not owned
  GeoRasterImage* m_image;        // not owned: the image owns this delegate
  int32_t m_writeKind = KIND_NONE;
  int32_t m_readKind = KIND_NONE;
  int32_t m_tempKind = KIND_NONE;
  int32_t m_bufferExponent = 0;
};

}  // namespace Corvane
