/*
 * Answers the host's calls on an image through two handles: opening a file makes a ZelImage that
 * owns the content, and opening one of its layers makes a ZelLayer that fixes a band and a level.
 * A block read turns the block's row and column into a rectangle at that level, has the content
 * decode it and copies one band into the host's buffer. Layer sizes and block rectangles come from
 * the same navigator setup, so they share one pixel grid. A layer keeps a bare pointer to its
 * image, so the file has to stay open while its layers are in use.
 */
#include "zelplugin/raster/CVZelRaster.h"

#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "foundation/com/CVComPtrUtil.h"
#include "foundation/com/CVvDecodeBufConfig.h"
#include "foundation/com/CVvNavigator.h"
#include "foundation/support/CVUtils.h"
#include "platform/win32/winheap.h"
#include "zelplugin/cache/CVvSimpleDecodeCacheImp.h"
#include "zelplugin/raster/CVZelSpatialReference.h"
#include "zelplugin/start/CVZelPlugin.h"
#include "zelplugin/start/CVZelTrace.h"

namespace Corvane {

namespace {

const char* const kTitles[] = {"Corvane ZEL"};
const char* const kDescription = "Renders Corvane images referenced in ZEL files.";
const char* const kTemplates[] = {"*.zel"};
const char* const kExtensions[] = {".zel"};
const char* const kShortNames[] = {"zel"};
// The position in this list is the value zelLayerOpen gives in *compression, so "CV-OG3" is 2.
// Reordering the names changes the meaning of that value, and the count in
// zelInstanceCompressionTypesGet has to follow the length.
const char* const kCompressionTypes[] = {"None", "CV-OG2", "CV-OG3", "CV-JP2"};
// Indexed by ZelLayer::bitdepth, which zelLayerOpen also hands out as *pixelType: 0 is u8, 1 is
// u16.
const char* const kPixelTypes[] = {"u8", "u16"};
const char* const kAlgorithm = "Wavelet Pyramid";
const char* const kProjectionClass = "PE";
const char* const kProjectionTypeName = "PE_COORDSYS";
// Handed out as the type description of the record zelLayerMapProjectionRead builds. The name near
// its end is the text of kProjectionTypeName, so the two have to stay the same.
const char* const kProjectionType =
    "{0:pcstring,}Emif_String,{1:x{0:pcstring,}Emif_String,coordSys,}PE_COORDSYS,.";

// The highest level a content can name: beyond it magnifications are below
// the smallest double's reach of a pixel anyway.
constexpr int32_t kMaxLevel = 63;
constexpr int32_t kMinReducedSide = 32;

// Stops at the first null entry, so it frees a finished list as well as one that makeList had to
// give up part way.
void freeList(char** list) {
  if (list == nullptr) return;
  for (char** p = list; *p != nullptr; ++p) HeapFree(GetProcessHeap(), 0, *p);
  HeapFree(GetProcessHeap(), 0, list);
}

// A heap list of copies of texts, ending with a null entry; null when
// memory is short (nothing is left allocated then).
char** makeList(const char* const* texts, int32_t count) {
  // The extra entry is the closing null. Zeroing the block also leaves every entry not yet filled
  // null, which freeList relies on: when the third copy fails, it frees the first two and stops.
  char** list = static_cast<char**>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(char*) * (count + 1)));
  if (list == nullptr) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    list[i] = zelDupString(texts[i]);
    if (list[i] == nullptr) {
      freeList(list);
      return nullptr;
    }
  }
  return list;
}

// The pointers borrow from texts just for the call, since the other makeList copies each string.
// An empty vector gives a list that holds nothing but the closing null, not a null pointer.
char** makeList(const std::vector<std::string>& texts) {
  std::vector<const char*> pointers;
  for (const std::string& t : texts) pointers.push_back(t.c_str());
  return makeList(pointers.data(), (int32_t)pointers.size());
}

// One of the fixed lists handed out, traced after its heading when given.
int32_t handOutList(const char* const* texts, int32_t count, char*** out, const char* heading) {
  // Refused here, so callers such as zelInstanceTitleListGet need to check no more than their
  // count pointer.
  if (out == nullptr) return -1;
  *out = makeList(texts, count);
  if (*out == nullptr) return -1;
  if (heading != nullptr) {
    zelTrace(heading);
    zelTraceList(*out, count);
  }
  return 0;
}

void traceLayer(const ZelLayer* layer) {
  zelTraceUnsigned("layer->band", layer->band);
  zelTraceInt("layer->level", layer->level);
  zelTraceUnsigned("layer->colBlockSize", layer->colBlockSize);
  zelTraceUnsigned("layer->rowBlockSize", layer->rowBlockSize);
  zelTraceInt("layer->bitdepth", layer->bitdepth);
}

// The labels say buf, but the values are those of the navigator's scene, traced before the decode
// buffer is allocated.
void traceScene(const CVvSceneRecord& scene) {
  zelTraceDouble("buf.left", scene.x);
  zelTraceDouble("buf.top", scene.y);
  zelTraceDouble("buf.width", scene.width);
  zelTraceDouble("buf.height", scene.height);
  zelTraceDouble("buf.mag", scene.mag);
}

// "Layer_<band>" or "Layer_<band>:_level_<level>", the whole name; false
// for any other form.
bool parseLayerName(const char* name, int& band, int& level) {
  if (name == nullptr) return false;
  int used = 0;
  // %n stores how many characters were read, so the test for the end of the string refuses
  // trailing text such as "Layer_2:_level_3x". The count of 2 is tested first because used is not
  // set when the scan stops early.
  if (std::sscanf(name, "Layer_%d:_level_%d%n", &band, &level, &used) == 2 && name[used] == '\0') return true;
  // The first scan may have stored a level before it was refused, so both values are reset.
  // "Layer_2" then gives band 2 at level 0. A zero or negative band still passes here and is left
  // to the caller to refuse.
  used = 0;
  level = 0;
  return std::sscanf(name, "Layer_%d%n", &band, &used) == 1 && name[used] == '\0';
}

}  // namespace

// ---------------------------------------------------------------------------
// Levels
// ---------------------------------------------------------------------------

HRESULT zelRasterProps(ICVContentImp* content, CVvRasterProps& props, const char* traceText) {
  // The reset wipes the size field as well, so size has to be set after it and before the call.
  props = CVvRasterProps();
  props.size = sizeof props;
  HRESULT hr = content->GetRasterProps(&props);
  zelTraceResult(hr, traceText);
  return hr;
}

// Both the size of a layer and the rectangle of a block are computed from this setup. Changing the
// anchor or bias for one of them alone would shift blocks against the layer's edges.
void zelInitNavigator(CVvNavigator& navigator, const CVvRasterProps& props, int32_t level) {
  navigator.init(props);
  navigator.setMag(magAtLevel(level), CVV_SPACE_NORMALIZED, 0.5);
}

// A minimum magnification of 0.1 lies between levels 3 and 4, is rounded up to 4 and gives 5
// levels, 0 to 4. The negated comparison also catches NaN, which would pass a plain "<= 0" test.
int32_t zelLevelCount(const CVvRasterProps& props) {
  const double minMag = props.minMag;
  if (!(minMag > 0.0) || !std::isfinite(minMag) || minMag >= 1.0) return 1;
  int32_t level = magToLevelCeil(minMag);
  if (level < 0) level = 0;
  if (level > kMaxLevel) level = kMaxLevel;
  return level + 1;
}

// A side that is not positive, is NaN or does not fit an int32_t becomes 0, because converting
// such a double would be undefined. zelLayerOpen takes a 0 as failure, and zelLayerRasterRead then
// finds every block outside the layer.
void zelSizeAtLevel(const CVvRasterProps& props, int32_t level, int32_t& width, int32_t& height) {
  CVvNavigator navigator;
  zelInitNavigator(navigator, props, level);
  CVvSceneRecord scene;
  navigator.getScene(scene, CVV_SPACE_MAG, true);
  width = scene.width > 0 && scene.width < 2147483647.0 ? (int32_t)scene.width : 0;
  height = scene.height > 0 && scene.height < 2147483647.0 ? (int32_t)scene.height : 0;
}

int32_t zelReducedLevelCount(const CVvRasterProps& props) {
  // From the first level below the smallest magnification upwards, until
  // both sides reach 32 pixels; an image smaller than that on a side at
  // full resolution has no reduced levels at all (the loop stops at 0
  // rather than asking for magnifications above 1 without end).
  int32_t level = zelLevelCount(props);
  // With 5 levels and a 600 x 600 image, level 5 is about 18 pixels a side and too small, level 4
  // is about 37 and ends the loop. The decrement comes before the test, so the result is 3. Since
  // the search starts at the level count, the result is at most the highest level that
  // zelLayerOpen accepts.
  int32_t width = 0, height = 0;
  do {
    zelSizeAtLevel(props, level, width, height);
    --level;
  } while ((width < kMinReducedSide || height < kMinReducedSide) && level > 0);
  return level;
}

// ---------------------------------------------------------------------------
// Instance
// ---------------------------------------------------------------------------

int32_t zelInstanceTitleListGet(int32_t* count, char*** titles) {
  ZelExportTrace t("InstanceTitleListGet");
  if (count == nullptr) return t.done(-1);
  *count = 1;
  return t.done(handOutList(kTitles, 1, titles, "(*titleList) values:"));
}

int32_t zelInstanceDescriptionGet(char** description) {
  ZelExportTrace t("InstanceDescriptionGet");
  if (description == nullptr) return t.done(-1);
  *description = zelDupString(kDescription);
  if (*description == nullptr) return t.done(-1);
  zelTraceText("*description", *description);
  return t.done(0);
}

int32_t zelInstanceTemplateListGet(char*** templates, int32_t* second) {
  ZelExportTrace t("InstanceTemplateListGet");
  if (second != nullptr) *second = 0;
  return t.done(handOutList(kTemplates, 1, templates, nullptr));
}

int32_t zelInstanceExtListGet(char*** extensions) {
  ZelExportTrace t("InstanceExtListGet");
  return t.done(handOutList(kExtensions, 1, extensions, nullptr));
}

int32_t zelInstanceShortNameListGet(char*** names) {
  ZelExportTrace t("InstanceShortNameListGet");
  return t.done(handOutList(kShortNames, 1, names, nullptr));
}

int32_t zelInstanceCompressionTypesGet(int32_t* count, char*** types) {
  ZelExportTrace t("InstanceCompressionTypesGet");
  if (count == nullptr) return t.done(-1);
  *count = 4;
  return t.done(handOutList(kCompressionTypes, 4, types, "(*compressionTypes) values:"));
}

int32_t zelInstancePixelTypesGet(int32_t* count, char*** types) {
  ZelExportTrace t("InstancePixelTypesGet");
  if (count == nullptr) return t.done(-1);
  *count = 2;
  return t.done(handOutList(kPixelTypes, 2, types, "(*pixelTypes) values:"));
}

// ---------------------------------------------------------------------------
// File
// ---------------------------------------------------------------------------

void* zelFileTitleIdentifyAndOpen(const char* fileName, int32_t* titleIndex, void*) {
  ZelExportTrace t("FileTitleIdentifyAndOpen");
  // The function returns a pointer, so the result code for the trace goes to t.done separately on
  // each way out.
  if (fileName == nullptr || !zelAttached()) {
    t.done(-1);
    return nullptr;
  }
  CVComRef<ICVContentImp> source;
  if (!openZelContentSource(fileName, source.out())) {
    t.done(-1);
    return nullptr;
  }
  // A failed image allocation leaves name null too, so the one test below covers both failures,
  // and deleting a null image does nothing.
  ZelImage* image = new (std::nothrow) ZelImage();
  char* name = image ? zelDupString(fileName) : nullptr;
  if (name == nullptr) {
    delete image;
    t.done(-1);
    return nullptr;
  }
  image->fileName = name;
  CVvSimpleDecodeCacheImp* cache = CVvSimpleDecodeCacheImp::create();
  // On success pSrc holds the reference from create(), and source drops its own at the end of the
  // function. The cache is an extra: if it cannot be made or filled, the file still opens on the
  // bare content.
  if (cache != nullptr && SUCCEEDED(cache->PushContainedImp(source.get()))) {
    image->pSrc = static_cast<ICVContentImp*>(cache);
  } else {
    // The unused cache is released, and detach passes the reference of source to the image without
    // releasing it. Either way the image ends up with one reference, which zelFileClose gives
    // back.
    if (cache != nullptr) cache->Release();
    image->pSrc = source.detach();
  }
  // Index into kTitles, which has a single entry.
  if (titleIndex != nullptr) *titleIndex = 0;
  char handle[32];
  std::snprintf(handle, sizeof handle, "%p", static_cast<void*>(image));
  zelTraceText("rv", handle);
  t.done(0);
  return image;
}

int32_t zelFileLayerNamesGet(void* file, int32_t* count, char*** names) {
  ZelExportTrace t("FileLayerNamesGet");
  ZelImage* image = static_cast<ZelImage*>(file);
  if (image == nullptr || count == nullptr || names == nullptr) return t.done(-1);
  CVvRasterProps props;
  if (FAILED(zelRasterProps(image->pSrc, props, "pSrc->GetRasterProps(&props)"))) return t.done(-1);
  if (props.samples < 0) return t.done(-1);
  *count = props.samples;
  zelTraceInt("(*count)", *count);
  std::vector<std::string> texts;
  // Names count from 1 while ZelLayer::band counts from 0: three samples give "Layer_1" to
  // "Layer_3". Content with 0 samples gives an empty list and succeeds.
  for (int32_t i = 1; i <= props.samples; ++i) texts.push_back("Layer_" + std::to_string(i));
  *names = makeList(texts);
  if (*names == nullptr) return t.done(-1);
  zelTrace("(*layerNames) values:");
  zelTraceList(*names, *count);
  return t.done(0);
}

// Each member is freed the way it was made: a release for the content, the process heap for the
// name, delete for the spatial reference. Pointers from zelImageSpatialReference and the pImg of
// layers of this file are dead afterwards.
int32_t zelFileClose(void* file) {
  ZelExportTrace t("FileClose");
  if (ZelImage* image = static_cast<ZelImage*>(file)) {
    if (image->pSrc != nullptr) image->pSrc->Release();
    HeapFree(GetProcessHeap(), 0, image->fileName);
    delete image->srs;
    delete image;
  }
  zelReleaseEngine();
  return t.done(0);
}

const OGRSpatialReference* zelImageSpatialReference(ZelImage* image) {
  if (image == nullptr) return nullptr;
  // Held during the whole build, so two callers cannot both build and lose one result. Once set,
  // srs is not replaced until the file closes, which is why the pointer can be used after the lock
  // is gone.
  std::lock_guard<std::mutex> g(image->srsLock);
  if (image->srs == nullptr) image->srs = zelBuildSpatialReference(image->pSrc);
  return image->srs;
}

// ---------------------------------------------------------------------------
// Layer
// ---------------------------------------------------------------------------

int32_t zelLayerOpen(void* file, const char* layerName, int32_t* pixelType, int32_t* width, int32_t* height,
                     int32_t* compression, int32_t* blockWidth, int32_t* blockHeight, void** layerOut) {
  ZelExportTrace t("LayerOpen");
  ZelImage* image = static_cast<ZelImage*>(file);
  if (image == nullptr || pixelType == nullptr || width == nullptr || height == nullptr || compression == nullptr ||
      blockWidth == nullptr || blockHeight == nullptr || layerOut == nullptr)
    return t.done(-1);
  CVvRasterProps props;
  if (FAILED(zelRasterProps(image->pSrc, props, "pSrc->GetRasterProps(&props)"))) return t.done(-1);

  int band = 0, level = 0;
  // A band the content does not have would address samples outside the
  // decoded block, a negative level a magnification above 1, and a level
  // beyond the content's smallest magnification pixels of another level
  // than the host computes the georeferencing for.
  if (!parseLayerName(layerName, band, level) || band < 1 || band > props.samples || level < 0 ||
      level >= zelLevelCount(props)) {
    zelTraceText("lName", layerName);
    zelTrace("no such layer");
    return t.done(-1);
  }
  int32_t w = 0, h = 0;
  zelSizeAtLevel(props, level, w, h);
  if (w <= 0 || h <= 0) return t.done(-1);

  int32_t type = 0;
  CVComRef<ICVContentType> contentType;
  // Content without this interface is not an error; its layers are reported as type 0, "None".
  if (SUCCEEDED(image->pSrc->FindInterface(IID_ICVContentType, contentType.outVoid())) && contentType) {
    // Only a database content answers this, with its compression type; no
    // text means it could not reach its database, which is a failure too.
    const char* ext = contentType->GetExtension();
    zelTraceText("compression", ext);
    if (ext == nullptr) return t.done(-1);
    // The text has to match a known name exactly. Any other text, "None" included, fails the open
    // rather than reporting a wrong compression.
    if (std::strcmp(ext, kCompressionTypes[1]) == 0) type = 1;
    else if (std::strcmp(ext, kCompressionTypes[2]) == 0) type = 2;
    else if (std::strcmp(ext, kCompressionTypes[3]) == 0) type = 3;
    else return t.done(-1);
  }

  // Plain heap memory on which no constructor runs and, in zelLayerClose, no destructor. ZelLayer
  // therefore has to stay free of members that need either.
  ZelLayer* layer = static_cast<ZelLayer*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ZelLayer)));
  if (layer == nullptr) return t.done(-1);
  layer->pImg = image;
  layer->band = (uint32_t)(band - 1);
  layer->level = level;
  layer->rowBlockSize = ZEL_BLOCK_SIZE;
  layer->colBlockSize = ZEL_BLOCK_SIZE;
  // Anything above 8 bits is served as u16, so 12-bit samples take two bytes each.
  layer->bitdepth = props.bitsPerSample > 8 ? 1 : 0;

  *pixelType = layer->bitdepth;
  *width = w;
  *height = h;
  *compression = type;
  *blockWidth = (int32_t)layer->colBlockSize;
  *blockHeight = (int32_t)layer->rowBlockSize;
  *layerOut = layer;
  zelTraceText("lName", layerName);
  zelTraceInt("*pType", *pixelType);
  zelTraceInt("*width", *width);
  zelTraceInt("*height", *height);
  zelTraceInt("*compression", *compression);
  zelTraceInt("*bWidth", *blockWidth);
  zelTraceInt("*bHeight", *blockHeight);
  return t.done(0);
}

// Frees the layer's own block and leaves the image alone, which other layers may still be using.
int32_t zelLayerClose(void* layer) {
  ZelExportTrace t("LayerClose");
  HeapFree(GetProcessHeap(), 0, layer);
  return t.done(0);
}

int32_t zelLayerRasterRead(void* layerHandle, int32_t blockRow, int32_t blockColumn, void** pixels) {
  ZelExportTrace t("LayerRasterRead");
  ZelLayer* layer = static_cast<ZelLayer*>(layerHandle);
  // pixels points to the host's pointer. The buffer behind it belongs to the host and has to hold
  // a full block even at the edges: 65536 bytes for u8, 131072 for u16.
  if (layer == nullptr || layer->pImg == nullptr || pixels == nullptr || *pixels == nullptr) return t.done(-1);
  traceLayer(layer);
  zelTraceInt("bRow", blockRow);
  zelTraceInt("bCol", blockColumn);
  ICVContentImp* content = layer->pImg->pSrc;
  CVvRasterProps props;
  if (FAILED(zelRasterProps(content, props, "layer->pImg->pSrc->GetRasterProps(&props)"))) return t.done(-1);
  // The properties are read anew for each block, so the band is checked again. The cast keeps the
  // comparison signed; otherwise a negative sample count would turn into a huge unsigned number
  // and pass.
  if ((int64_t)layer->band >= props.samples) return t.done(-1);
  zelTraceCache(content);

  // A block that does not meet the layer has no pixels to give.
  int32_t layerWidth = 0, layerHeight = 0;
  zelSizeAtLevel(props, layer->level, layerWidth, layerHeight);
  // Widened first, since a large block index times 256 does not fit 32 bits. In a layer 700 pixels
  // wide, columns 0 to 2 start at 0, 256 and 512 and are served, while column 3 starts at 768 and
  // is refused.
  const int64_t x = (int64_t)blockColumn * layer->colBlockSize, y = (int64_t)blockRow * layer->rowBlockSize;
  if (blockRow < 0 || blockColumn < 0 || x >= layerWidth || y >= layerHeight) {
    zelTrace("block outside the layer");
    return t.done(-1);
  }

  CVvNavigator navigator;
  zelInitNavigator(navigator, props, layer->level);
  // The rectangle is in pixels of the layer's level, not of the full image: row 2, column 1 is x
  // 256, y 512. Level and rectangle both have to be set before the scene is taken.
  navigator.setRect({(double)x, (double)y, (double)layer->colBlockSize, (double)layer->rowBlockSize}, CVV_SPACE_MAG);
  CVvSceneRecord scene;
  navigator.getScene(scene, CVV_SPACE_MAG, true);
  CVvDecodeBufConfig buf;
  buf.init(scene, props, false);
  // Has to agree with sampleBytes below, which takes two bytes per sample when bitdepth is 1 and
  // one byte otherwise.
  buf.setDataType(layer->bitdepth == 1 ? 2 : 0);
  traceScene(scene);
  // The copy below takes a row of one band as a single run of bytes, so the order chosen here has
  // to keep a band's samples side by side.
  buf.setOrder(2);
  if (buf.alloc() == 0) {
    zelTrace("no buffer for the block");
    return t.done(-1);
  }
  HRESULT hr = content->Decode(&buf, CVV_BEST_QUALITY, nullptr);
  zelTraceResult(hr, "layer->pImg->pSrc->Decode( &bufMgr.getBuf(), CVV_BEST_QUALITY, NULL )");
  if (FAILED(hr)) return t.done(-1);

  // Rows of the block's width in the host's buffer; what the scene does not
  // cover stays zero.
  const size_t sampleBytes = layer->bitdepth == 1 ? 2 : 1;
  const size_t hostRow = (size_t)layer->colBlockSize * sampleBytes;
  uint8_t* host = static_cast<uint8_t*>(*pixels);
  // The buffer can be smaller than a block at the edge or differ from it by rounding. Taking the
  // smaller of the two keeps the copy inside both buffers.
  const int64_t rows = std::min<int64_t>((int64_t)buf.height, layer->rowBlockSize);
  const int64_t columns = std::min<int64_t>((int64_t)buf.width, layer->colBlockSize);
  if (rows < (int64_t)layer->rowBlockSize || columns < (int64_t)layer->colBlockSize)
    std::memset(host, 0, hostRow * layer->rowBlockSize);
  for (int64_t r = 0; r < rows; ++r) {
    // The buffer holds the bands of the content, and the layer's band picks the one to copy. Host
    // rows start hostRow bytes apart even when fewer columns are copied, so a short row leaves its
    // zeros at the end.
    const uint8_t* src = buf.getSamplePtr((int)layer->band, 0, r);
    if (src == nullptr) return t.done(-1);
    std::memcpy(host + (size_t)r * hostRow, src, (size_t)columns * sampleBytes);
  }
  return t.done(0);
}

// A count of 0 is a success with an empty list: the image is then too small, or its content has no
// reduced levels to offer.
int32_t zelLayerRRDLayerNamesGet(void* layerHandle, int32_t* count, char*** names, char** algorithm) {
  ZelExportTrace t("LayerRRDLayerNamesGet");
  ZelLayer* layer = static_cast<ZelLayer*>(layerHandle);
  if (layer == nullptr || layer->pImg == nullptr || count == nullptr || names == nullptr || algorithm == nullptr)
    return t.done(-1);
  CVvRasterProps props;
  if (FAILED(zelRasterProps(layer->pImg->pSrc, props, "layer->pImg->pSrc->GetRasterProps(&props)")))
    return t.done(-1);
  *count = zelReducedLevelCount(props);
  *algorithm = zelDupString(kAlgorithm);
  if (*algorithm == nullptr) return t.done(-1);
  std::vector<std::string> texts;
  // Level 0 is the layer itself and is left out. For band 0 and two reduced levels the names are
  // "f(:Layer_1:_level_1)" and "f(:Layer_1:_level_2)"; the part after "f(:" and before ")" is the
  // form parseLayerName reads.
  for (int32_t level = 1; level <= *count; ++level)
    texts.push_back("f(:Layer_" + std::to_string(layer->band + 1) + ":_level_" + std::to_string(level) + ")");
  *names = makeList(texts);
  if (*names == nullptr) return t.done(-1);
  zelTraceInt("*count", *count);
  zelTraceText("*algorithm", *algorithm);
  zelTraceList(*names, *count);
  return t.done(0);
}

int32_t zelLayerMapInfoRead(void* layerHandle, char** projection, double* upperLeftX, double* upperLeftY,
                            double* pixelWidth, double* pixelHeight, char** units) {
  ZelExportTrace t("LayerMapInfoRead");
  ZelLayer* layer = static_cast<ZelLayer*>(layerHandle);
  if (layer == nullptr || layer->pImg == nullptr || projection == nullptr || upperLeftX == nullptr ||
      upperLeftY == nullptr || pixelWidth == nullptr || pixelHeight == nullptr || units == nullptr)
    return t.done(-1);
  CVComRef<ICVGeoSpatialInfo> info;
  HRESULT hr = layer->pImg->pSrc->FindInterface(IID_ICVGeoSpatialInfo, info.outVoid());
  zelTraceResult(hr, "pSrc->FindInterface(IID_ICVGeoSpatialInfo, (void **)&pGeoInfo)");
  // Without a spatial domain there is no position to report, so this fails. A missing spatial
  // reference, by contrast, is tolerated below.
  if (FAILED(hr) || !info) return t.done(-1);
  CVvSpatialDomain domain = {};
  hr = info->GetSpatialDomain(&domain);
  zelTraceResult(hr, "pGeoInfo->GetSpatialDomain(&xULC, &yULC, &xRes, &yRes)");
  if (FAILED(hr)) return t.done(-1);

  // May be null. The names are then "Unknown" and "other", and position and pixel size are still
  // handed out as the content gives them, whatever the layer's level.
  const OGRSpatialReference* reference = zelImageSpatialReference(layer->pImg);
  *projection = zelDupString(zelProjectionName(reference).c_str());
  *units = zelDupString(zelUnitsName(reference).c_str());
  if (*projection == nullptr || *units == nullptr) return t.done(-1);
  *upperLeftX = domain.upperLeftX;
  *upperLeftY = domain.upperLeftY;
  *pixelWidth = domain.resolutionX;
  *pixelHeight = domain.resolutionY;
  zelTraceText("*projection", *projection);
  zelTraceDouble("*xULC", *upperLeftX);
  zelTraceDouble("*yULC", *upperLeftY);
  zelTraceDouble("*xPixelSize", *pixelWidth);
  zelTraceDouble("*yPixelSize", *pixelHeight);
  zelTraceText("*units", *units);
  return t.done(0);
}

// Unlike zelLayerMapInfoRead, this fails without a spatial reference, since the record consists of
// its text.
int32_t zelLayerMapProjectionRead(void* layerHandle, char** className, void** record, int32_t* recordSize,
                                  char** typeDescription, char** typeName, void** reserved6, void** reserved7,
                                  void** reserved8, void** reserved9) {
  ZelExportTrace t("LayerMapProjectionRead");
  ZelLayer* layer = static_cast<ZelLayer*>(layerHandle);
  if (layer == nullptr || layer->pImg == nullptr || className == nullptr || record == nullptr ||
      recordSize == nullptr || typeDescription == nullptr || typeName == nullptr)
    return t.done(-1);
  const OGRSpatialReference* reference = zelImageSpatialReference(layer->pImg);
  if (reference == nullptr) return t.done(-1);
  // exportToWkt allocates the text with the library's own allocator, so each path from here on has
  // to end in CPLFree and not HeapFree.
  char* wkt = nullptr;
  if (reference->exportToWkt(&wkt) != OGRERR_NONE || wkt == nullptr) {
    CPLFree(wkt);
    return t.done(-1);
  }
  zelTraceText("esriwkt", wkt);
  const size_t n = std::strlen(wkt);
  // recordSize is a signed 32-bit number. Subtracting the offset from the limit, rather than
  // adding it to n, keeps the test itself from overflowing.
  if (n > 0x7FFFFFFFu - rasterformat::kProjectionTextOffset) {
    CPLFree(wkt);
    return t.done(-1);
  }
  int32_t rv = -1;
  if ((*className = zelDupString(kProjectionClass)) != nullptr &&
      (*typeName = zelDupString(kProjectionTypeName)) != nullptr &&
      (*typeDescription = zelDupString(kProjectionType)) != nullptr) {
    *recordSize = (int32_t)(n + rasterformat::kProjectionTextOffset);
    // Header and text share one block, so freeing the record frees the text with it.
    uint8_t* block = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, (SIZE_T)*recordSize));
    if (block != nullptr) {
      rasterformat::ProjectionRecord head = {};
      head.length = (uint32_t)n;
      // Points into the same block, so a copy of the record elsewhere would still refer to this
      // one. The text is copied without its terminating null, and length gives its end.
      head.text = reinterpret_cast<const char*>(block + rasterformat::kProjectionTextOffset);
      std::memcpy(block, &head, sizeof head);
      std::memcpy(block + rasterformat::kProjectionTextOffset, wkt, n);
      *record = block;
      // These four may be null, unlike the other outputs, and are cleared only when the record is
      // complete.
      for (void** reserved : {reserved6, reserved7, reserved8, reserved9})
        if (reserved != nullptr) *reserved = nullptr;
      rv = 0;
    }
  }
  CPLFree(wkt);
  return t.done(rv);
}

}  // namespace Corvane
