/*
 * Presents a reference-list file to the host as a series of images, one per resolution level,
 * through a reader object and the free functions that wrap it. A host creates a reader, opens a
 * path at a level, selects a region and then reads rows. The open must come first, because it
 * fills the image facts that the later bounds checks rely on. The reader keeps its content between
 * opens, so another level of the same file needs no new open. Failures leave a code in m_error,
 * and the wrappers for open, region and rows turn them into 0.
 */
#include "zelplugin/reader/ZELReader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/com/CVComPtrUtil.h"
#include "foundation/com/CVvDecodeBufConfig.h"
#include "foundation/com/CVvNavigator.h"
#include "foundation/support/CVUtils.h"
#include "zelplugin/start/CVZelPlugin.h"
#include "zelplugin/start/CVZelTrace.h"

namespace Corvane {

namespace {

const char kShortName[] = "zel";
const char kLongName[] = "ZEL";
const char kCopyright[] = "Copyright (c) Corvane Imaging Ltd.";
static_assert(sizeof kCopyright - 1 == 34, "the notice is 34 characters");

// The colour map stores its index in a 16-bit word: 65536 entries end at index 65535, the largest
// that fits.
constexpr int32_t kMaxColorMapEntries = 65536;

const char* const kMetadata[][2] = {{"one", "1"}, {"two", "2"}, {"three", "3"}, {"four", "4"}, {"five", "5"}};

ZELReader* readerOf(void* handle) { return static_cast<ZELReader*>(handle); }

}  // namespace

ZELReader::ZELReader() { std::memset(&m_info, 0, sizeof m_info); }

ZELReader::~ZELReader() {
  // A reader deleted with its image open would keep the content, its file
  // and an engine reference for the rest of the process.
  if (m_image != nullptr) close();
}

bool ZELReader::open(const char* path, int32_t image, const formatcore::OptionPair*, int32_t) {
  m_level = image;
  if (path == nullptr || *path == '\0') {
    m_error = ZEL_READER_EMPTY_PATH;
    return false;
  }
  if (image < 0) {
    m_error = ZEL_READER_BAD_IMAGE;
    return false;
  }
  // Another file in a reader that still holds one: its image would be read
  // under the new name otherwise.
  if (m_image != nullptr && m_path != path) close();
  m_path = path;
  // An image kept from an earlier open is used again, so a change of level opens nothing. It also
  // stays open when a check below fails, and the reader can then be asked for another level.
  if (m_image == nullptr) {
    int32_t title = 0;
    m_image = static_cast<ZelImage*>(zelFileTitleIdentifyAndOpen(path, &title, nullptr));
    if (m_image == nullptr) {
      m_error = ZEL_READER_NOT_OPEN;
      return false;
    }
  }
  CVvRasterProps props;
  HRESULT hr = zelRasterProps(m_image->pSrc, props, "myZEL->pSrc->GetRasterProps(&props)");
  if (FAILED(hr)) {
    m_error = hr;
    return false;
  }
  std::memset(&m_info, 0, sizeof m_info);
  m_info.size = (int32_t)sizeof m_info;
  m_info.bands = props.samples;
  m_info.bitsPerSample = props.bitsPerSample;
  m_info.colorModel = props.samples == 1 ? 1 : 3;
  m_info.word28 = 1;
  m_info.word44 = 2;
  m_info.word48 = 1;
  zelSizeAtLevel(props, m_level, m_info.width, m_info.height);
  // Beyond the smallest magnification the content serves, the navigator
  // holds the scene at that magnification: the image has no pixels of its
  // own at such a level, and the geo transform would not fit them.
  if (m_level >= zelLevelCount(props)) m_info.width = 0;
  // A zero width leaves the image open, but no row can be read from it: readScanlines refuses a
  // region that is empty, reversed or wider than the image, and with width 0 that covers every
  // region.
  if (m_info.width == 0) {
    m_error = ZEL_READER_ZERO_WIDTH;
    return false;
  }
  if (m_info.height == 0) {
    m_error = ZEL_READER_ZERO_HEIGHT;
    return false;
  }
  m_error = 0;
  return true;
}

bool ZELReader::close() {
  zelFileClose(m_image);
  // The pointer is cleared because readScanlines and readGeoTransform take null to mean that no
  // image is open, and open takes it as the sign to open the file.
  m_image = nullptr;
  m_error = 0;
  return true;
}

bool ZELReader::selectRegion(const formatcore::Region* region) {
  if (region == nullptr) {
    m_error = ZEL_READER_BAD_REGION;
    return false;
  }
  // Stored unchecked: the limits depend on the level, which a later open may change, so
  // readScanlines compares the columns with the image size when rows are asked for.
  m_left = region->left;
  m_top = region->top;
  m_right = region->right;
  m_bottom = region->bottom;
  m_error = 0;
  return true;
}

bool ZELReader::readScanlines(void** rows, int32_t first, int32_t count) {
  if (m_image == nullptr) {
    m_error = ZEL_READER_NOT_OPEN;
    return false;
  }
  // Rows are read from the image as the open found it: a region reaching
  // past it (or reversed) or rows below it would be read past the decoded
  // scene.
  if (rows == nullptr || first < 0 || count < 0 || m_right <= m_left || m_right > (uint32_t)m_info.width ||
      (int64_t)first + count > m_info.height) {
    m_error = ZEL_READER_BAD_REGION;
    return false;
  }
  for (int32_t r = 0; r < count; ++r)
    if (rows[r] == nullptr) {
      m_error = ZEL_READER_BAD_REGION;
      return false;
    }
  if (count == 0) {
    m_error = 0;
    return true;
  }

  CVvRasterProps props;
  HRESULT hr = zelRasterProps(m_image->pSrc, props, "pSrc->GetRasterProps(&props)");
  if (FAILED(hr)) {
    m_error = hr;
    return false;
  }
  // Samples of more than 8 bits (12-bit images too) arrive as 16-bit words:
  // a band's row is two bytes per sample, whatever the significant bits.
  const bool wide = props.bitsPerSample > 8;
  const size_t sampleBytes = wide ? 2 : 1;
  const uint32_t width = m_right - m_left;
  // A band's row holds width samples: 12-bit data with a region from 100 to 356 gives 256 * 2 =
  // 512 bytes, and three bands make a host row of 1536.
  const size_t bandRow = (size_t)width * sampleBytes;
  const int bands = props.samples;

  CVvNavigator navigator;
  // The level is set first, because the rectangle that follows is in pixels at that magnification
  // (CVV_SPACE_MAG). Columns come from the selected region, rows from the call.
  zelInitNavigator(navigator, props, m_level);
  navigator.setRect({(double)m_left, (double)first, (double)width, (double)count}, CVV_SPACE_MAG);
  CVvSceneRecord scene;
  navigator.getScene(scene, CVV_SPACE_MAG, true);
  CVvDecodeBufConfig buf;
  buf.init(scene, props, false);
  buf.setDataType(wide ? 2 : 0);
  // The copy below takes a band's row as one unbroken run, so the samples of a band have to lie
  // side by side in the buffer.
  buf.setOrder(1);
  if (buf.alloc() == 0) {
    m_error = ZEL_READER_DECODE_FAILED;
    return false;
  }
  hr = m_image->pSrc->Decode(&buf, CVV_BEST_QUALITY, nullptr);
  zelTraceResult(hr, "pSrc->Decode( &outBuf.getBuf(), CVV_BEST_QUALITY, NULL )");
  if (FAILED(hr)) {
    m_error = ZEL_READER_DECODE_FAILED;
    return false;
  }

  // The decoded scene may be smaller than asked (a content that serves no
  // scenes beyond the image, rounding at the edge): what it covers is
  // copied, the rest of the host's rows is zero.
  const int64_t sceneX = (int64_t)buf.x, sceneY = (int64_t)buf.y;
  const int64_t sceneW = (int64_t)buf.width, sceneH = (int64_t)buf.height;
  // The columns that both the region and the scene cover. A region from 100 to 356 and a scene
  // that starts at 100 and is 200 wide give from = 100 and to = 300; without an overlap, to <=
  // from.
  const int64_t from = std::max<int64_t>(m_left, sceneX), to = std::min<int64_t>(m_right, sceneX + sceneW);
  for (int32_t r = 0; r < count; ++r) {
    uint8_t* out = static_cast<uint8_t*>(rows[r]);
    std::memset(out, 0, bandRow * bands);
    const int64_t srcRow = (int64_t)first + r - sceneY;
    if (srcRow < 0 || srcRow >= sceneH || to <= from) continue;
    for (int i = 0; i < bands; ++i) {
      const uint8_t* src = buf.getSamplePtr(i, from - sceneX, srcRow);
      // Failing here can leave earlier rows filled, so the host's buffers count for nothing unless
      // the call succeeds.
      if (src == nullptr) {
        m_error = ZEL_READER_DECODE_FAILED;
        return false;
      }
      // Bands follow one another in the host row. With the numbers above and 16-bit samples, band
      // 1 starts at byte 512, 400 bytes are copied and the last 112 of the band keep their zeros.
      std::memcpy(out + i * bandRow + (size_t)(from - m_left) * sampleBytes, src, (size_t)(to - from) * sampleBytes);
    }
  }
  m_error = 0;
  return true;
}

void ZELReader::readGeoTransform(double t[6]) {
  // The identity transform goes in first and stays when no image is open or the content has no
  // georeferencing. Slots 2 and 4, the rotation terms, are zero in either case.
  t[0] = 0;
  t[1] = 1;
  t[2] = 0;
  t[3] = 0;
  t[4] = 0;
  t[5] = 1;
  CVComRef<ICVGeoSpatialInfo> info;
  if (m_image != nullptr && SUCCEEDED(m_image->pSrc->FindInterface(IID_ICVGeoSpatialInfo, info.outVoid())) && info) {
    CVvSpatialDomain domain = {};
    HRESULT hr = info->GetSpatialDomain(&domain);
    zelTraceResult(hr, "pGeoInfo->GetSpatialDomain(&xULC, &yULC, &xRes, &yRes)");
    if (SUCCEEDED(hr)) {
      // The level is negated because a pixel covers more ground as the image shrinks: at level 2 a
      // resolution of 0.5 becomes 2.0. The origin is not scaled.
      const double scale = magAtLevel(-m_level);
      t[0] = domain.upperLeftX;
      t[1] = domain.resolutionX * scale;
      t[3] = domain.upperLeftY;
      t[5] = domain.resolutionY * scale;
    }
  }
  m_error = 0;
}

formatcore::ImageInformation ZELReader::information() const {
  formatcore::ImageInformation info = m_info;
  info.reduced = m_level != 0 ? 2 : 0;
  return info;
}

// ---------------------------------------------------------------------------
// The exports
// ---------------------------------------------------------------------------

int32_t FormatCorePlugin_InitializePlugin(formatcore::PluginDescriptor* descriptor, void*) {
  if (descriptor == nullptr) return 0;
  descriptor->version = 0;
  descriptor->lowest = -1.0;
  descriptor->highest = 1.0;
  std::memcpy(descriptor->shortName, kShortName, sizeof kShortName - 1);
  std::memcpy(descriptor->longName, kLongName, sizeof kLongName - 1);
  std::memcpy(descriptor->copyright, kCopyright, sizeof kCopyright - 1);
  return 1;
}

int32_t FormatCorePlugin_ShutdownPlugin() { return 1; }

int32_t FormatCorePlugin_GetPluginProperty(void*, void*, void*) { return 0; }

// Out of memory gives the host a null handle instead of an exception thrown across the module's
// boundary.
void* FormatCorePlugin_CreateReader() { return new (std::nothrow) ZELReader(); }

int32_t FormatCorePlugin_DestroyReader(void* reader) {
  // The destructor closes an image that is still open; a null handle does nothing.
  delete readerOf(reader);
  return 1;
}

int32_t FormatCorePlugin_GetImageCount(const char* path, int32_t* count) {
  if (path == nullptr || count == nullptr || !zelAttached()) return 0;
  CVComRef<ICVContentImp> content;
  if (!openZelContentSource(path, content.out())) return 0;
  CVvRasterProps props;
  if (FAILED(zelRasterProps(content.get(), props, "pSrc->GetRasterProps(&props)"))) return 0;
  *count = zelLevelCount(props);
  return 1;
}

int32_t FormatCorePlugin_OpenImage(void* reader, const char* path, int32_t image, void*,
                                   const formatcore::OptionPair* options, int32_t optionCount, void*) {
  if (reader == nullptr) return -1;
  return readerOf(reader)->open(path, image, options, optionCount) ? 1 : 0;
}

int32_t FormatCorePlugin_CloseImage(void* reader) {
  if (reader == nullptr) return -1;
  readerOf(reader)->close();
  return 1;
}

int32_t FormatCorePlugin_SelectImageROI(void* reader, const formatcore::Region* region, void*, void*, void*,
                                        void*) {
  if (reader == nullptr) return -1;
  return readerOf(reader)->selectRegion(region) ? 1 : 0;
}

int32_t FormatCorePlugin_GetImageInformation(void* reader, formatcore::ImageInformation* information) {
  if (reader == nullptr) return -1;
  if (information == nullptr) return 0;
  *information = readerOf(reader)->information();
  return 1;
}

int32_t FormatCorePlugin_ReadImageScanlines(void* reader, void** rows, int32_t first, int32_t count, void*, void*) {
  if (reader == nullptr) return -1;
  return readerOf(reader)->readScanlines(rows, first, count) ? 1 : 0;
}

int32_t FormatCorePlugin_ReadImageGeoTransform(void* reader, double* t, int32_t* level) {
  if (reader == nullptr) return -1;
  if (t == nullptr) return 0;
  readerOf(reader)->readGeoTransform(t);
  if (level != nullptr) *level = readerOf(reader)->level();
  return 1;
}

int32_t FormatCorePlugin_ReadImageColorMap(void*, formatcore::ColorMap* map) {
  if (map == nullptr) return 0;
  const int32_t count = std::min(map->count, kMaxColorMapEntries);
  if (count > 0 && map->entries == nullptr) return 0;
  for (int32_t i = 0; i < count; ++i) {
    // Four words per entry: entry 7 starts at word 28 and receives 0, 0, 7, 255.
    uint16_t* entry = map->entries + 4 * (size_t)i;
    entry[0] = 0;
    entry[1] = 0;
    entry[2] = (uint16_t)i;
    entry[3] = 255;
  }
  return 1;
}

int32_t FormatCorePlugin_EnumerateImageMetadata(void* reader, void* context, formatcore::MetadataCallback callback) {
  if (reader == nullptr || callback == nullptr) return -1;
  for (const auto& pair : kMetadata) callback(context, pair[0], pair[1]);
  return 1;
}

int32_t FormatCorePlugin_GetErrorMessage(void* reader, void*, void*) { return reader == nullptr ? -1 : 0; }

}  // namespace Corvane
