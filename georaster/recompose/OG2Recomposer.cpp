/*
 * Feeds the generation-2 reader with a database made afresh for each scene from the blocks that
 * scene touches. initialize must succeed first, since it reads the grids and the image geometry
 * that prepareForScene uses to turn a scene into block keys. m_streams holds the header stream
 * after initialize and the scene's block streams after that. Because the database keeps raw
 * pointers to those streams, the teardown order is fixed: detach the reader, destroy the database,
 * give back the streams.
 */
#include "georaster/recompose/OG2Recomposer.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "georaster/model/GeoRasterStatus.h"
#include "georaster/recompose/OG3Recomposer.h"
#include "waveletcodec/og2/OG2Wavelet.h"

namespace Corvane {

OG2Recomposer* OG2Recomposer::create() { return new (std::nothrow) OG2Recomposer(); }

OG2Recomposer::~OG2Recomposer() {
  useDatabase(nullptr);
  m_blockDb.reset();
  releaseStreams();
}

// Needs the image to be still set, because the streams go back through it. prepareForScene counts
// on the list being empty afterwards.
void OG2Recomposer::releaseStreams() { OG3Recomposer::giveBackStreams(getImage(), m_streams); }

CV_STATUS OG2Recomposer::initialize(DecomposedImage* image, int32_t memoryModel, int32_t streamMode) {
  if (image == nullptr || image->getStreamDelegate() == nullptr) return CV_FAILURE;
  CV_STATUS s = setImage(image);
  if (s != CV_OK) return s;
  m_memoryModel = memoryModel;
  m_streamMode = streamMode;
  // The key carries no rectangle because the edges that would give it are in the table inside this
  // very block.
  const RasterBlockKey header = {0, 0, 0, image->getMaxLevel(), CV_NO_RECT_X0, CV_NO_RECT_Y0, CV_NO_RECT_X1,
                                 CV_NO_RECT_Y1};
  CVIOStreamInf* stream = nullptr;
  if ((s = image->getStreamDelegate()->openTileStream(header, &stream)) != CV_OK) return s;
  if (stream == nullptr) return CV_GEOR_NO_TILE;
  // Recorded before anything else can fail, so the destructor gives the stream back on every later
  // error path.
  m_streams.push_back(stream);
  if ((s = readBlockGrids(*stream, m_grids)) != CV_OK) return s;
  // Reading the grids has moved the stream, while the reader expects to start at the file header.
  if (stream->seek(0, CVIO_SEEK_SET) != CV_OK) return CV_OG2_IO;
  if ((s = OG2ImageReader::initialize(stream, nullptr, memoryModel, streamMode)) != CV_OK) return s;
  return image->isGeoCoordImplicit() ? setDefaultGeoCoord() : setGeoCoord(image->getGeoCoord());
}

CV_STATUS OG2Recomposer::prepareForScene(const CVIScene* scene) {
  useDatabase(nullptr);
  m_blockDb.reset();
  releaseStreams();
  m_openedKeys.clear();
  if (scene == nullptr) return CV_OK;
  DecomposedImage* image = getImage();
  if (image == nullptr || image->getStreamDelegate() == nullptr) return CV_OG2_IO;

  const int32_t levels = getNumLevels();
  int32_t p0, x0, y0, x1, y1;
  OG3Recomposer::sceneToLevel(*scene, levels, p0, x0, y0, x1, y1);
  uint32_t dw = 0, dh = 0;
  // A level p0 means a magnification of 2 to the power -p0, so level 2 asks for the size at 0.25.
  CV_STATUS s = getDimsAtMag(std::ldexp(1.0, -p0), dw, dh);
  if (s != CV_OK) return s;
  if (dw == 0 || dh == 0) return CV_GEOR_NO_TILE;
  OG3Recomposer::clipToLevel(dw, dh, x0, y0, x1, y1);
  if (x1 < x0 || y1 < y0) return CV_GEOR_NO_TILE;

  OG2Rect r(x0, y0, x1, y1);
  // The level's size is the full size divided by 2 to the power p0, rounded up: a width of 1001 at
  // level 3 gives (1000 >> 3) + 1 = 126.
  int32_t w = (int32_t)(((getWidth() - 1) >> p0) + 1), h = (int32_t)(((getHeight() - 1) >> p0) + 1);
  StreamDelegate& delegate = *image->getStreamDelegate();
  for (int32_t p = p0; p <= levels; ++p) {
    OG2Rect need = r;
    if (p < levels) {
      // The smallest rectangle holding the three high-pass supports.
      need = subbandSupportRect(r, w, h, 1, 0);
      const int selectors[2][2] = {{0, 1}, {1, 1}};
      for (const auto& sel : selectors) {
        const OG2Rect more = subbandSupportRect(r, w, h, sel[0], sel[1]);
        need = OG2Rect(std::min(need.x0, more.x0), std::min(need.y0, more.y0), std::max(need.x1, more.x1),
                       std::max(need.y1, more.y1));
      }
      // From here r is the low-pass rectangle that the next coarser level must supply, and w and h
      // shrink with it, odd sizes rounding up. At the last level r itself is what the low-pass
      // band must provide.
      r = subbandSupportRect(r, w, h, 0, 0);
      w = (w + 1) / 2;
      h = (h + 1) / 2;
    }
    // A grid table shorter than the levels cannot place this level's blocks.
    const size_t g = (size_t)(levels - p);
    if (g >= m_grids.size()) return CV_OG2_READ;
    const OG2BlockGrid& grid = m_grids[g];
    uint32_t rs, re, cs, ce;
    // No block of this level meets the rectangle. Moving on is fine because r, w and h have
    // already been stepped to the next level.
    if (!findBlockRange(grid.rowEdges.data(), grid.rowCount, grid.colEdges.data(), grid.colCount, need, rs, re, cs,
                        ce))
      continue;
    for (uint32_t row = rs; row <= re; ++row)
      for (uint32_t col = cs; col <= ce; ++col) {
        // Edges are half-open but key rectangles are inclusive: with column edges 0, 64, 128,
        // column 1 spans 64 to 127.
        const RasterBlockKey key = {row,
                                    col,
                                    0,
                                    p,
                                    (int32_t)grid.colEdges[col],
                                    (int32_t)grid.rowEdges[row],
                                    (int32_t)grid.colEdges[col + 1] - 1,
                                    (int32_t)grid.rowEdges[row + 1] - 1};
        CVIOStreamInf* stream = nullptr;
        s = delegate.openTileStream(key, &stream);
        if (s == CV_GEOR_NO_TILE || (s == CV_OK && stream == nullptr)) continue;  // a block never stored
        if (s != CV_OK) return s;
        m_streams.push_back(stream);
        m_openedKeys.push_back(key);
      }
  }
  if (m_streams.empty()) return CV_GEOR_NO_TILE;
  m_blockDb.reset(new (std::nothrow) OG2RasterBlockDBInfo(m_streams.data(), (uint32_t)m_streams.size(), encryption(),
                                                          dither(), m_streamMode == ORVIX_STREAM_KEEP_OPEN,
                                                          m_memoryModel == ORVIX_MEMORY_FULL_CACHED));
  if (!m_blockDb) return CV_OUT_OF_MEMORY;
  if ((s = m_blockDb->load()) != CV_OK) return s;
  // Attached only after a successful load. On any earlier error the reader stays detached, as it
  // was left at the top.
  useDatabase(m_blockDb.get());
  return CV_OK;
}

}  // namespace Corvane
