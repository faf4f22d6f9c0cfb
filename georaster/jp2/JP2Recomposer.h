// Rebuilds a raster stored as one JPEG 2000 codestream in data-bin blocks
// (compression "CV-JP2") as an image stage.
//
// JP2TileStreamManager gives the database sources their block streams: a
// request named by band, level, row and column becomes a block key on the
// raster's stream delegate. JP2Recomposer builds the chain once, in
// initialize: tile stream manager, database source, reader manager and the
// reader stage of codestream 0, which becomes its previous stage. The
// reader fetches the blocks it needs during each read, so prepareForScene
// has nothing to do.
//
// Size, pixel properties, magnification range and metadata are the
// codestream's; the georeferencing is the GeoRaster image's, even when the
// codestream carries its own.
//
// Contract: the image (held with a reference) and its delegate's logon stay
// valid while the recomposer reads; the decoder serialises decodes and
// holds the logon around them. initialize switches the delegate to block
// selection without the pyramid level, for every user of that delegate.
#pragma once

#include "georaster/blocks/StreamDelegate.h"
#include "georaster/jp2/Jpeg2000DBSource.h"
#include "georaster/model/DecomposedImage.h"
#include "imagepipeline/filters/CVIImageFilter.h"

namespace Corvane {

class Jpeg2000ReaderManager;

class JP2TileStreamManager : public Jpeg2000DBStreamManager {
 public:
  // The delegate is not owned; its name text ("(dbspec)") names the
  // manager.
  explicit JP2TileStreamManager(StreamDelegate* delegate);

  // The delegate's openTileStream for {row, column, band, level, rectangle
  // (0, 1, -1, 0)}; 53203 (no such block) becomes 50965.
  CV_STATUS openTileStream(int64_t band, int64_t level, int64_t row, int64_t column,
                           CVIOStreamInf** stream) override;
  // The delegate's createTileStream; rectangle and pyramid level from the
  // record (0 without one); the level argument is not used.
  CV_STATUS createTileStream(int64_t band, int64_t level, int64_t row, int64_t column,
                             const Jpeg2000BlockRect* rect, CVIOStreamInf** stream) override;
  CV_STATUS closeStream(CVIOStreamInf** stream) override;

  StreamDelegate* getDelegate() const { return m_delegate; }

 private:
  StreamDelegate* m_delegate;
};

class JP2Recomposer : public Recomposer, public CVIImageFilter {
 public:
  // Count 1; null when out of memory.
  static JP2Recomposer* create();

  // 8 when out of memory; the source's, the manager's, the stage's and
  // setGeoCoord's statuses as they come.
  CV_STATUS initialize(DecomposedImage* image, bool persistent);
  // 0 whatever the scene; opens nothing.
  CV_STATUS prepareForScene(const CVIScene* scene) override;

  Jpeg2000ReaderDBSource* getSource() const { return m_source; }
  JP2TileStreamManager* getTileStreams() const { return m_tileStreams; }
  CVIImageStage* getReaderStage() const { return m_stage; }

 protected:
  JP2Recomposer() {}
  ~JP2Recomposer() override;

 private:
  Jpeg2000ReaderDBSource* m_source = nullptr;   // owned
  Jpeg2000ReaderManager* m_manager = nullptr;   // one reference
  CVIImageStage* m_stage = nullptr;             // one reference
  JP2TileStreamManager* m_tileStreams = nullptr;  // owned
};

}  // namespace Corvane
