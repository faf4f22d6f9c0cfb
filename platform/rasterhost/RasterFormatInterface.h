// The raster-format interface between a host program and a raster-format
// plug-in module, as the host sees it: the module exports C functions whose
// names are its short name followed by the operation ("zel" +
// "FileClose"), each answering 0 for success and -1 for failure (the file
// open answers a handle, null on failure). Handles are opaque to the host.
//
// What the host owns: every text, list and record the plug-in hands out is
// allocated on the process heap (HeapAlloc, platform/win32/winheap.h) and
// freed by the host with HeapFree. A list is an array of texts that ends
// with a null entry (so lists without a count can be walked); the count
// that some operations give as well is the number of texts before it.
//
// Records that hold an address are laid out for this platform: the address
// is pointer-sized and naturally aligned (the projection record below), so
// a host never reads a truncated pointer.
//
// The host's order of calls (what platform/rasterhost drives): the instance
// lists; FileTitleIdentifyAndOpen; FileLayerNamesGet; per layer
// LayerOpen, LayerRRDLayerNamesGet, LayerRasterRead for every block of the
// layer and of each reduced-resolution layer it names, LayerMapInfoRead,
// LayerMapProjectionRead, LayerClose; then FileClose.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Corvane {
namespace rasterformat {

// Blocks are square tiles of the layer's block width and height, in the
// layer's pixel type, rows of the block width one after the other; the part
// of an edge block beyond the layer is zero.
enum PixelType : int32_t { PIXEL_U8 = 0, PIXEL_U16 = 1 };

// The projection record of LayerMapProjectionRead: the text's length, then
// the address of the text, which follows in the same block (without a
// terminating zero). The record's size is length + 16.
struct ProjectionRecord {
  uint32_t length;
  uint32_t reserved;  // 0
  const char* text;   // == reinterpret_cast<const char*>(this) + 16
};
static_assert(sizeof(void*) == 8, "the layout below is that of 8-byte addresses");
static_assert(offsetof(ProjectionRecord, length) == 0, "layout");
static_assert(offsetof(ProjectionRecord, text) == 8, "layout");
static_assert(sizeof(ProjectionRecord) == 16, "the text starts at byte 16");
constexpr size_t kProjectionTextOffset = sizeof(ProjectionRecord);

// The operations, by the name that follows the module's prefix.
typedef int32_t (*InstanceTitleListGetFn)(int32_t* count, char*** titles);
typedef int32_t (*InstanceDescriptionGetFn)(char** description);
typedef int32_t (*InstanceTemplateListGetFn)(char*** templates, int32_t* second);
typedef int32_t (*InstanceExtListGetFn)(char*** extensions);
typedef int32_t (*InstanceShortNameListGetFn)(char*** names);
typedef int32_t (*InstanceCompressionTypesGetFn)(int32_t* count, char*** types);
typedef int32_t (*InstancePixelTypesGetFn)(int32_t* count, char*** types);
// The file handle, or null; *titleIndex is the title that matched.
typedef void* (*FileTitleIdentifyAndOpenFn)(const char* fileName, int32_t* titleIndex, void* reserved);
typedef int32_t (*FileLayerNamesGetFn)(void* file, int32_t* count, char*** names);
typedef int32_t (*FileCloseFn)(void* file);
typedef int32_t (*LayerOpenFn)(void* file, const char* layerName, int32_t* pixelType, int32_t* width,
                               int32_t* height, int32_t* compression, int32_t* blockWidth, int32_t* blockHeight,
                               void** layer);
typedef int32_t (*LayerCloseFn)(void* layer);
// Fills the block at (blockRow, blockColumn) into *pixels, which holds
// blockWidth x blockHeight samples of the layer's pixel type.
typedef int32_t (*LayerRasterReadFn)(void* layer, int32_t blockRow, int32_t blockColumn, void** pixels);
// Names of the reduced-resolution layers, each "<file>(:<layer name>)".
typedef int32_t (*LayerRRDLayerNamesGetFn)(void* layer, int32_t* count, char*** names, char** algorithm);
// The centre of the upper-left pixel and the pixel size at full resolution
// (whatever the layer's level; the y size is negative for images whose rows
// run south), the projection's name and the units' name.
typedef int32_t (*LayerMapInfoReadFn)(void* layer, char** projection, double* upperLeftX, double* upperLeftY,
                                      double* pixelWidth, double* pixelHeight, char** units);
// The coordinate system as WKT in a record (ProjectionRecord): its class
// name, the record, its size, its type description and its type name; the
// last four outs are 0.
typedef int32_t (*LayerMapProjectionReadFn)(void* layer, char** className, void** record, int32_t* recordSize,
                                            char** typeDescription, char** typeName, void** reserved6,
                                            void** reserved7, void** reserved8, void** reserved9);

}  // namespace rasterformat
}  // namespace Corvane
