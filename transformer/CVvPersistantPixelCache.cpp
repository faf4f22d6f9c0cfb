/*
 * Keeps decoded pixels on disk as raw tile files on a fixed grid and copies them back into decode
 * buffers. PushContainedImp records the content's layout and background pixel. A tile's file is
 * named by contentDirectory and getTilePath, tested by isTileCached, loaded by readTileFile and
 * copied to the destination by tileToDest. In the other direction splitAndCache cuts a decoded
 * buffer into whole tiles and hands them to writeTileFile. Naming, size test and writer rely on
 * the one stored layout that makeTileRecord defines, and the file operations run under the
 * tile-file lock.
 */
#include "transformer/CVvPersistantPixelCache.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/com/CVComPtrUtil.h"
#include "foundation/io/CVIOStream.h"
#include "foundation/support/CVUrlRedact.h"
#include "transformer/CVvBufferUtils.h"
#include "transformer/CVvPixelCacheTiles.h"
#include "transformer/CVvXformClasses.h"

namespace Corvane {

namespace {

constexpr const char* kSource = "cvv_persistantPixelCache";

// 64-bit FNV-1a: a stable name for a text, the same in every process.
uint64_t fnv1a64(const std::string& text) {
  // The hash names the content folders, so a change to either constant would leave the tiles
  // already on disk unreachable.
  uint64_t h = 0xcbf29ce484222325ull;
  // Taken as unsigned, because a sign-extended byte above 0x7F would change the hash between
  // platforms.
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// The sample count a colour space implies; 0 when the content says it.
int32_t impliedSamples(int32_t colorSpace) {
  switch (colorSpace) {
    case 0:   // RGB
    case 10:  // YIQ
      return 3;
    case 2:   // CMYK
    case 4:   // RGBK
    case 11:  // YIQK
      return 4;
    case 3:  // gray
      return 1;
    default:
      // Zero equals no real sample count, so getTilePath then writes the count into the file name.
      return 0;
  }
}

CVFileSpec specOf(const std::string& path) {
  CVFileSpec spec;
  spec.setParts(path.c_str());
  return spec;
}

std::string sceneText(const CVvSceneRecord& s) {
  char text[160];
  std::snprintf(text, sizeof text, "(%g, %g, %g x %g at %g)", s.x, s.y, s.width, s.height, s.mag);
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tile records
// ---------------------------------------------------------------------------

void makeTileRecord(CVvDecodeBufConfig& tile, const CVvSceneRecord& scene, const CVvPixelLayout& layout) {
  // The calls build on each other: the given layout is taken over first, then its sample map,
  // order and row alignment are replaced. Alignment 1 asks for rows without padding, which keeps a
  // file's size a plain function of the tile's shape.
  tile.initFromLayout(scene, layout);
  tile.setSampleMap(nullptr);
  tile.setOrder(engineOrderCode(CVvOrder::Pixel));
  tile.setAlignment(1);
}

// Both scenes must be in the same pixel coordinates; b's magnification is ignored and the result
// carries a's. Spans of 256 starting at 0 and 200 give 200 with width 56. Scenes that merely touch
// do not overlap, and the negated tests also turn away an edge that came out as NaN.
bool intersectScenes(const CVvSceneRecord& a, const CVvSceneRecord& b, CVvSceneRecord& out) {
  const double x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const double x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
  if (!(x1 > x0) || !(y1 > y0)) return false;
  out = {x0, y0, x1 - x0, y1 - y0, a.mag};
  return true;
}

// The window owns no pixels: it points into the record's memory and must not outlive it. The scene
// has to lie inside the record. With 300-byte rows and three 8-bit samples per pixel, a window 10
// pixels right and 2 rows down starts at 2 x 300 + 10 x 3 = 630 bytes.
bool windowOf(const CVvDecodeBufConfig& record, const CVvSceneRecord& scene, CVvDecodeBufConfig& window) {
  if (record.buffer == nullptr) return false;
  // The whole record is copied first so that the window keeps its row length, stride and sample
  // map; the scene and the address are then replaced.
  window = record;
  window.x = scene.x;
  window.y = scene.y;
  window.width = scene.width;
  window.height = scene.height;
  window.mag = scene.mag;
  // The pixel's address, not band 0's sample: the window keeps the record's
  // sample map, which adds each band's offset itself.
  window.buffer =
      record.buffer + truncatedPixels(scene.y - record.y) * (int64_t)record.layout.rowBytes +
      truncatedPixels(scene.x - record.x) * (int64_t)record.layout.stride * getSampleSize(record.layout.dataType);
  return true;
}

// Sample offsets are in bytes: three 16-bit bands must sit at 0, 2 and 4, and a reversed 4, 2, 0
// fails. Row padding is not looked at, because the writer copes with it by writing row by row.
bool isTileLayout(const CVvDecodeBufConfig& record) {
  const CVvPixelLayout& l = record.layout;
  if (l.order != engineOrderCode(CVvOrder::Pixel)) return false;
  const int32_t s = getSampleSize(l.dataType);
  for (int i = 0; i < l.sampleCount(); ++i)
    if (l.sampleMap[i] != i * s) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Object
// ---------------------------------------------------------------------------

CVvPersistantPixelCache::CVvPersistantPixelCache() {}

// The reference was obtained by QueryInterface in PushContainedImp and belongs to this object.
CVvPersistantPixelCache::~CVvPersistantPixelCache() {
  if (m_dims) m_dims->Release();
  m_dims = nullptr;
}

HRESULT CVvPersistantPixelCache::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  // Both ids get the same pointer, so the second interface has to begin with the methods of the
  // first.
  if (IsEqualIID(iid, IID_ICVPersistantPixelCache) || IsEqualIID(iid, IID_ICVPersistantPixelCache2))
    return answer(static_cast<ICVPersistantPixelCache2*>(this), out);
  return CVvGeoContentBase::queryOwnInterface(iid, out);
}

HRESULT CVvPersistantPixelCache::GetRasterProps(CVvRasterProps* props) {
  const HRESULT hr = CVvGeoContentBase::GetRasterProps(props);
  if (SUCCEEDED(hr) && props != nullptr) {
    props->caps |= 0x10;
    // Tiles are cut at octave magnifications only.
    if (props->caps & CVV_CAP_ANY_MAG) props->caps = (props->caps & ~(uint32_t)CVV_CAP_ANY_MAG) | CVV_CAP_OCTAVE_MAG;
  }
  return hr;
}

HRESULT CVvPersistantPixelCache::PushContainedImp(ICVContentImp* imp) {
  const HRESULT hr = CVvGeoContentBase::PushContainedImp(imp);
  // What was learned from the previous content is dropped before the result is looked at, so a
  // failed push does not leave its dimensions interface behind.
  if (m_dims) m_dims->Release();
  m_dims = nullptr;
  m_haveContentState = false;
  if (FAILED(hr)) return hr;
  void* dims = nullptr;
  if (SUCCEEDED(imp->QueryInterface(IID_ICVDimsAtMag, &dims)) && dims != nullptr)
    m_dims = static_cast<ICVDimsAtMag*>(dims);
  // A content may be pushed before it can describe itself, so this does not fail the push;
  // m_haveContentState stays false to show that layout and background are not known yet.
  if (!takeContentState())
    logger().log(CV_LOG_DEBUG, "CVvPersistantPixelCache::PushContainedImp: the content reports no properties yet");
  return S_OK;
}

bool CVvPersistantPixelCache::takeContentState() {
  CVvRasterProps props = {};
  props.size = sizeof(CVvRasterProps);
  if (FAILED(GetRasterProps(&props)) || props.width == 0 || props.height == 0 || props.samples <= 0) return false;
  CVvDecodeBufConfig whole;
  // A record of the full image that is never allocated; it serves to derive the content's native
  // layout.
  whole.init({0.0, 0.0, (double)props.width, (double)props.height, 1.0}, props, false);
  m_native = whole.layout;
  m_background.init({0.0, 0.0, 1.0, 1.0, 1.0}, props, false);
  // The pixel needs its memory before GetBackgroundPixel below is handed the record to fill.
  if (m_background.alloc(logger().writer()) == 0) return false;
  CVComRef<ICVBackgroundColor> background;
  if (SUCCEEDED(FindInterface(IID_ICVBackgroundColor, background.outVoid())) && background) {
    int32_t present = 0;
    background->GetBackgroundPixel(&present, &m_background);
  }
  // Set last, so that none of the early returns can mark a half-taken state as complete.
  m_haveContentState = true;
  return true;
}

HRESULT CVvPersistantPixelCache::fillBackground(CVvDecodeBufConfig& dest) {
  const CVvPixelLayout& d = dest.layout;
  const CVvPixelLayout& b = m_background.layout;
  // Declared outside the branch because pixel may point to it until fillWithPixel has run.
  CVvDecodeBufConfig own;
  const CVvDecodeBufConfig* pixel = &m_background;
  // The stored pixel is in the content's layout; a request in another
  // colour space or type gets the background in its own.
  if (m_background.buffer == nullptr || d.samples != b.samples || d.dataType != b.dataType ||
      d.colorSpace != b.colorSpace) {
    own.initFromLayout({0.0, 0.0, 1.0, 1.0, 1.0}, d);
    if (own.alloc(logger().writer()) == 0) return E_OUTOFMEMORY;
    CVComRef<ICVBackgroundColor> background;
    if (SUCCEEDED(FindInterface(IID_ICVBackgroundColor, background.outVoid())) && background) {
      int32_t present = 0;
      background->GetBackgroundPixel(&present, &own);
    }
    pixel = &own;
  }
  return bufferStatusToHResult(fillWithPixel(dest, *pixel));
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

HRESULT CVvPersistantPixelCache::SetCacheRoot(const char* path) {
  // Stores the root with exactly one trailing slash, which contentDirectory relies on when it
  // appends the folder name. "/tiles///" becomes "/tiles/", "/" stays "/", and null or "" leaves
  // no root.
  std::string root;
  if (path != nullptr) {
    try {
      root = path;
      while (!root.empty() && (root.back() == '/' || root.back() == '\\')) root.pop_back();
      // "" would name the file system's root; only an explicit "/" does.
      if (!root.empty() || *path != '\0') root += '/';
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  // The text is built before the lock is taken, so the lock covers just the swap and a failed
  // allocation leaves the old root in place.
  std::lock_guard<std::mutex> hold(m_settingsLock);
  m_root.swap(root);
  return S_OK;
}

// The pointer reaches into m_root and lasts until the next SetCacheRoot; code that needs the root
// for longer should use the copy that settings() returns.
const char* CVvPersistantPixelCache::GetCacheRoot() {
  std::lock_guard<std::mutex> hold(m_settingsLock);
  return m_root.empty() ? nullptr : m_root.c_str();
}

// Values are stored as given. A side below 1 makes computeTileRange return an empty range, so
// splitAndCache then writes nothing.
HRESULT CVvPersistantPixelCache::SetTileSize(int32_t width, int32_t height) {
  m_tileWidth = width;
  m_tileHeight = height;
  return S_OK;
}

HRESULT CVvPersistantPixelCache::GetTileSize(int32_t* width, int32_t* height) {
  if (width) *width = m_tileWidth;
  if (height) *height = m_tileHeight;
  return S_OK;
}

HRESULT CVvPersistantPixelCache::SetMinTileRatio(double ratio) {
  m_minTileRatio = ratio;
  return S_OK;
}

// Zero or less switches the minimum off in checkTileUtility.
HRESULT CVvPersistantPixelCache::SetMinUtility(double utility) {
  m_minUtility = utility;
  return S_OK;
}

HRESULT CVvPersistantPixelCache::SetMaxCuts(int32_t cuts) {
  m_maxCuts = cuts;
  return S_OK;
}

HRESULT CVvPersistantPixelCache::SetMaxMagnification(double mag) {
  m_maxMag = mag;
  return S_OK;
}

// The result is a copy, so its holder keeps the same root and grid when a setter runs later.
CVvPersistantPixelCache::Settings CVvPersistantPixelCache::settings() {
  Settings s;
  {
    std::lock_guard<std::mutex> hold(m_settingsLock);
    s.root = m_root;
  }
  s.tileWidth = m_tileWidth;
  s.tileHeight = m_tileHeight;
  s.minTileRatio = m_minTileRatio;
  s.minUtility = m_minUtility;
  s.maxCuts = m_maxCuts;
  s.maxMag = m_maxMag;
  return s;
}

// ---------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------

std::string CVvPersistantPixelCache::contentDirectory(const std::string& root, const CVvRasterProps& props) {
  // An empty answer means that the content cannot be named: no data source, no information
  // interface or no name. It must not be used as a folder, since a path built on it would have
  // lost the root.
  CVComRef<ICVDataSourceBase> source;
  if (FAILED(GetDataSource(source.out())) || !source) return std::string();
  CVComRef<ICVDataSourceInfo> info;
  if (FAILED(source->QueryInterface(IID_ICVDataSourceInfo, info.outVoid())) || !info) return std::string();
  const char* name = info->GetName();
  if (name == nullptr || *name == '\0') return std::string();
  // The name without its password (so none is kept, not even hashed), and
  // what the content says of its pixels, so that a source that now holds
  // another image of another size does not meet the old tiles.
  char shape[96];
  // The leading line break keeps the name's last digits apart from the width: without it "a1" at
  // width 20 and "a" at width 120 would start with the same text.
  std::snprintf(shape, sizeof shape, "\n%u %u %d %d %d", props.width, props.height, (int)props.colorSpace,
                (int)props.samples, (int)props.bitsPerSample);
  char hex[17];
  // Sixteen digits and the terminator fill the array; zero padding gives folder names of one
  // length.
  std::snprintf(hex, sizeof hex, "%016" PRIx64, fnv1a64(redactUrlPassword(name) + shape));
  return root + hex + "/";
}

CVFileSpec CVvPersistantPixelCache::getTilePath(const std::string& dir, const CVvDecodeBufConfig& tile, int row,
                                                int column, int tw, int th) const {
  // The name describes the bytes as the writer stores them.
  CVvDecodeBufConfig stored;
  // One pixel is enough here, since just the layout is read from this record; width and height
  // come from the tile.
  makeTileRecord(stored, {0.0, 0.0, 1.0, 1.0, tile.mag}, tile.layout);
  const CVvPixelLayout& l = stored.layout;
  const int w = (int)truncatedPixels(tile.width), h = (int)truncatedPixels(tile.height);
  char layout[96] = "bip";
  size_t used = 3;
  if (impliedSamples(l.colorSpace) != l.samples)
    used += (size_t)std::snprintf(layout + used, sizeof layout - used, ".spp%d", (int)l.samples);
  // snprintf returns the length it wanted to write, so used can pass the array's end; the test
  // keeps the unsigned subtraction from wrapping.
  if (l.stride != l.samples && used < sizeof layout)
    used += (size_t)std::snprintf(layout + used, sizeof layout - used, ".stride%d", (int)l.stride);
  if ((w != tw || h != th) && used < sizeof layout)
    std::snprintf(layout + used, sizeof layout - used, ".grid%dx%d", tw, th);
  char level[64], name[256];
  // One folder per magnification, then one per row: 0.5 gives "1.000000" and 0.25 gives
  // "2.000000". At magnification 1 the negated zero prints as "-0.000000". Existing tiles are
  // found by this exact text.
  std::snprintf(level, sizeof level, "%f/%d/", -(std::log(tile.mag) / std::log(2.0)), row);
  // An edge tile 40 wide and 256 high on a 256 grid also carries ".grid256x256". A full tile's own
  // size already tells its grid, but a cut one could otherwise share a name with a tile of another
  // grid.
  std::snprintf(name, sizeof name, "r%d.c%d.w%d.h%d.c%d.bps%d.smp%d.%s.raw", row, column, w, h, (int)l.colorSpace,
                (int)l.bitsPerSample, (int)l.dataType, layout);
  return specOf(dir + level + name);
}

// ---------------------------------------------------------------------------
// Tile files
// ---------------------------------------------------------------------------

template <class Op>
HRESULT CVvPersistantPixelCache::underTileLock(const char* what, Op op) {
  // The operation runs just when the lock was obtained. None of the operations passed in takes the
  // lock again, which is why the writer's body is a separate method that expects it to be held.
  CV_STATUS s = lockTileFiles();
  if (s != CV_OK) {
    logger().error("CVvPersistantPixelCache: the tile-file mutex could not be taken (%d), %s not done", (int)s, what);
    return statusToHResult(s);
  }
  HRESULT hr = op();
  s = unlockTileFiles();
  if (s != CV_OK) {
    logger().error("CVvPersistantPixelCache: the tile-file mutex could not be released (%d) after %s", (int)s, what);
    // The operation's own failure is kept; a failed release replaces only a success.
    if (SUCCEEDED(hr)) hr = statusToHResult(s);
  }
  return hr;
}

// A file counts as a tile when its size matches exactly, so the record must have the stored
// layout; padded rows would make the sizes differ. A lock that cannot be taken reads as "not
// cached".
bool CVvPersistantPixelCache::isTileCached(const CVFileSpec& path, const CVvDecodeBufConfig& tile) {
  bool cached = false;
  const HRESULT hr = underTileLock("the tile test", [&]() -> HRESULT {
    CVFileInfo info;
    cached = getFileInfo(path, info) == CV_OK && !info.isDirectory && info.size == tile.getBufferSize();
    return S_OK;
  });
  return SUCCEEDED(hr) && cached;
}

// Reads the file in one piece into the tile's buffer, which must already be allocated and in the
// stored layout, since nothing is converted here. After a failure the buffer may hold part of the
// file.
HRESULT CVvPersistantPixelCache::readTileFile(const CVFileSpec& path, const CVvDecodeBufConfig& tile) {
  return underTileLock("the tile read", [&]() -> HRESULT {
    const CVLogger log = logger();
    CVIOFileStream ifile;
    CV_STATUS s =
        logCheckedStatus(log, ifile.initialize(path, "rb"), "ifile.initialize( tileFile, \"rb\" )", kSource, __LINE__);
    if (s != CV_OK) return statusToHResult(s);
    s = ifile.open();
    if (s != CV_OK) {
      char text[1200];
      std::snprintf(text, sizeof text, "failed opening %s for read", path.getPath());
      log.logLastError(text);
      return statusToHResult(s);
    }
    const uint64_t size = tile.getBufferSize();
    // A missing buffer or a size above the limit counts as zero bytes read and so ends in the
    // error branch below, as an empty tile does.
    const uint32_t n = tile.buffer != nullptr && size <= 0x7FFFFFFF ? ifile.read(tile.buffer, (uint32_t)size) : 0;
    if ((uint64_t)n != size || size == 0) {
      log.error("tried to read %d bytes, only read %d, from file %s", (int)size, (int)n, path.getPath());
      ifile.close();
      return E_FAIL;
    }
    s = logCheckedStatus(log, ifile.close(), "ifile.close()", kSource, __LINE__);
    return statusToHResult(s);
  });
}

HRESULT CVvPersistantPixelCache::writeTileFile(const CVFileSpec& path, const CVvDecodeBufConfig& tile, bool* wrote) {
  bool dummy = false;
  if (wrote == nullptr) wrote = &dummy;
  *wrote = false;
  // Success with wrote still false means that a whole tile was already in place; splitAndCache
  // depends on this to count new files.
  return underTileLock("the tile write", [&]() { return writeTileLocked(path, tile, wrote); });
}

HRESULT CVvPersistantPixelCache::writeTileLocked(const CVFileSpec& path, const CVvDecodeBufConfig& tile, bool* wrote) {
  const CVLogger log = logger();
  // What the file must hold: the tile in the stored layout.
  CVvDecodeBufConfig stored;
  // At first this is a description without memory; it is allocated further down if the tile needs
  // converting.
  makeTileRecord(stored, tile.getScene(), tile.layout);
  const uint64_t size = stored.getBufferSize();
  if (size == 0 || size > 0x7FFFFFFF || tile.buffer == nullptr) return E_INVALIDARG;
  CVFileInfo info;
  if (getFileInfo(path, info) == CV_OK) {
    // A whole tile is never written again; anything else in its place (a
    // file cut short outside this code, a damaged one) is replaced.
    if (!info.isDirectory && info.size == size) return S_OK;
    log.info("CVvPersistantPixelCache: replacing %s of %" PRIu64 " bytes (a tile has %" PRIu64 ")", path.getPath(),
             info.size, size);
  }

  CVFileSpec dir;
  path.getParent(dir);
  if (!isDirectory(dir)) {
    const CV_STATUS s = createDirectory(dir, true);
    // A failed creation is forgiven when the folder exists by now, whoever made it.
    if (s != CV_OK && !isDirectory(dir)) {
      char text[1200];
      std::snprintf(text, sizeof text, "failed creating directory %s", dir.getPath());
      log.logLastError(text);
      return statusToHResult(s);
    }
  }

  // Any other order or sample map is converted, so that the file holds the
  // samples of each pixel in band order.
  const CVvDecodeBufConfig* source = &tile;
  if (!isTileLayout(tile)) {
    if (stored.alloc(log.writer()) == 0) {
      log.log(CV_LOG_CRITICAL, "CVvPersistantPixelCache::writeTileFile - out of memory");
      return E_OUTOFMEMORY;
    }
    const int status = copyBuffer(stored, tile);
    if (status != CVV_BUFFER_OK) {
      log.error("CVvPersistantPixelCache::writeTileFile - the tile could not be converted (%d)", status);
      return bufferStatusToHResult(status);
    }
    source = &stored;
  }

  // A temporary name in the row folder, renamed over the tile's once every
  // byte is written: a reader meets either no file or a whole one.
  static std::atomic<uint32_t> s_counter{0};
  char suffix[64];
  // The process id separates processes and the counter separates writes within one: process 0x1a2b
  // starts with ".1a2b.1.tmp".
  std::snprintf(suffix, sizeof suffix, ".%x.%x.tmp", (unsigned)getpid(), (unsigned)++s_counter);
  const CVFileSpec temp = specOf(std::string(path.getPath()) + suffix);

  CVIOFileStream ofile;
  CV_STATUS s =
      logCheckedStatus(log, ofile.initialize(temp, "wbx"), "ofile.initialize( tileFile, \"wb\" )", kSource, __LINE__);
  if (s != CV_OK) return statusToHResult(s);
  s = ofile.open();
  if (s != CV_OK) {
    char text[1200];
    std::snprintf(text, sizeof text, "failed opening %s for write", temp.getPath());
    log.logLastError(text);
    return statusToHResult(s);
  }
  const int32_t rowLength = stored.layout.rowBytes;
  const int64_t rows = truncatedPixels(stored.height);
  HRESULT hr = S_OK;
  // Equal row lengths mean that the rows lie end to end in the stored form. A 64-pixel window cut
  // from a buffer 256 pixels wide, at 3 bytes a pixel, has rows 768 bytes apart of which 192
  // belong to the tile, so it goes out row by row.
  if (rowLength == source->layout.rowBytes) {
    log.log(CV_LOG_DEBUG, "writing out tile in a single piece");
    const uint32_t n = ofile.write(source->buffer, (uint32_t)size);
    if (n != (uint32_t)size) {
      log.error("tried to write %d bytes, only wrote %d, to file %s", (int)size, (int)n, temp.getPath());
      hr = E_FAIL;
    }
  } else {
    log.log(CV_LOG_DEBUG, "writing out tile in a line by line");
    for (int64_t r = 0; r < rows && SUCCEEDED(hr); ++r) {
      const uint32_t n = ofile.write(source->buffer + r * (int64_t)source->layout.rowBytes, (uint32_t)rowLength);
      if (n != (uint32_t)rowLength) {
        log.error("tried to write %d bytes, only wrote %d, to file %s", (int)rowLength, (int)n, temp.getPath());
        hr = E_FAIL;
      }
    }
  }
  // Closed before the rename, because buffered bytes may fail to reach the disk only at this
  // point, and such a file must not get the tile's name.
  s = logCheckedStatus(log, ofile.close(), "ofile.close()", kSource, __LINE__);
  if (SUCCEEDED(hr) && s != CV_OK) hr = statusToHResult(s);
  if (SUCCEEDED(hr)) {
    s = moveFile(temp, path);
    if (s != CV_OK) {
      char text[1200];
      std::snprintf(text, sizeof text, "failed renaming %s to %s", temp.getPath(), path.getPath());
      log.logLastError(text);
      hr = statusToHResult(s);
    }
  }
  // A failed write, close or rename ends here: the temporary file is removed and the tile's own
  // name was never written to.
  if (FAILED(hr)) {
    deleteFile(temp);
    return hr;
  }
  *wrote = true;
  return S_OK;
}

HRESULT CVvPersistantPixelCache::tileToDest(CVvDecodeBufConfig& dest, const CVvDecodeBufConfig& tile) {
  CVvSceneRecord overlap;
  // Scenes that do not meet are a failure, not an empty copy. The overlap carries the
  // destination's magnification, so the tile's window is given the tile's own again below.
  if (!intersectScenes(dest.getScene(), tile.getScene(), overlap)) return E_FAIL;
  CVvDecodeBufConfig destWindow, tileWindow;
  if (!windowOf(dest, overlap, destWindow) ||
      !windowOf(tile, {overlap.x, overlap.y, overlap.width, overlap.height, tile.mag}, tileWindow))
    return E_FAIL;
  const int status = copyBuffer(destWindow, tileWindow);
  if (status != CVV_BUFFER_OK) {
    logger().error("CVvPersistantPixelCache::tileToDest: copy failed (%d) for %s", status,
                   sceneText(destWindow.getScene()).c_str());
    return bufferStatusToHResult(status);
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// Tile ranges, utility and splitting
// ---------------------------------------------------------------------------

bool CVvPersistantPixelCache::computeTileRange(int tw, int th, const CVvSceneRecord& scene, bool split, int W, int H,
                                               int& firstRow, int& lastRow, int& firstCol, int& lastCol) {
  // A last index of -1 under a first index of 0 is the empty range, over which a caller's loops do
  // nothing. The return value is separate: it tells whether the scene reaches beyond the W x H
  // image, and it is valid for an empty range too.
  firstRow = firstCol = 0;
  lastRow = lastCol = -1;
  const double ix0 = std::max(scene.x, 0.0), iy0 = std::max(scene.y, 0.0);
  const double ix1 = std::min(scene.x + scene.width, (double)W), iy1 = std::min(scene.y + scene.height, (double)H);
  const bool meets = ix1 > ix0 && iy1 > iy0;
  const bool outside = !meets || ix1 - ix0 < scene.width || iy1 - iy0 < scene.height;
  // A grid without tiles has no range (and nothing to divide by).
  if (!meets || tw < 1 || th < 1) return outside;
  int64_t x0 = (int64_t)ix0, y0 = (int64_t)iy0;
  // These are the last pixels, inclusive: a right edge at 256 or at 256.5 both give 255, so a
  // fraction at the end does not pull in another tile.
  int64_t x1 = (int64_t)(ix1 - 1.0), y1 = (int64_t)(iy1 - 1.0);
  if (x1 < x0 || y1 < y0) return outside;
  // Splitting rounds inwards, so that only tiles the scene covers wholly remain. With 256-pixel
  // tiles in an image 1000 wide, a scene from 100 to 900 shrinks to pixels 256 to 767, columns 1
  // and 2. A scene ending at 1000 keeps the short column 3, because the image ends there.
  if (split) {
    x0 = (x0 + tw - 1) / tw * tw;
    y0 = (y0 + th - 1) / th * th;
    if ((x1 + 1) % tw != 0 && x1 + 1 != W) x1 -= (x1 + 1) % tw;
    if ((y1 + 1) % th != 0 && y1 + 1 != H) y1 -= (y1 + 1) % th;
    // A range of one column or row is a whole tile (a grid of 1-pixel tiles,
    // or the last pixel column at the image edge): only an empty one has none.
    if (x1 < x0 || y1 < y0) return outside;
  }
  // Without splitting, partly covered tiles count: the scene from 100 to 900 on 256-pixel tiles
  // gives columns 0 to 3.
  firstCol = (int)(x0 / tw);
  lastCol = (int)(x1 / tw);
  firstRow = (int)(y0 / th);
  lastRow = (int)(y1 / th);
  return outside;
}

// Weighs the share of the tile that the buffer covers against the minimum. A refusal also changes
// the tile: where the two meet, it is cut down to the overlap, so the caller must not go on to use
// it as a full grid tile.
bool CVvPersistantPixelCache::checkTileUtility(const CVvDecodeBufConfig& buffer, CVvDecodeBufConfig& tile) {
  CVvSceneRecord overlap;
  const bool meets = intersectScenes(buffer.getScene(), tile.getScene(), overlap);
  const double covered = meets ? overlap.width * overlap.height : 0.0;
  const double area = tile.width * tile.height;
  const double u = area > 0.0 ? covered / area : 0.0;
  const double minimum = GetMinUtility();
  // A tile without area is refused whatever the minimum. A 256 x 256 tile covered for 64 columns
  // has utility 0.25 and fails a minimum of 0.5.
  if (!(area > 0.0) || (minimum > 0.0 && u < minimum)) {
    if (meets) {
      // The overlap is widened to whole pixels: from 10.4 with width 5.2 it becomes 10 with width
      // 6.
      const double fx = std::floor(overlap.x), fy = std::floor(overlap.y);
      tile.x = fx;
      tile.y = fy;
      tile.width = std::ceil(overlap.x + overlap.width - fx);
      tile.height = std::ceil(overlap.y + overlap.height - fy);
    }
    logger().log(CV_LOG_DEBUG, "CVvPersistantPixelCache: cache miss, NOT decoding tile with utility %f (%f/%f)", u,
                 covered, area);
    return false;
  }
  logger().log(CV_LOG_DEBUG, "CVvPersistantPixelCache: cache miss, decoding tile with utility %f (%f/%f)", u, covered,
               area);
  return true;
}

// Returns how many files were newly written; tiles already on disk are not counted. A failed write
// is logged and the remaining tiles are still tried.
int CVvPersistantPixelCache::splitAndCache(const std::string& dir, const CVvDecodeBufConfig& buffer, int tw, int th,
                                           int W, int H) {
  int firstRow, lastRow, firstCol, lastCol;
  computeTileRange(tw, th, buffer.getScene(), true, W, H, firstRow, lastRow, firstCol, lastCol);
  int written = 0;
  for (int r = firstRow; r <= lastRow; ++r)
    for (int c = firstCol; c <= lastCol; ++c) {
      CVvDecodeBufConfig sub(buffer);
      // The copy is wanted for its layout; it refers to no pixels until windowOf points it at its
      // part of the buffer.
      sub.buffer = nullptr;
      sub.x = (double)c * tw;
      sub.y = (double)r * th;
      sub.width = tw;
      sub.height = th;
      sub.mag = buffer.mag;
      // Held to the buffer and to the image: a buffer may reach beyond it.
      sub.width = std::min(sub.width, std::min(buffer.x + buffer.width, (double)W) - sub.x);
      // In an image 1000 high with 256-pixel tiles, row 3 starts at 768 and is cut to 232 rows.
      sub.height = std::min(sub.height, std::min(buffer.y + buffer.height, (double)H) - sub.y);
      // Tested before the window and the name are made, because a refused tile may have been cut
      // to a rectangle off the grid.
      if (!checkTileUtility(buffer, sub)) continue;
      if (!windowOf(buffer, sub.getScene(), sub)) continue;
      // The name takes the clipped size from sub and the grid from tw and th, so an edge tile is
      // marked with its grid.
      const CVFileSpec path = getTilePath(dir, sub, r, c, tw, th);
      bool wrote = false;
      if (FAILED(writeTileFile(path, sub, &wrote))) {
        logger().error("CVvPersistantPixelCache::splitAndCache: error writing file %s", path.getPath());
      } else if (wrote) {
        ++written;
      }
    }
  return written;
}

HRESULT createPersistantPixelCache(IUnknown* outer, IUnknown** out) {
  return comCreateInstance<CVvPersistantPixelCache>(outer, out);
}

}  // namespace Corvane
