/*
 * Serves a raster of raw pixel blocks by laying its full-resolution blocks out in a mosaic and
 * passing reads on to it. Initialization copies the image's properties to this stage and opens no
 * block. Preparing a scene builds a stage manager with one entry per block and a mosaic over it;
 * the decode calls then forward to that mosaic. Without a mosaic, before the first preparation or
 * after a null scene, they return the no-scene status.
 */
#include "georaster/recompose/RawRecomposer.h"

#include <new>

#include "georaster/blocks/TileIterator.h"
#include "georaster/model/GeoRasterStatus.h"
#include "georaster/recompose/CVDBArrayImageStageManager.h"
#include "imagepipeline/core/CVIRawImageReader.h"
#include "imagepipeline/filters/CVIMosaicFilter.h"

namespace Corvane {

namespace {

// A read of the stage before a scene was prepared.
constexpr CV_STATUS kNoScene = 4;

}  // namespace

RawRecomposer* RawRecomposer::create() { return new (std::nothrow) RawRecomposer(); }

RawRecomposer::~RawRecomposer() { releaseScene(); }

// Clearing both pointers makes a repeated call harmless and sends later decode calls back to the
// no-scene status.
void RawRecomposer::releaseScene() {
  // The mosaic holds the manager too; the manager's last reference closes
  // the block streams.
  if (m_mosaic != nullptr) m_mosaic->release();
  m_mosaic = nullptr;
  if (m_stageManager != nullptr) m_stageManager->release();
  m_stageManager = nullptr;
}

CV_STATUS RawRecomposer::initialize(DecomposedImage* image) {
  if (image == nullptr) return CV_FAILURE;
  CV_STATUS s = setImage(image);
  if (s != CV_OK) return s;
  if ((s = initFromImage(nullptr)) != CV_OK) return s;
  setDimensions(image->getWidth(), image->getHeight());
  if ((s = setPixelProps(image->getPixelProps())) != CV_OK) return s;
  if ((s = setDynamicRange(image->getMinDynamicRange(), image->getMaxDynamicRange())) != CV_OK) return s;
  if ((s = setBackgroundPixel(image->getBackgroundPixel())) != CV_OK) return s;
  if ((s = setNoDataPixel(image->getNoDataPixel())) != CV_OK) return s;
  s = image->isGeoCoordImplicit() ? setDefaultGeoCoord() : setGeoCoord(image->getGeoCoord());
  if (s != CV_OK) return s;
  if ((s = setMagnification(image->getMinMagnification(), image->getMaxMagnification())) != CV_OK) return s;
  if ((s = setPixelLookupTable(image->getPixelLookupTable())) != CV_OK) return s;
  // Translates the stored band order to the raw reader's layout constant, which is used later for
  // each tile.
  switch (image->getInterleaving()) {
    case GeoRasterInterleaving::BSQ: m_layout = CVIRawImageReader::LAYOUT_BAND_SEQUENTIAL; break;
    case GeoRasterInterleaving::BIL: m_layout = CVIRawImageReader::LAYOUT_LINE_INTERLEAVED; break;
    case GeoRasterInterleaving::BIP: m_layout = CVIRawImageReader::LAYOUT_PIXEL_INTERLEAVED; break;
    case GeoRasterInterleaving::Unknown: break;  // the layout stays as it was
    default: return CV_GEOR_BAND_LAYOUT;
  }
  return CV_OK;
}

// The scene matters here only as null or not null; its rectangle is not used, and the one that
// counts arrives with decodeBegin. After a failure part way, the objects already created stay in
// the members until the next releaseScene.
CV_STATUS RawRecomposer::prepareForScene(const CVIScene* scene) {
  releaseScene();
  if (scene == nullptr) return CV_OK;
  DecomposedImage* image = getImage();
  if (image == nullptr || image->getStreamDelegate() == nullptr) return kNoScene;

  // Every block of level 0, whatever the scene.
  SimpleTileIterator blocks(image->getColumnBlockSize(), image->getRowBlockSize(), image->getBandBlockSize(),
                            image->getWidth(), image->getHeight(), image->getNumBands(), 0, true);
  m_stageManager = CVDBArrayImageStageManager::create();
  if (m_stageManager == nullptr) return CV_OUT_OF_MEMORY;
  m_stageManager->setStreamDelegate(image->getStreamDelegate());
  m_stageManager->setBandBlockSize(image->getBandBlockSize());
  const double height = image->getHeight();
  // One status carries both the iterator's and the manager's result. A 1000 x 600 raster in 256 x
  // 256 blocks adds 4 x 3 = 12 tiles for each band block.
  CV_STATUS s = blocks.first();
  for (; s == CV_OK && !blocks.isDone(); s = blocks.next()) {
    s = m_stageManager->addTile(*blocks.getTileKey(), m_layout, height, image->getPixelProps());
    if (s != CV_OK) return s;
  }
  // The loop also ends when the iterator itself fails, which must not pass for a completed walk.
  if (s != CV_OK) return s;
  if ((s = m_stageManager->finish(image->getPixelProps())) != CV_OK) return s;

  m_mosaic = CVIMosaicFilter::create();
  if (m_mosaic == nullptr) return CV_OUT_OF_MEMORY;
  if ((s = m_mosaic->initialize(m_stageManager, &image->getPixelProps(), false, false)) != CV_OK) return s;
  // Scenes below magnification 1 are read from these blocks too: with the
  // raster's range, the mosaic rescales every block it places.
  if ((s = m_mosaic->setMagnification(getMinMagnification(), getMaxMagnification())) != CV_OK) return s;
  // The strip height may have been set before this mosaic existed, so it is handed on here.
  return m_mosaic->setStripHeight(getStripHeight());
}

// The base class decides first; a height it refuses never reaches the mosaic. Without a mosaic the
// value waits for prepareForScene.
CV_STATUS RawRecomposer::setStripHeight(int32_t height) {
  CV_STATUS s = CVIImageReader::setStripHeight(height);
  if (s != CV_OK) return s;
  return m_mosaic != nullptr ? m_mosaic->setStripHeight(height) : CV_OK;
}

// Begin, strip and end are forwarded one for one. Their order is not checked here, so the caller
// must keep it and must not prepare another scene in between, as that releases the mosaic being
// read.
CV_STATUS RawRecomposer::decodeBegin(const CVIScene& scene) {
  return m_mosaic != nullptr ? m_mosaic->readBegin(scene) : kNoScene;
}

CV_STATUS RawRecomposer::decodeStrip(CVISceneBuffer& buffer, const CVIScene& strip) {
  return m_mosaic != nullptr ? m_mosaic->readStrip(buffer, strip) : kNoScene;
}

CV_STATUS RawRecomposer::decodeEnd() { return m_mosaic != nullptr ? m_mosaic->readEnd() : kNoScene; }

}  // namespace Corvane
