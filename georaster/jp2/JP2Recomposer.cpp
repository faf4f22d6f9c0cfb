/*
 * Connects a JPEG 2000 reader to raster blocks held in the database and presents the result as an
 * image filter stage. The tile stream manager translates the reader's block requests into keys for
 * the stream delegate, and the recomposer stacks source, reader manager and stage on top of it.
 * Each layer uses the one below, so they are built bottom up and torn down in reverse.
 */
#include "georaster/jp2/JP2Recomposer.h"

#include <new>

#include "georaster/blocks/RasterDataTableDelegate.h"
#include "georaster/model/GeoRasterStatus.h"
#include "jpeg2000/codestream/Jpeg2000ReaderManager.h"

namespace Corvane {

namespace {

// A delegate of another type, or a null one, makes the cast yield null and gets the fixed text.
const char* nameOf(StreamDelegate* delegate) {
  const RasterDataTableDelegate* table = dynamic_cast<RasterDataTableDelegate*>(delegate);
  return table != nullptr ? table->getName() : "(dbspec)";
}

}  // namespace

JP2TileStreamManager::JP2TileStreamManager(StreamDelegate* delegate)
    : Jpeg2000DBStreamManager(nameOf(delegate)), m_delegate(delegate) {}

CV_STATUS JP2TileStreamManager::openTileStream(int64_t band, int64_t level, int64_t row, int64_t column,
                                               CVIOStreamInf** stream) {
  if (m_delegate == nullptr) return CV_UTIL_NULL_POINTER;
  // The key lists row and column before band and level, unlike the parameters; swapping them would
  // compile and select another block.
  const RasterBlockKey key{row, column, band, level, CV_NO_RECT_X0, CV_NO_RECT_Y0, CV_NO_RECT_X1, CV_NO_RECT_Y1};
  const CV_STATUS s = m_delegate->openTileStream(key, stream);
  return s == CV_GEOR_NO_TILE ? CV_STATUS(CV_J2K_DB_NO_RECORD) : s;
}

CV_STATUS JP2TileStreamManager::createTileStream(int64_t band, int64_t /*level*/, int64_t row, int64_t column,
                                                 const Jpeg2000BlockRect* rect, CVIOStreamInf** stream) {
  if (m_delegate == nullptr) return CV_UTIL_NULL_POINTER;
  RasterBlockKey key{row, column, band, 0, 0, 0, 0, 0};
  if (rect != nullptr) {
    key.pyramidLevel = rect->level;
    key.x0 = rect->x0;
    key.y0 = rect->y0;
    key.x1 = rect->x1;
    key.y1 = rect->y1;
  }
  return m_delegate->createTileStream(key, stream);
}

CV_STATUS JP2TileStreamManager::closeStream(CVIOStreamInf** stream) {
  return m_delegate != nullptr ? m_delegate->closeStream(stream) : CV_UTIL_NULL_POINTER;
}

JP2Recomposer* JP2Recomposer::create() { return new (std::nothrow) JP2Recomposer(); }

JP2Recomposer::~JP2Recomposer() {
  // The filter's hold on the stage goes first, then stage, manager and source; the tile streams go
  // last because the source was built on them. The null checks cover an initialize that stopped
  // halfway.
  releasePreviousStage();
  if (m_stage != nullptr) m_stage->release();
  if (m_manager != nullptr) m_manager->release();
  delete m_source;
  delete m_tileStreams;
}

// Meant to run once per object, as the members are assigned without releasing earlier ones. An
// early return leaves what was built so far to the destructor.
CV_STATUS JP2Recomposer::initialize(DecomposedImage* image, bool persistent) {
  if (image == nullptr || image->getStreamDelegate() == nullptr) return CV_UTIL_NULL_POINTER;
  setImage(image);
  StreamDelegate* delegate = image->getStreamDelegate();
  // Set before the source and reader exist, so that every block they request is already selected
  // without the level.
  delegate->setMatchPyramidLevel(false);
  m_tileStreams = new (std::nothrow) JP2TileStreamManager(delegate);
  if (m_tileStreams == nullptr) return CV_OUT_OF_MEMORY;
  m_source = new (std::nothrow) Jpeg2000ReaderDBSource(m_tileStreams);
  if (m_source == nullptr) return CV_OUT_OF_MEMORY;
  CV_STATUS s = m_source->initialize();
  if (s != CV_OK) return s;
  m_manager = createJpeg2000ReaderManager();
  if (m_manager == nullptr) return CV_OUT_OF_MEMORY;
  if ((s = m_manager->initialize(m_source, false)) != CV_OK) return s;
  if ((s = m_manager->setReaderParams(0, persistent, -1.0f, -1)) != CV_OK) return s;
  if ((s = m_manager->createImageStage(0, m_stage)) != CV_OK) return s;
  // The georeferencing is replaced before the stage becomes the filter's input, so the filter is
  // initialized on a stage that already carries the image's own.
  if ((s = m_stage->setGeoCoord(image->getGeoCoord())) != CV_OK) return s;
  // The base class must be named: this class's initialize hides the inherited one.
  return CVIImageFilter::initialize(m_stage);
}

CV_STATUS JP2Recomposer::prepareForScene(const CVIScene* /*scene*/) { return CV_OK; }

}  // namespace Corvane
