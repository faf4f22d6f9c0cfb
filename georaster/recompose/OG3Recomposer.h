// Rebuilds a generation-3 wavelet raster (compression "CV-OG3") from the
// blocks of its raster data table as an image stage: the generation-3
// reader over one container joined from the blocks that each scene needs.
//
// initialize opens the header block (row 0, column 0, band 0, pyramid level
// 0), reads the image from the container it holds (size, pixel properties,
// levels; the georeferencing is the GeoRaster image's) and builds the block
// geometry from the image's levels and the raster's block sizes.
// prepareForScene(scene) gives back what the previous scene opened, picks
// the scene's level (clamped to 0..L, the scene scaled to match), lists the
// blocks of that level and every coarser one that the scene needs, opens
// those stored (missing ones are skipped), joins them into one raster-block
// container and points the reader at it. prepareForScene(null) only gives
// the blocks back; the stage is not read until the next scene is prepared.
//
// Statuses: 53203 when the header block is missing, or when none of a
// scene's blocks is stored; 8 when out of memory; the delegate's, the
// container's, the joined stream's and the reader's statuses.
//
// Contract: the image (held with a reference) and its delegate's logon stay
// valid while blocks are open, and the caller holds the logon from
// prepareForScene through the read. No lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "georaster/model/DecomposedImage.h"
#include "georaster/recompose/OG3BlockGeometry.h"
#include "waveletcodec/component/OrvixImageReaders.h"

namespace Corvane {

class OG3Recomposer : public OG3SingleImageReader, public Recomposer {
 public:
  // A new recomposer (reference count 1), null when out of memory.
  static OG3Recomposer* create();

  // memoryModel and streamMode as the generation-3 reader takes them.
  CV_STATUS initialize(DecomposedImage* image, int32_t memoryModel, int32_t streamMode);
  CV_STATUS prepareForScene(const CVIScene* scene) override;

  // Null before initialize.
  const OG3BlockGeometry* getGeometry() const { return m_geometry.get(); }
  // The keys the last prepareForScene opened, in order.
  const std::vector<RasterBlockKey>& getOpenedKeys() const { return m_openedKeys; }
  // Bytes of the blocks the last prepareForScene opened.
  uint64_t getOpenedBytes() const { return m_openedBytes; }

  // The scene-to-level step shared by the wavelet recomposers: the level of
  // the scene's magnification clamped to 0..levels, and the scene's pixel
  // rectangle scaled to that level and clipped to width x height (the
  // stage's size there).
  static void sceneToLevel(const CVIScene& scene, int32_t levels, int32_t& level, int32_t& x0, int32_t& y0,
                           int32_t& x1, int32_t& y1);
  static void clipToLevel(uint32_t width, uint32_t height, int32_t& x0, int32_t& y0, int32_t& x1, int32_t& y1);
  // Gives every stream back through the image's delegate (closed and
  // deleted without one) and empties the list.
  static void giveBackStreams(DecomposedImage* image, std::vector<CVIOStreamInf*>& streams);

 protected:
  OG3Recomposer() {}
  ~OG3Recomposer() override;

 private:
  void releaseStreams();

  std::vector<CVIOStreamInf*> m_streams;  // given back through the delegate
  CVIOStreamInf* m_blockStream = nullptr;  // owned; the current container's stream
  std::unique_ptr<OG3BlockGeometry> m_geometry;
  std::vector<RasterBlockKey> m_openedKeys;
  uint64_t m_openedBytes = 0;
  int32_t m_streamMode = 0;
};

}  // namespace Corvane
