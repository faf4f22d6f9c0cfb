// The decode path of the persistent pixel cache: which requests it serves,
// the tiles a scene touches, which come from files, how the missing ones
// are grouped into a few rectangular decodes (cuts) of the contained
// content, and the writing back of what those decodes cover.
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "foundation/com/CVvNavigator.h"
#include "transformer/CVvBufferUtils.h"
#include "transformer/CVvPersistantPixelCache.h"
#include "transformer/CVvPixelCacheTiles.h"

namespace Corvane {

namespace {

// Names the source in the checked-result log calls of decodeAllTiles.
constexpr const char* kSource = "cvv_persistantPixelCache";
constexpr int64_t kMaxTilesPerDecode = 1 << 20;

// Unclipped cuts have whole-number edges, so their areas are exact in a double up to 2^53. The
// equality test that merges cuts in decodeAllTiles relies on that.
double areaOf(const CVvSceneRecord& s) { return s.width * s.height; }

// Both scenes must be at one magnification: their coordinates are mixed and the box takes p's.
CVvSceneRecord boundingScene(const CVvSceneRecord& p, const CVvSceneRecord& q) {
  const double x0 = std::min(p.x, q.x), y0 = std::min(p.y, q.y);
  const double x1 = std::max(p.x + p.width, q.x + q.width), y1 = std::max(p.y + p.height, q.y + q.height);
  return {x0, y0, x1 - x0, y1 - y0, p.mag};
}

// The part of s inside clip (s itself when they do not meet).
CVvSceneRecord clippedScene(const CVvSceneRecord& s, const CVvSceneRecord& clip) {
  CVvSceneRecord inside;
  // Falling back to s keeps a cut that misses the request at its full area, so clipping it changes
  // no total.
  return intersectScenes(s, clip, inside) ? inside : s;
}

bool isIntegerType(int32_t dataType) { return dataType >= 0 && dataType <= 3; }

// A grid cell of one decode: a tile that was not found has its scene and
// file, a cached one a zero scene.
struct MissCell {
  // A width of 0 is what marks the cell as cached when the runs are built.
  CVvSceneRecord scene;
  CVFileSpec path;
  bool miss;
};

// A cached tile set aside until the cuts are counted, because its file is not read when the whole
// scene is decoded at once.
struct HitTile {
  CVvSceneRecord scene;
  CVFileSpec path;
};

}  // namespace

// A test that rules out the cache hands the record to the base's Decode with the caller's quality
// and reserved. A request that passes them all goes to decodeAllTiles, whose decodes run at
// CVV_BEST_QUALITY whatever was asked, so the pixels in a tile file do not depend on the quality
// of the request that caused it.
HRESULT CVvPersistantPixelCache::Decode(CVvDecodeBufConfig* destBuf, int32_t quality, CVvDecodeProgress* reserved) {
  if (destBuf == nullptr) return E_INVALIDARG;
  // Quality 0 only agrees the record's layout with the content: no pixels.
  if (quality == 0) return CVvGeoContentBase::Decode(destBuf, quality, reserved);
  try {
    // This must come before validate, which needs m_native. While the content cannot report its
    // state the request goes around the cache, and the next decode tries again.
    if (!m_haveContentState && !takeContentState()) return CVvGeoContentBase::Decode(destBuf, quality, reserved);
    CVvRasterProps props = {};
    props.size = sizeof(CVvRasterProps);
    HRESULT hr = GetRasterProps(&props);
    if (FAILED(hr)) return hr;
    hr = validate(destBuf, m_native, props);
    if (FAILED(hr)) return hr;

    // A copy by value, so a root or tile size set by another thread meanwhile cannot change the
    // grid or folder between the steps of this method.
    const Settings s = settings();
    const CVLogger log = logger();
    if (s.root.empty() || destBuf->mag > s.maxMag) return CVvGeoContentBase::Decode(destBuf, quality, reserved);
    if (!isIntegerType(destBuf->layout.dataType)) {
      log.log(CV_LOG_DEBUG, "CVvPersistantPixelCache::Decode - data type %d is not cached",
              (int)destBuf->layout.dataType);
      return CVvGeoContentBase::Decode(destBuf, quality, reserved);
    }
    if (s.tileWidth < 1 || s.tileHeight < 1) {
      log.log(CV_LOG_DEBUG, "CVvPersistantPixelCache::Decode - tile size %d x %d, avoiding cache", (int)s.tileWidth,
              (int)s.tileHeight);
      return CVvGeoContentBase::Decode(destBuf, quality, reserved);
    }
    const std::string dir = contentDirectory(s.root, props);
    if (dir.empty()) {
      log.log(CV_LOG_DEBUG, "CVvPersistantPixelCache::Decode - the content has no name, avoiding cache");
      return CVvGeoContentBase::Decode(destBuf, quality, reserved);
    }

    // The image's size at the magnification.
    uint32_t dimW = 0, dimH = 0;
    if (m_dims == nullptr || FAILED(m_dims->GetDimsAtMag(destBuf->mag, &dimW, &dimH)) || dimW == 0 || dimH == 0) {
      CVvNavigator navigator;
      navigator.init(props);
      navigator.setMag(destBuf->mag, CVV_SPACE_NORMALIZED, 0.5);
      double w = 0.0, h = 0.0;
      navigator.getSize(w, h, CVV_SPACE_MAG);
      // Rounding up counts a partly covered last pixel: a width of 500.5 gives 501.
      w = std::ceil(w);
      h = std::ceil(h);
      // The range is tested before the cast because converting a double that does not fit is
      // undefined. A size out of range becomes 0, which sends the request to the base just below.
      dimW = w > 0.0 && w < 4294967295.0 ? (uint32_t)w : 0;
      dimH = h > 0.0 && h < 4294967295.0 ? (uint32_t)h : 0;
    }
    if (dimW == 0 || dimH == 0 || dimW > (uint32_t)std::numeric_limits<int>::max() ||
        dimH > (uint32_t)std::numeric_limits<int>::max())
      return CVvGeoContentBase::Decode(destBuf, quality, reserved);
    const int W = (int)dimW, H = (int)dimH;

    if (s.minTileRatio > 0.0) {
      // The ratio uses the tile size as set, before it is cut to the image. With 512 tiles and a
      // threshold of 0.25, an image 4096 wide gives 0.125 and is not cached, while at half that
      // magnification 2048 gives 0.25 and passes.
      const double rx = (double)s.tileWidth / W, ry = (double)s.tileHeight / H;
      if (rx < s.minTileRatio || ry < s.minTileRatio) {
        log.log(CV_LOG_DEBUG,
                "CVvPersistantPixelCache::Decode - tile ratio (%f,%f) below threshold (%f), avoiding cache", rx, ry,
                s.minTileRatio);
        return CVvGeoContentBase::Decode(destBuf, quality, reserved);
      }
    }
    // An image smaller than a tile becomes a grid with a single column or row of its own size: 200
    // pixels wide with 512 tiles gives tw = 200.
    const int tw = std::min(s.tileWidth, W), th = std::min(s.tileHeight, H);

    int firstRow, lastRow, firstCol, lastCol;
    const bool outside =
        computeTileRange(tw, th, destBuf->getScene(), false, W, H, firstRow, lastRow, firstCol, lastCol);
    // Tiles so small that a scene holds millions of them cost more to find
    // than to decode.
    const int64_t touched = lastRow < firstRow ? 0 : (int64_t)(lastRow - firstRow + 1) * (lastCol - firstCol + 1);
    // The cap also keeps the int product rows * cols in decodeAllTiles from overflowing and bounds
    // the cell vector allocated there.
    if (touched > kMaxTilesPerDecode) {
      log.log(CV_LOG_DEBUG, "CVvPersistantPixelCache::Decode - %lld tiles of %d x %d, avoiding cache",
              (long long)touched, tw, th);
      return CVvGeoContentBase::Decode(destBuf, quality, reserved);
    }
    if (outside) {
      // The background goes in first, so that the tiles copied later overwrite it wherever the
      // scene meets the image. A scene wholly outside the image is finished with the background
      // alone.
      hr = fillBackground(*destBuf);
      if (FAILED(hr)) return hr;
      if (lastRow < firstRow || lastCol < firstCol) return S_OK;
    }
    return decodeAllTiles(dir, destBuf, firstRow, lastRow, firstCol, lastCol, tw, th, W, H);
  } catch (const CVUtilException& e) {
    // Both handlers turn an exception into a result, since a COM caller can only be given an
    // HRESULT.
    return e.getStatus() == CV_OUT_OF_MEMORY ? E_OUTOFMEMORY : statusToHResult(e.getStatus());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// Plans before it decodes: the first steps only look up files and arrange the missing tiles into
// rectangles, and pixels move once the number of cuts is known. The range must not be empty, and
// tw, th, W and H must be those it was computed with. A failed decode returns at once, leaving in
// destBuf what was copied so far.
HRESULT CVvPersistantPixelCache::decodeAllTiles(const std::string& dir, CVvDecodeBufConfig* destBuf, int firstRow,
                                                int lastRow, int firstCol, int lastCol, int tw, int th, int W, int H) {
  const CVLogger log = logger();
  const double mag = destBuf->mag;
  const int rows = lastRow - firstRow + 1, cols = lastCol - firstCol + 1;
  const int totalTiles = rows * cols;

  // 1. Which tiles are cached.
  std::vector<MissCell> cells((size_t)totalTiles);
  std::vector<HitTile> hits;
  double missArea = 0.0;
  for (int r = firstRow; r <= lastRow; ++r)
    for (int c = firstCol; c <= lastCol; ++c) {
      CVvSceneRecord scene = {(double)c * tw, (double)r * th, (double)tw, (double)th, mag};
      // Tiles at the right and bottom edges are cut to the image. With W = 1000 and tw = 512,
      // column 1 starts at 512 and would end at 1023, so its width becomes 488.
      if (scene.x + tw - 1 > W - 1) scene.width = W - scene.x;
      if (scene.y + th - 1 > H - 1) scene.height = H - scene.y;
      CVvDecodeBufConfig tile;
      // The record gets no buffer here; it only supplies the layout and size that the path and the
      // cache test need.
      makeTileRecord(tile, scene, destBuf->layout);
      CVFileSpec path = getTilePath(dir, tile, r, c, tw, th);
      MissCell& cell = cells[(size_t)(r - firstRow) * cols + (c - firstCol)];
      if (isTileCached(path, tile)) {
        log.log(CV_LOG_DEBUG, "CVvPersistantPixelCache: cache hit");
        cell.scene = {0.0, 0.0, 0.0, 0.0, 0.0};
        cell.miss = false;
        hits.push_back({scene, std::move(path)});
      } else {
        cell.scene = scene;
        cell.path = std::move(path);
        cell.miss = true;
        missArea += areaOf(scene);
      }
    }

  // 2. Runs of missing tiles along each row.
  std::vector<CVvSceneRecord> cuts;
  for (int r = 0; r < rows; ++r) {
    bool open = false;
    CVvSceneRecord run = {};
    for (int c = 0; c < cols; ++c) {
      const MissCell& cell = cells[(size_t)r * cols + c];
      if (cell.scene.width == 0.0) {
        if (open) cuts.push_back(run);
        open = false;
      } else if (!open) {
        run = cell.scene;
        open = true;
      } else if (cell.scene.y == run.y && cell.scene.height == run.height) {
        run.width += cell.scene.width;
      } else {
        cuts.push_back(run);
        run = cell.scene;
      }
    }
    if (open) cuts.push_back(run);
  }

  // 3. Cuts that touch along a whole edge become one.
  for (bool merged = true; merged;) {
    merged = false;
    for (size_t p = 0; p < cuts.size(); ++p)
      for (size_t q = p + 1; q < cuts.size();) {
        const CVvSceneRecord box = boundingScene(cuts[p], cuts[q]);
        // The areas add up exactly only when the two cuts fill their box. Two 512 x 512 tiles one
        // above the other give 524288 on both sides and merge; two that touch at a corner have a
        // box of 1048576 and stay apart.
        if (areaOf(box) == areaOf(cuts[p]) + areaOf(cuts[q])) {
          cuts[p] = box;
          // The erase moves the next cut to index q, so q is not advanced. A grown cut may now fit
          // one that was passed over, hence another pass after any merge.
          cuts.erase(cuts.begin() + (std::ptrdiff_t)q);
          merged = true;
        } else {
          ++q;
        }
      }
  }

  // 4. Cuts clipped to the request until enough of what is decoded is asked for.
  const double minUtility = GetMinUtility();
  if (!cuts.empty() && minUtility > 0.0 && missArea > 0.0) {
    const CVvSceneRecord wanted = destBuf->getScene();
    double ratio = areaOf(wanted) / missArea;
    // For example, a 256 x 256 request inside one missing 512 x 512 tile has a ratio of 0.25. With
    // a minimum of 0.5 the cut shrinks to the request and the ratio becomes 1. Later cuts stay
    // whole once the minimum is reached, so their tiles can still be written.
    for (size_t i = 0; i < cuts.size() && ratio < minUtility; ++i) {
      const CVvSceneRecord clipped = clippedScene(cuts[i], wanted);
      missArea -= areaOf(cuts[i]) - areaOf(clipped);
      cuts[i] = clipped;
      if (!(missArea > 0.0)) break;
      ratio = areaOf(wanted) / missArea;
    }
  }
  const int n = (int)cuts.size();
  int cacheReads = 0, cacheWrites = 0;

  // 6. Too many pieces: one decode of the whole scene.
  if (n > GetMaxCuts()) {
    cuts.clear();
    // The qualified call reaches the contained content; calling Decode on this object would enter
    // the cache path again.
    const HRESULT hr = logCheckedResult(log, CVvGeoContentBase::Decode(destBuf, CVV_BEST_QUALITY, nullptr),
                                        "CVvContentBase::Decode( destBuf, CVV_BEST_QUALITY, NULL )", kSource, __LINE__);
    if (FAILED(hr)) return hr;
    // Only tiles the scene covers whole can be written: one spanning x = 100 to 1199 touches
    // columns 0 to 2 of a 512 grid but fills only column 1.
    cacheWrites = splitAndCache(dir, *destBuf, tw, th, W, H);
    log.info("CVvPersistantPixelCache::decodeAllTiles: totalTiles: %d, numCuts: %d/%d, cacheReads: %d cacheWrites: %d",
             totalTiles, 0, n, cacheReads, cacheWrites);
    return S_OK;
  }

  // 7. The cached tiles; one that cannot be read is decoded again.
  for (const HitTile& hit : hits) {
    CVvDecodeBufConfig tile;
    makeTileRecord(tile, hit.scene, destBuf->layout);
    if (tile.alloc(log.writer()) == 0) return E_OUTOFMEMORY;
    if (FAILED(readTileFile(hit.path, tile))) {
      log.info("cached tile %s will be recovered", hit.path.getPath());
      // Added after the limit on cuts was checked, so an unreadable tile is decoded on its own
      // even when that exceeds the limit.
      cuts.push_back(hit.scene);
      continue;
    }
    if (SUCCEEDED(tileToDest(*destBuf, tile))) ++cacheReads;
  }

  // 8. The cuts, each decoded once and written back as the tiles it covers.
  for (const CVvSceneRecord& cut : cuts) {
    CVvDecodeBufConfig tileBuf;
    makeTileRecord(tileBuf, cut, destBuf->layout);
    if (tileBuf.alloc(log.writer()) == 0) return E_OUTOFMEMORY;
    HRESULT hr =
        logCheckedResult(log, CVvGeoContentBase::Decode(&tileBuf, CVV_BEST_QUALITY, nullptr),
                         "CVvContentBase::Decode( tileBuf.getBufPtr(), CVV_BEST_QUALITY, NULL )", kSource, __LINE__);
    if (FAILED(hr)) return hr;
    hr = logCheckedResult(log, tileToDest(*destBuf, tileBuf), "tileToDest( *destBuf, tileBuf.getBuf() )", kSource,
                          __LINE__);
    if (FAILED(hr)) return hr;
    // The result is only counted: a tile that could not be written does not fail the decode, as
    // its pixels are already in destBuf.
    cacheWrites += splitAndCache(dir, tileBuf, tw, th, W, H);
  }

  log.info("CVvPersistantPixelCache::decodeAllTiles: totalTiles: %d, numCuts: %d/%d, cacheReads: %d cacheWrites: %d",
           totalTiles, (int)cuts.size(), n, cacheReads, cacheWrites);
  return S_OK;
}

}  // namespace Corvane
