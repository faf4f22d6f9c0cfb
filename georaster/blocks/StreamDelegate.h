// How the blocks of a raster stored in the database are named and opened.
//
// RasterBlockKey names one block: its row, column and band block numbers,
// its pyramid level (0 = full resolution) and the pixel rectangle its
// caller computed (first column x0, first row y0, last column x1, last row
// y1). StreamDelegate is the one way to the blocks' bytes: the decomposed
// image holds one, the recomposers and tile iterators fill keys and ask it
// for streams; the raster data table delegate implements it over the
// GeoRaster raster data table.
//
// A stream an operation hands out belongs to the caller, who gives it back
// through closeStream (or closes and deletes it). A failing operation
// leaves the caller's stream pointer as it was. All operations answer a
// status (0 for success) unless noted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/io/CVIOStream.h"

namespace Corvane {

struct RasterBlockKey {
  int64_t rowBlockNumber;
  int64_t columnBlockNumber;
  int64_t bandBlockNumber;
  int64_t pyramidLevel;
  int32_t x0, y0, x1, y1;
};
static_assert(sizeof(RasterBlockKey) == 48, "four 64-bit numbers, then four 32-bit rectangle edges");
static_assert(offsetof(RasterBlockKey, pyramidLevel) == 24 && offsetof(RasterBlockKey, x0) == 32 &&
                  offsetof(RasterBlockKey, y1) == 44,
              "field order of the block key");

// The rectangle of a key that names no pixels yet.
constexpr int32_t CV_NO_RECT_X0 = 0, CV_NO_RECT_Y0 = 1, CV_NO_RECT_X1 = -1, CV_NO_RECT_Y1 = 0;

class StreamDelegate {
 public:
  // Called once right after the delegate is made; a failure makes its
  // creator give up.
  virtual CV_STATUS initialize() = 0;
  // The pyramid level stored with the raster's header.
  virtual CV_STATUS readHeaderLevel(int32_t* level) = 0;
  // Stores the raster's header with that level.
  virtual CV_STATUS writeHeaderRow(int32_t level) = 0;
  // Creates the block, empty, and hands out an open stream writing into it.
  virtual CV_STATUS createTileStream(const RasterBlockKey& key, CVIOStreamInf** stream) = 0;
  // An open stream over the bytes of an existing block.
  virtual CV_STATUS openTileStream(const RasterBlockKey& key, CVIOStreamInf** stream) = 0;
  // The same two on the metadata stream of that index.
  virtual CV_STATUS createMetadataStream(int64_t index, CVIOStreamInf** stream) = 0;
  virtual CV_STATUS openMetadataStream(int64_t index, CVIOStreamInf** stream) = 0;
  // An open stream over new temporary storage.
  virtual CV_STATUS createTempStream(CVIOStreamInf** stream) = 0;
  // Closes and deletes a stream this delegate handed out; *stream becomes null.
  virtual CV_STATUS closeStream(CVIOStreamInf** stream) = 0;
  // Deletes every block of the raster.
  virtual CV_STATUS deleteRasterRows() = 0;
  // Whether block selection includes the pyramid level.
  virtual void setMatchPyramidLevel(bool match) = 0;
  virtual bool getMatchPyramidLevel() = 0;
  virtual ~StreamDelegate() {}
};

}  // namespace Corvane
