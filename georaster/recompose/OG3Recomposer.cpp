/*
 * Feeds a wavelet reader with just the raster blocks that a scene needs. Initialization reads the
 * image's description from the header block and derives the block geometry from it. Each prepared
 * scene is then turned into a level and a pixel rectangle, the geometry names the blocks, the
 * delegate opens them, and a joined stream over them becomes the reader's new container. The open
 * streams belong to the delegate and are shared by the joined stream and the reader, so decoding
 * state must be dropped first, then the streams given back, before anything new is opened.
 */
#include "georaster/recompose/OG3Recomposer.h"

#include <cmath>
#include <new>

#include "georaster/model/GeoRasterStatus.h"
#include "georaster/recompose/OG3RasterBlockStream.h"
#include "waveletcodec/og3/OG3Container.h"

namespace Corvane {

OG3Recomposer* OG3Recomposer::create() { return new (std::nothrow) OG3Recomposer(); }

OG3Recomposer::~OG3Recomposer() {
  // The reader's copies of the block streams go before the blocks.
  discardDecoding();
  // The image is still reachable here, because base classes are destroyed after this body; the
  // streams can go back through its delegate.
  releaseStreams();
}

// Null entries are skipped. The loop takes each pointer by reference because the delegate is
// passed its address.
void OG3Recomposer::giveBackStreams(DecomposedImage* image, std::vector<CVIOStreamInf*>& streams) {
  StreamDelegate* delegate = image != nullptr ? image->getStreamDelegate() : nullptr;
  for (CVIOStreamInf*& s : streams) {
    if (s == nullptr) continue;
    if (delegate != nullptr)
      delegate->closeStream(&s);
    else
      closeAndDeleteStream(s);
  }
  streams.clear();
}

// The joined stream borrows the block streams, so deleting it afterwards frees its in-memory head
// and does not touch the streams already given back.
void OG3Recomposer::releaseStreams() {
  giveBackStreams(getImage(), m_streams);
  delete m_blockStream;
  m_blockStream = nullptr;
}

void OG3Recomposer::sceneToLevel(const CVIScene& scene, int32_t levels, int32_t& level, int32_t& x0, int32_t& y0,
                                 int32_t& x1, int32_t& y1) {
  level = magnificationToLevel(scene.getMagnification());
  x0 = scene.getCol();
  y0 = scene.getRow();
  x1 = scene.getLastCol();
  y1 = scene.getLastRow();
  int32_t shift = 0;
  // A negative level asks for more than full resolution. Level -1 gives shift 1 and f = 0.5, so
  // columns 101 to 301 become floor(50.5) = 50 to ceil(150.5) = 151 at level 0. Beyond the
  // coarsest level the shift is negative and the factor grows: level 5 of 3 gives shift -2 and f =
  // 4.
  if (level < 0) {
    shift = -level;
    level = 0;
  } else if (level > levels) {
    shift = levels - level;
    level = levels;
  }
  if (shift != 0) {
    const double f = std::ldexp(1.0, -shift);
    // Scaling up can leave the 32-bit range, and converting such a double to int32_t is undefined
    // in C++.
    auto clampInt = [](double v) {
      if (v < -2147483648.0) return (int32_t)INT32_MIN;
      if (v > 2147483647.0) return (int32_t)INT32_MAX;
      return (int32_t)v;
    };
    x0 = clampInt(std::floor(x0 * f));
    y0 = clampInt(std::floor(y0 * f));
    x1 = clampInt(std::ceil(x1 * f));
    y1 = clampInt(std::ceil(y1 * f));
  }
}

// Width and height must not be 0, since width - 1 would wrap. The first column is not held to the
// right edge: with width 100, columns 120 to 150 become 120 to 99, and the caller recognises the
// empty rectangle by that reversed order.
void OG3Recomposer::clipToLevel(uint32_t width, uint32_t height, int32_t& x0, int32_t& y0, int32_t& x1,
                                int32_t& y1) {
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  // Compared as unsigned numbers: a negative last column also becomes the
  // last column of the level.
  if ((uint32_t)x1 > width - 1) x1 = (int32_t)(width - 1);
  if ((uint32_t)y1 > height - 1) y1 = (int32_t)(height - 1);
}

CV_STATUS OG3Recomposer::initialize(DecomposedImage* image, int32_t memoryModel, int32_t streamMode) {
  if (image == nullptr || image->getStreamDelegate() == nullptr) return CV_FAILURE;
  CV_STATUS s = setImage(image);
  if (s != CV_OK) return s;
  m_streamMode = streamMode;
  StreamDelegate& delegate = *image->getStreamDelegate();
  const RasterBlockKey header = {0, 0, 0, 0, CV_NO_RECT_X0, CV_NO_RECT_Y0, CV_NO_RECT_X1, CV_NO_RECT_Y1};
  CVIOStreamInf* stream = nullptr;
  if ((s = delegate.openTileStream(header, &stream)) != CV_OK) return s;
  if (stream == nullptr) return CV_GEOR_NO_TILE;
  // Recorded at once, so that a failure return below leaves the stream to releaseStreams.
  m_streams.push_back(stream);
  if ((s = stream->seek(0, CVIO_SEEK_SET)) != CV_OK) return s;
  OG3FileSimpleContainer* container = new (std::nothrow) OG3FileSimpleContainer(stream, streamMode == 2 ? 1 : 0);
  if (container == nullptr) return CV_OUT_OF_MEMORY;
  if ((s = container->open()) != CV_OK) {
    delete container;
    return s;
  }
  // Up to here a failure deletes the container by hand; from now on the reader is told that it
  // owns it.
  setOwnsContainer(true);
  if ((s = OG3SingleImageReader::initialize(container, 0, nullptr, memoryModel, streamMode)) != CV_OK) return s;
  const OG3ImageInfo* info = imageInfo();
  if (info == nullptr) return CV_OG3_BAD_CONTEXT;
  // The geometry's constructor reports bad sizes by exception, while callers of initialize expect
  // a status.
  try {
    m_geometry.reset(new OG3BlockGeometry((int32_t)info->width, (int32_t)info->height, (int32_t)getNumLevels(),
                                          (int32_t)image->getColumnBlockSize(), (int32_t)image->getRowBlockSize()));
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  return image->isGeoCoordImplicit() ? setDefaultGeoCoord() : setGeoCoord(image->getGeoCoord());
}

CV_STATUS OG3Recomposer::prepareForScene(const CVIScene* scene) {
  // The reader's copies of the old block streams go first.
  discardDecoding();
  releaseStreams();
  m_openedKeys.clear();
  m_openedBytes = 0;
  if (scene == nullptr) return CV_OK;
  DecomposedImage* image = getImage();
  if (image == nullptr || image->getStreamDelegate() == nullptr || !m_geometry) return CV_OG3_BAD_CONTEXT;

  int32_t level, x0, y0, x1, y1;
  sceneToLevel(*scene, getNumLevels(), level, x0, y0, x1, y1);
  // Taken from the clamped level, not from the scene, so size, rectangle and block list refer to
  // the same level.
  const double mag = std::ldexp(1.0, -level);
  uint32_t w = 0, h = 0;
  CV_STATUS s = getDimsAtMag(mag, w, h);
  if (s != CV_OK) return s;
  if (w == 0 || h == 0) return CV_GEOR_NO_TILE;
  clipToLevel(w, h, x0, y0, x1, y1);
  if (x1 < x0 || y1 < y0) return CV_GEOR_NO_TILE;
  // Widths are computed as doubles because x1 - x0 + 1 can exceed the int32_t range.
  const CVIScene atLevel(x0, y0, (double)x1 - x0 + 1, (double)y1 - y0 + 1, mag);

  std::vector<RasterBlockKey> keys;
  if ((s = m_geometry->listBlocks(atLevel, keys)) != CV_OK) return s;
  StreamDelegate& delegate = *image->getStreamDelegate();
  // Reserving first keeps the push_back calls below from throwing between opening a stream and
  // recording it, which would lose the stream.
  try {
    m_streams.reserve(keys.size());
    m_openedKeys.reserve(keys.size());
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  for (const RasterBlockKey& key : keys) {
    CVIOStreamInf* stream = nullptr;
    s = delegate.openTileStream(key, &stream);
    if (s == CV_GEOR_NO_TILE || (s == CV_OK && stream == nullptr)) continue;  // a block never stored
    if (s != CV_OK) return s;
    m_streams.push_back(stream);
    m_openedKeys.push_back(key);
    // A block of unknown size is still used but adds nothing to the byte count.
    const uint64_t size = getStreamSize(*stream);
    if (size != ~0ull) m_openedBytes += size;
  }
  // Nothing of the scene is stored: there is no container to read.
  if (m_streams.empty()) return CV_GEOR_NO_TILE;

  OG3RasterBlockStream* joined = new (std::nothrow) OG3RasterBlockStream();
  if (joined == nullptr) return CV_OUT_OF_MEMORY;
  m_blockStream = new (std::nothrow) OG3WholeReadStream(joined);
  if (m_blockStream == nullptr) {
    delete joined;
    return CV_OUT_OF_MEMORY;
  }
  // No ownership is passed: the array is the vector's and the streams go back to the delegate. The
  // first stored block supplies the joined head, even if an earlier key was missing.
  if ((s = joined->initialize(m_streams.data(), (uint32_t)m_streams.size(), false)) != CV_OK) return s;
  OG3FileSimpleContainer* container =
      new (std::nothrow) OG3FileSimpleContainer(m_blockStream, m_streamMode == 2 ? 1 : 0);
  if (container == nullptr) return CV_OUT_OF_MEMORY;
  if ((s = container->open()) != CV_OK) {
    delete container;
    return s;
  }
  return replaceContainer(container);
}

}  // namespace Corvane
