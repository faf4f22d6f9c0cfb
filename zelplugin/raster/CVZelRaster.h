// The plug-in's raster-format operations, which the module zel exports
// under the same names as C functions (platform/rasterhost/
// RasterFormatInterface.h has the host's view: arguments, records, who frees
// what). A reference-list file opens through openZelContentSource with the
// decode-buffer cache in front of its content; it serves one layer per band
// ("Layer_<band>", 1-based), each at full resolution or at a reduced level
// L ("Layer_<band>:_level_<L>", 2^-L of the full size), in 256 x 256 blocks.
// Each operation traces its name, duration and result.
//
// Every failure of the content (the engine, the decoder) is a failure here:
// -1, or a null file handle, and an "ERROR[...]" line in the trace log. A
// block is never answered with pixels it did not decode: a block outside
// the layer, a buffer that cannot be made or a decode that fails give -1.
//
// Blocks in the host's buffer: rows of 256 samples (the block's width) one
// after the other; where an edge block reaches past the layer and the
// content does not serve scenes beyond the image, the rest of each row and
// the rows past the layer's end are zero.
#pragma once

#include <cstdint>
#include <mutex>

#include "foundation/com/CVInterfaces.h"
#include "foundation/com/CVvRasterProps.h"
#include "platform/rasterhost/RasterFormatInterface.h"

class OGRSpatialReference;

namespace Corvane {
class CVvNavigator;
}

namespace Corvane {

// One open reference-list file: the handle the host holds.
struct ZelImage {
  ICVContentImp* pSrc = nullptr;  // the cache over the content source (or the source alone)
  char* fileName = nullptr;       // owned copy
  OGRSpatialReference* srs = nullptr;  // ESRI form, built on first need
  std::mutex srsLock;                  // srs
};

// One open layer: a zero-filled block of the process heap.
struct ZelLayer {
  ZelImage* pImg;
  uint32_t band;  // 0-based
  int32_t level;  // 0 full resolution; L is magnification 2^-L
  uint32_t rowBlockSize;
  uint32_t colBlockSize;
  int32_t bitdepth;  // pixel type: 0 u8, 1 u16
};

constexpr uint32_t ZEL_BLOCK_SIZE = 256;

// GetRasterProps of content into props (cleared first), traced with
// traceText; its result.
HRESULT zelRasterProps(ICVContentImp* content, CVvRasterProps& props, const char* traceText);
// A navigator over props at magnification 2^-level (normalized anchor,
// bias 0.5), as every operation sizes its scenes.
void zelInitNavigator(CVvNavigator& navigator, const CVvRasterProps& props, int32_t level);

// The levels of a content: ceil(-log2(minimum magnification)) + 1, held to
// 1..64 (a minimum magnification that is not positive and finite, or at
// least 1, gives 1).
int32_t zelLevelCount(const CVvRasterProps& props);
// The image's size in pixels at level (the navigator's whole scene at
// magnification 2^-level, snapped), truncated.
void zelSizeAtLevel(const CVvRasterProps& props, int32_t level, int32_t& width, int32_t& height);
// The reduced-resolution levels the host is offered: one less than the
// coarsest level at which both sides reach 32 pixels, never below 0.
int32_t zelReducedLevelCount(const CVvRasterProps& props);

int32_t zelInstanceTitleListGet(int32_t* count, char*** titles);
int32_t zelInstanceDescriptionGet(char** description);
int32_t zelInstanceTemplateListGet(char*** templates, int32_t* second);
int32_t zelInstanceExtListGet(char*** extensions);
int32_t zelInstanceShortNameListGet(char*** names);
int32_t zelInstanceCompressionTypesGet(int32_t* count, char*** types);
int32_t zelInstancePixelTypesGet(int32_t* count, char*** types);
void* zelFileTitleIdentifyAndOpen(const char* fileName, int32_t* titleIndex, void* reserved);
int32_t zelFileLayerNamesGet(void* file, int32_t* count, char*** names);
int32_t zelFileClose(void* file);
int32_t zelLayerOpen(void* file, const char* layerName, int32_t* pixelType, int32_t* width, int32_t* height,
                     int32_t* compression, int32_t* blockWidth, int32_t* blockHeight, void** layer);
int32_t zelLayerClose(void* layer);
int32_t zelLayerRasterRead(void* layer, int32_t blockRow, int32_t blockColumn, void** pixels);
int32_t zelLayerRRDLayerNamesGet(void* layer, int32_t* count, char*** names, char** algorithm);
int32_t zelLayerMapInfoRead(void* layer, char** projection, double* upperLeftX, double* upperLeftY,
                            double* pixelWidth, double* pixelHeight, char** units);
int32_t zelLayerMapProjectionRead(void* layer, char** className, void** record, int32_t* recordSize,
                                  char** typeDescription, char** typeName, void** reserved6, void** reserved7,
                                  void** reserved8, void** reserved9);

// The spatial reference of an open file (built on first need, kept until
// the file closes; a failed build is tried again next time); null without.
const OGRSpatialReference* zelImageSpatialReference(ZelImage* image);

}  // namespace Corvane
