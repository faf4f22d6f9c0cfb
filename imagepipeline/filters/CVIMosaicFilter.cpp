/*
 * Combines many georeferenced images into one grid and reads them strip by strip. initialize makes
 * each stage once, checks it against the first, records its ground box in the tree and derives the
 * grid, then lets the stage go. decodeStrip looks up the images under a strip, opens their tiles
 * through openTile, lets them write into the shared buffer and closes those that are finished.
 * m_stages, m_tiles and m_countdowns are indexed by image number, and m_open lists the images that
 * hold a stage or tile; these must be changed together. Nothing can be opened or read until
 * initialize has succeeded.
 */
#include "imagepipeline/filters/CVIMosaicFilter.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "imagepipeline/core/CVIMetadataAccessor.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "imagepipeline/filters/CVIEmbeddedImage.h"
#include "imagepipeline/filters/CVIMultiResFilter.h"
#include "imagepipeline/readers/CVIBandBufferSet.h"
#include "imagepipeline/readers/CVIImageStageManager.h"

namespace Corvane {

namespace {

using Rect = CVIRTree::Rectangle;

// Collects the images whose bounds meet the box with area.
struct AreaHits : CVIRTree::SearchBBoxCallback {
  std::vector<int32_t>* out;
  CV_STATUS hit(int32_t payload, const Rect&, const Rect& cut) override {
    // Neighbours that only share an edge are dropped: for a box 0..10 and an image at 10..20 the
    // cut is 10..10, which has no width.
    if (cut.x1 - cut.x0 > 0.0 && cut.y1 - cut.y0 > 0.0) out->push_back(payload);
    return CV_OK;
  }
};

// Holds one reference to a stage made by the manager.
struct StageRef {
  CVIImageStage* stage = nullptr;
  // Runs at the end of each pass of the set-up loop, including early returns and exceptions, so no
  // stage outlives its pass.
  ~StageRef() {
    if (stage) stage->release();
  }
};

}  // namespace

CVIMosaicFilter* CVIMosaicFilter::create() {
  CVIMosaicFilter* m = new (std::nothrow) CVIMosaicFilter();
  if (m != nullptr && m->storeMetadata(nullptr) != CV_OK) {
    m->release();
    return nullptr;
  }
  return m;
}

CVIMosaicFilter::~CVIMosaicFilter() {
  // Tiles go first because they only borrow m_stripBuffers, which is deleted below.
  for (size_t i = 0; i < m_tiles.size(); ++i) releaseTile((int32_t)i);
  delete m_tree;
  delete m_defaultPixel;
  delete m_stripBuffers;
  if (m_manager) m_manager->release();
}

Rect CVIMosaicFilter::sceneBounds(const CVIScene& scene, const CVIGeoCoord& geo) {
  // The geo coordinates name the centre of the first pixel; the box is of
  // the pixels' area, so the corners are taken half a full-resolution pixel
  // further out.
  CVIGeoCoord corner(geo.getX() - 0.5 * (geo.getXResolution() + geo.getXRotation()),
                     geo.getY() - 0.5 * (geo.getYRotation() + geo.getYResolution()), geo.getXResolution(),
                     geo.getYResolution(), geo.getXRotation(), geo.getYRotation(), nullptr);
  const double m = scene.getMagnification();
  // The last column and row are inclusive, so 1 is added to reach the far edge. For a first centre
  // at X 100.5, resolution 1 and no rotation, columns 0..99 at magnification 1 span 100..200.
  const double cols[2] = {(double)scene.getCol(), (double)scene.getLastCol() + 1};
  const double rows[2] = {(double)scene.getRow(), (double)scene.getLastRow() + 1};
  Rect r;
  bool first = true;
  for (double c : cols)
    for (double w : rows) {
      double X, Y;
      corner.pixelToGeo(c, w, m, X, Y);
      // All four corners are compared because a negative resolution or a rotation can put the
      // smallest X or Y at any of them. The first corner seeds the box.
      if (first) {
        r = Rect{X, Y, X, Y};
        first = false;
      } else {
        r.x0 = std::min(r.x0, X);
        r.y0 = std::min(r.y0, Y);
        r.x1 = std::max(r.x1, X);
        r.y1 = std::max(r.y1, Y);
      }
    }
  return r;
}

CV_STATUS CVIMosaicFilter::initialize(CVIImageStageManager* manager, const CVIPixel* background, bool anyScale,
                                      bool finestResolution) {
  // Stays false until the last step, so after a failed set-up openTile and decodeStrip refuse to
  // work on half-built state.
  m_ready = false;
  if (manager == nullptr) return CV_FILTER_INVALID_ARGUMENT;
  // Retained before the old one is released, so passing the manager already held cannot destroy it
  // in between.
  manager->retain();
  if (m_manager) m_manager->release();
  m_manager = manager;
  const int32_t n = manager->getNumberOfImages();
  if (n <= 0) return CV_FILTER_INVALID_ARGUMENT;
  try {
    delete m_tree;
    // Cleared before the allocation: if that throws, the destructor must not delete the old tree
    // again.
    m_tree = nullptr;
    m_tree = new CVIRTree();

    // What the second pass over the images needs, copied because the stages are gone by then.
    struct Info {
      uint32_t width, height;
      double minMag, maxMag;
      double xRes, yRes;
    };
    std::vector<Info> info((size_t)n);
    CVISample minSample, maxSample;
    bool selective = true;
    std::string names;
    double sizeSum = 0.0;
    double rx = 0, ry = 0;  // magnitudes
    bool xPositive = true, yPositive = false;
    std::string wkt;
    bool hasWkt = false;

    for (int32_t i = 0; i < n; ++i) {
      StageRef ref;
      CV_STATUS s = manager->createImageStage(i, ref.stage);
      if (s != CV_OK) return s;
      CVIImageStage* stage = ref.stage;
      if (stage == nullptr) return CV_FILTER_INVALID_ARGUMENT;
      const CVIGeoCoord& geo = stage->getGeoCoord();
      info[i] = Info{stage->getWidth(), stage->getHeight(), stage->getMinMagnification(), stage->getMaxMagnification(),
                     geo.getXResolution(), geo.getYResolution()};
      if (!stage->isSelective()) selective = false;

      CVIMetadataReadAccessor meta(&stage->getMetadata());
      const char* name = nullptr;
      if (meta.getInputName(name) == CV_OK && name != nullptr && *name != '\0') {
        if (!names.empty()) names += ", ";
        names += name;
      }
      double size = 0.0;
      if (meta.getInputFileSize(size) == CV_OK) sizeSum += size;

      const double ax = std::fabs(geo.getXResolution()), ay = std::fabs(geo.getYResolution());
      // Written as negated comparisons so that NaN fails too. The resolutions are divisors further
      // down, so zero and infinity are also refused; the status names X unless X is valid.
      if (!(ax > 0.0) || !(ay > 0.0) || !std::isfinite(ax) || !std::isfinite(ay))
        return ax > 0.0 && std::isfinite(ax) ? CV_MOSAIC_Y_RESOLUTIONS : CV_MOSAIC_X_RESOLUTIONS;
      // The first image is the template: it supplies the metadata, pixel layout, no-data pixel,
      // coordinate system and axis directions, and later images are checked against it.
      if (i == 0) {
        s = setMetadata(&stage->getMetadata());
        if (s == CV_OK) s = setPixelProps(stage->getPixelProps());
        if (s != CV_OK) return s;
        delete m_defaultPixel;
        m_defaultPixel = nullptr;
        storeBackgroundPixel(nullptr);
        m_defaultPixel = makeBackgroundPixel();
        if (m_defaultPixel == nullptr) return CV_OUT_OF_MEMORY;
        if (background != nullptr) {
          s = getPixelProps().checkCompatible(*background);
          if (s != CV_OK) return s;
        }
        // The caller's background wins, then the first image's, then the default pixel.
        const CVIPixel* bg = background ? background : stage->getBackgroundPixel();
        s = storeBackgroundPixel(bg ? bg : m_defaultPixel);
        if (s == CV_OK) s = storeNoDataPixel(stage->getNoDataPixel());
        if (s != CV_OK) return s;
        if (geo.getWKT() != nullptr) {
          wkt = geo.getWKT();
          hasWkt = true;
        }
        rx = ax;
        ry = ay;
        xPositive = geo.getXResolution() > 0.0;
        yPositive = geo.getYResolution() > 0.0;
        // Only band 0 takes part in the dynamic range; the merged result is given to every band
        // below.
        minSample = stage->getMinDynamicRange().getSample(0);
        maxSample = stage->getMaxDynamicRange().getSample(0);
      } else {
        s = getPixelProps().checkCompatible(stage->getPixelProps());
        if (s != CV_OK) return s;
        // The grid has one direction per axis, so an image running the other way cannot be placed
        // by an offset and a scale.
        if ((geo.getXResolution() > 0.0) != xPositive) return CV_MOSAIC_X_RESOLUTIONS;
        if ((geo.getYResolution() > 0.0) != yPositive) return CV_MOSAIC_Y_RESOLUTIONS;
        // With resolutions 2, 1 and 4 the grid gets 1; without this flag it keeps the first
        // image's 2.
        if (finestResolution) {
          rx = std::min(rx, ax);
          ry = std::min(ry, ay);
        }
        minSample.setToLesser(stage->getMinDynamicRange().getSample(0));
        maxSample.setToGreater(stage->getMaxDynamicRange().getSample(0));
      }
      // The payload is the image number, which findImages hands back as the index into the
      // per-image vectors.
      s = m_tree->insert(sceneBounds(CVIScene(0, 0, info[i].width, info[i].height, 1.0), geo), i);
      if (s != CV_OK) return s;
    }

    setSelective(selective);
    CVIMetadataWriteAccessor write(metadataDatabase());
    CV_STATUS s = CV_OK;
    if (!names.empty()) s = write.setInputName(names.c_str());
    if (s == CV_OK && sizeSum != 0.0) s = write.setInputFileSize(sizeSum);
    if (s != CV_OK) return s;

    // The grid: the tree's bounds at the chosen resolution, the first
    // image's signs, no rotation.
    Rect b;
    m_tree->getBounds(b);
    const double sx = xPositive ? rx : -rx, sy = yPositive ? ry : -ry;
    // Pixel (0, 0) lies at the low end of an axis with positive resolution and at the high end
    // otherwise. For bounds X 100..300 and Y 0..200 with resolutions 2 and -2 the corner is (100,
    // 200), the first centre (101, 199) and the size 100 x 100.
    const double ulx = xPositive ? b.x0 : b.x1, uly = yPositive ? b.y0 : b.y1;
    s = setGeoCoord(CVIGeoCoord(ulx + 0.5 * sx, uly + 0.5 * sy, sx, sy, 0, 0, hasWkt ? wkt.c_str() : nullptr));
    if (s != CV_OK) return s;
    // Rounds to the nearest whole pixel, so a quotient of 299.9999 gives 300 columns and not 299.
    const double w = std::floor((b.x1 - b.x0) / rx + 0.5), h = std::floor((b.y1 - b.y0) / ry + 0.5);
    // Tested while still double, since converting NaN or a value beyond 32 bits to uint32_t is
    // undefined.
    if (!(w >= 1.0) || !(h >= 1.0) || w > 4294967295.0 || h > 4294967295.0) return CV_IMG_SCENE_TOO_LARGE;
    setDimensions((uint32_t)w, (uint32_t)h);

    // Both start at 1, so the mosaic's range includes full resolution whatever the images report.
    double minMag = 1.0, maxMag = 1.0;
    for (int32_t i = 0; i < n; ++i) {
      const double xR = std::fabs(info[i].xRes) / rx, yR = std::fabs(info[i].yRes) / ry;
      // Each of the three branches covers one combination of flags; with both flags set, no scale
      // test applies.
      if (finestResolution && !anyScale) {
        if (!isPowerOfTwoMagnification(xR)) return CV_MOSAIC_X_NOT_SCALABLE;
        if (!isPowerOfTwoMagnification(yR)) return CV_MOSAIC_Y_NOT_SCALABLE;
        if (xR != yR) return CV_MOSAIC_X_RESOLUTIONS;
      } else if (anyScale && !finestResolution) {
        const double iw = info[i].width, ih = info[i].height;
        // Unequal X and Y ratios are tolerated while they add up to less than one pixel across the
        // image. At 1000 columns, ratios 2 and 2.001 drift by about 0.5 and pass; 2 and 2.003
        // drift by about 1.5 and fail.
        if (!(std::fabs(iw * xR / yR - iw) < 1.0)) return CV_MOSAIC_X_RESOLUTIONS;
        if (!(std::fabs(ih * yR / xR - ih) < 1.0)) return CV_MOSAIC_Y_RESOLUTIONS;
      } else if (!anyScale && !finestResolution) {
        if (!(std::fabs(xR - 1.0) <= 1e-9)) return CV_MOSAIC_X_RESOLUTIONS;
        if (!(std::fabs(yR - 1.0) <= 1e-9)) return CV_MOSAIC_Y_RESOLUTIONS;
      }
      const double P = std::sqrt(xR * yR);
      minMag = std::min(minMag, info[i].minMag / P);
      maxMag = std::max(maxMag, info[i].maxMag * P);
    }
    setMagnification(minMag, maxMag);

    CVIPixel minPixel(getPixelProps()), maxPixel(getPixelProps());
    for (uint16_t band = 0; band < minPixel.getNumBands(); ++band) {
      minPixel.getSample(band).setValueBytes(minSample.getValueAddr());
      maxPixel.getSample(band).setValueBytes(maxSample.getValueAddr());
    }
    s = storeDynamicRange(minPixel, maxPixel);
    if (s != CV_OK) return s;

    // Tiles left from an earlier set-up must go before the strip buffers they borrow are replaced.
    for (size_t i = 0; i < m_tiles.size(); ++i) releaseTile((int32_t)i);
    m_stages.assign((size_t)n, nullptr);
    m_tiles.assign((size_t)n, nullptr);
    // A countdown above 0 is the number of strips left in a tile's read, 0 means the read has
    // ended, and below 0 means the tile is idle.
    m_countdowns.assign((size_t)n, -1);
    m_open.clear();
    m_searchResults.reserve((size_t)std::min(n, 1024));
    delete m_stripBuffers;
    m_stripBuffers = nullptr;
    m_stripBuffers = new CVIBandBufferSet(getPixelProps());
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  m_ready = true;
  return CV_OK;
}

// Leaves m_open and m_countdowns alone; the caller has to bring them into line.
void CVIMosaicFilter::releaseTile(int32_t i) {
  if (m_tiles[i]) m_tiles[i]->release();
  m_tiles[i] = nullptr;
  if (i < (int32_t)m_stages.size() && m_stages[i]) m_stages[i]->release();
  if (i < (int32_t)m_stages.size()) m_stages[i] = nullptr;
}

CV_STATUS CVIMosaicFilter::openTile(int32_t image, CVIEmbeddedImage*& tile, CVIImageStage*& source) {
  tile = nullptr;
  source = nullptr;
  if (!m_ready || image < 0 || image >= (int32_t)m_tiles.size()) return CV_FILTER_INVALID_ARGUMENT;
  // Taken before the stage is made, so an image enters m_open only once.
  const bool wasOpen = m_stages[image] != nullptr || m_tiles[image] != nullptr;
  if (m_stages[image] == nullptr) {
    CVIImageStage* made = nullptr;
    CV_STATUS s = m_manager->createImageStage(image, made);
    if (s != CV_OK) {
      if (made) made->release();
      return s;
    }
    if (made == nullptr) return CV_FILTER_INVALID_ARGUMENT;
    m_stages[image] = made;
  }
  // Listed before the tile is built: if that fails, the stage is still found in m_open and can be
  // closed by a later strip.
  if (!wasOpen) m_open.push_back(image);
  CVIImageStage* stage = m_stages[image];
  source = stage;
  if (m_tiles[image] != nullptr) {
    tile = m_tiles[image];
    return CV_OK;
  }

  const CVIGeoCoord& mg = getGeoCoord();
  const CVIGeoCoord& sg = stage->getGeoCoord();
  // An image pixel of 4 ground units on a grid of 1 gives a ratio of 4. The signs cancel, as
  // initialize requires them to agree.
  const double xR = sg.getXResolution() / mg.getXResolution(), yR = sg.getYResolution() / mg.getYResolution();
  CVIImageStage* placed = stage;
  CVIMultiResFilter* scaled = nullptr;
  if (!(xR == 1.0 && yR == 1.0 && stage->getMinMagnification() == getMinMagnification() &&
        stage->getMaxMagnification() == getMaxMagnification())) {
    scaled = CVIMultiResFilter::create();
    if (scaled == nullptr) return CV_OUT_OF_MEMORY;
    scaled->setScaleFactors(xR, yR);
    CV_STATUS s = scaled->initialize(stage, 1.0, getMinMagnification(), getMaxMagnification());
    if (s != CV_OK) {
      scaled->release();
      return s;
    }
    placed = scaled;
  }
  CVIEmbeddedImage* e = CVIEmbeddedImage::create();
  if (e == nullptr) {
    if (scaled) scaled->release();
    return CV_OUT_OF_MEMORY;
  }
  CV_STATUS s = e->setStripBuffers(m_stripBuffers);
  // The offset is measured from the placed stage, which may be the rescaled one, not from the raw
  // image. A first centre at X 151 on a grid starting at 101 with resolution 2 lies at column 25.
  const CVIGeoCoord& pg = placed->getGeoCoord();
  const CVIPixel* noData = stage->getNoDataPixel() ? stage->getNoDataPixel() : m_defaultPixel;
  if (s == CV_OK)
    s = e->initialize(placed, getWidth(), getHeight(), (pg.getX() - mg.getX()) / mg.getXResolution(),
                      (pg.getY() - mg.getY()) / mg.getYResolution(), nullptr, noData);
  if (scaled) scaled->release();  // the tile holds it now
  if (s != CV_OK) {
    e->release();
    return s;
  }
  // Must follow initialize, which turns filling on when there is a background. The mosaic fills
  // each strip once itself; a tile doing so would wipe out neighbours already drawn.
  e->setFillBackground(false);
  m_tiles[image] = e;
  m_countdowns[image] = -1;
  tile = e;
  return CV_OK;
}

CV_STATUS CVIMosaicFilter::closeTileIfUnused(int32_t image) {
  if (image < 0 || image >= (int32_t)m_tiles.size()) return CV_FILTER_INVALID_ARGUMENT;
  if (m_countdowns[image] == 0) {
    // The tile stays open after its read ends; unless a new read begins on it, the next strip
    // takes the countdown to -1 and releases it.
    if (m_tiles[image] != nullptr) return m_tiles[image]->readEnd();
  } else if (m_countdowns[image] < 0 && m_closeUnusedTiles) {
    releaseTile(image);
  }
  return CV_OK;
}

CV_STATUS CVIMosaicFilter::findImages(const Rect& box, std::vector<int32_t>& out) const {
  out.clear();
  AreaHits hits;
  hits.out = &out;
  CV_STATUS s = m_tree->search(box, hits);
  // Sorting makes the drawing order independent of the tree's layout, so overlaps are resolved in
  // the same image order in every strip.
  std::sort(out.begin(), out.end());
  return s;
}

CV_STATUS CVIMosaicFilter::decodeStrip(CVISceneBuffer& buffer, const CVIScene& strip) {
  if (!m_ready) return CV_FILTER_INVALID_ARGUMENT;
  CV_STATUS s = findImages(sceneBounds(strip, getGeoCoord()), m_searchResults);
  if (s != CV_OK) return s;
  // Has to precede the tiles, which draw over it.
  s = fillBackground(strip, buffer);
  if (s != CV_OK) return s;
  const double m = strip.getMagnification();
  const CVIStripedScene* read = getReadState();
  for (int32_t i : m_searchResults) {
    CVIEmbeddedImage* tile = nullptr;
    CVIImageStage* source = nullptr;
    s = openTile(i, tile, source);
    if (s != CV_OK) return s;
    // The tile's read is already under way, so it only needs its next strip.
    if (m_countdowns[i] > 0) {
      s = tile->readStrip(buffer, strip);
      if (s != CV_OK) return s;
      continue;
    }
    // The tile must cut its scene into strips of the mosaic's height, or its strips and the
    // countdown would not keep step with the mosaic's. It is set before readBegin.
    s = tile->setStripHeight(getStripHeight());
    if (s != CV_OK) return s;
    tile->setMergeMethod(m_mergeMethod);
    CVIScene part;
    // Uses the scene of the whole read, not the strip, because the tile's read has to cover all
    // its remaining rows.
    if (read == nullptr || !tile->mapSceneToSource(read->getScene(), part)) continue;
    // The first canvas row below the tile's part of the read.
    const int64_t below = (int64_t)tile->yAt(m) + part.getLastRow() + 1;
    const int64_t r = strip.getRow();
    if (r >= below) continue;
    // The tile's read starts at the current strip and stops at the tile's last row. With strips of
    // 64 rows and a tile on rows 100..299, it begins at row 64 with 236 rows, which is 4 strips;
    // the countdown reaches 0 after the strip at row 256.
    const CVIScene tileScene(strip.getCol(), (double)r, strip.getNumCols(), (double)(below - r), m);
    if (tileScene.getNumRows() <= 0) continue;
    s = tile->readBegin(tileScene);
    if (s != CV_OK) return s;
    m_countdowns[i] = tile->getNumStrips();
    s = tile->readStrip(buffer, strip);
    if (s != CV_OK) return s;
  }
  // Only images with a stage or a tile have anything to count down or
  // close; the others stay as they are.
  for (size_t k = 0; k < m_open.size();) {
    const int32_t i = m_open[k];
    // Also counts the strip just read. A tile opened above but skipped without a read drops below
    // -1 and is released straight away when closing is on.
    --m_countdowns[i];
    s = closeTileIfUnused(i);
    if (s != CV_OK) return s;
    if (m_stages[i] == nullptr && m_tiles[i] == nullptr) {
      m_countdowns[i] = -1;
      // k is not advanced, since the next entry moves into this place.
      m_open.erase(m_open.begin() + (std::ptrdiff_t)k);
    } else {
      ++k;
    }
  }
  return CV_OK;
}

CV_STATUS CVIMosaicFilter::decodeEnd() {
  CV_STATUS first = CV_OK;
  // Ends reads that were stopped before their last strip. Every tile is tried even after a
  // failure, and the first failure is returned.
  for (int32_t i : m_open) {
    if (m_countdowns[i] > 0 && m_tiles[i] != nullptr) {
      CV_STATUS s = m_tiles[i]->readEnd();
      if (first == CV_OK) first = s;
      // The tile stays open; the next read either begins on it afresh or releases it at its first
      // strip when closing is on.
      m_countdowns[i] = 0;
    }
  }
  return first;
}

int64_t CVIMosaicFilter::getReadCost(const CVIScene& scene) const {
  // The size of the scene's pixels in units of 1024 bytes, used as the upper limit: 3 bytes over
  // 1024 x 1024 pixels give 3072.
  const int64_t own = (int64_t)getPixelProps().getNumBytes() * (int64_t)scene.getNumCols() *
                      (int64_t)scene.getNumRows() / 1024;
  if (!m_ready) return own;
  // Opening tiles to ask them changes no visible state: they are closed
  // again when unused.
  CVIMosaicFilter* self = const_cast<CVIMosaicFilter*>(this);
  // A local list, so that a query cannot disturb m_searchResults while decodeStrip is going
  // through it.
  std::vector<int32_t> hits;
  if (findImages(sceneBounds(scene, getGeoCoord()), hits) != CV_OK) return own;
  int64_t sum = 0;
  for (int32_t i : hits) {
    CVIEmbeddedImage* tile = nullptr;
    CVIImageStage* source = nullptr;
    // An image that fails to open is left out of the sum and does not fail the query.
    if (self->openTile(i, tile, source) != CV_OK) continue;
    sum += tile->getReadCost(scene);
    // Tiles in a read or just finished keep their state. The entry in m_open is removed by hand
    // because releaseTile does not touch it.
    if (m_countdowns[i] < 0 && m_closeUnusedTiles) {
      self->releaseTile(i);
      auto it = std::find(self->m_open.begin(), self->m_open.end(), i);
      if (it != self->m_open.end()) self->m_open.erase(it);
    }
    // The result is capped at own, so opening more tiles could not change it.
    if (sum >= own) break;
  }
  return std::min(own, sum);
}

}  // namespace Corvane
