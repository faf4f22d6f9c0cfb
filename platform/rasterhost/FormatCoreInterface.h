// The second plug-in interface between a host program and a plug-in module,
// as the host sees it: the module exports C functions named
// "FormatCorePlugin_" + the operation. Through them the host creates reader
// objects, opens a file in a reader as one of its images (image n is the
// resolution level n, 2^-n of the full size), selects a region, reads
// scanlines and asks for the geo transform, a colour map and metadata.
// Most operations answer 1 for success, 0 for failure and -1 for a null
// reader.
//
// The records are the host's; it hands them zero-filled. Records that hold
// an address are laid out for this platform: the address is pointer-sized
// and naturally aligned (the colour map below), so no pointer is truncated.
//
// The host's order of calls (what platform/rasterhost drives):
// InitializePlugin, GetImageCount, CreateReader, then per image OpenImage,
// GetImageInformation, SelectImageROI, ReadImageScanlines (in chunks of
// rows), ReadImageGeoTransform, ReadImageColorMap, EnumerateImageMetadata,
// CloseImage; then DestroyReader and ShutdownPlugin.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Corvane {
namespace formatcore {

// What InitializePlugin fills in.
struct PluginDescriptor {
  int32_t version;  // 0
  int32_t reserved;
  double lowest;    // -1.0
  double highest;   // 1.0
  char shortName[256];  // not zero-terminated by the plug-in: the host zero-fills
  char longName[256];
  char copyright[256];
};
static_assert(offsetof(PluginDescriptor, lowest) == 8, "layout");
static_assert(offsetof(PluginDescriptor, highest) == 16, "layout");
static_assert(offsetof(PluginDescriptor, shortName) == 24, "layout");
static_assert(offsetof(PluginDescriptor, longName) == 280, "layout");
static_assert(offsetof(PluginDescriptor, copyright) == 536, "layout");

// The image information block of an open reader (13 words).
struct ImageInformation {
  int32_t version;        // 0
  int32_t size;           // 52
  int32_t width;          // at the reader's level
  int32_t height;
  int32_t bands;
  int32_t bitsPerSample;  // significant bits; samples of more than 8 bits are read as 16-bit words
  int32_t colorModel;     // 1 one band (gray), 3 several bands
  int32_t word28;         // 1
  int32_t word32;         // 0
  int32_t word36;         // 0
  int32_t reduced;        // 2 for a reduced-resolution image, else 0
  int32_t word44;         // 2
  int32_t word48;         // 1
};
static_assert(sizeof(ImageInformation) == 52, "13 words");
static_assert(offsetof(ImageInformation, width) == 8, "layout");
static_assert(offsetof(ImageInformation, colorModel) == 24, "layout");
static_assert(offsetof(ImageInformation, reduced) == 40, "layout");

// The region of interest: right is exclusive.
struct Region {
  uint8_t head[8];
  uint32_t left;
  uint32_t top;
  uint32_t right;
  uint32_t bottom;
};
static_assert(offsetof(Region, left) == 8, "layout");
static_assert(offsetof(Region, top) == 12, "layout");
static_assert(offsetof(Region, right) == 16, "layout");
static_assert(offsetof(Region, bottom) == 20, "layout");

// A colour map: count entries of four 16-bit values, in the host's array.
struct ColorMap {
  uint8_t head[8];
  uint16_t* entries;  // count x 4 values
  int32_t count;
  int32_t reserved;
};
static_assert(sizeof(void*) == 8, "the layout below is that of 8-byte addresses");
static_assert(offsetof(ColorMap, entries) == 8, "layout");
static_assert(offsetof(ColorMap, count) == 16, "layout");

// One option of OpenImage.
struct OptionPair {
  const char* name;
  const char* value;
};

typedef void (*MetadataCallback)(void* context, const char* name, const char* value);

typedef int32_t (*InitializePluginFn)(PluginDescriptor* descriptor, void* reserved);
typedef int32_t (*ShutdownPluginFn)();
typedef int32_t (*GetPluginPropertyFn)(void* a, void* b, void* c);
typedef void* (*CreateReaderFn)();
typedef int32_t (*DestroyReaderFn)(void* reader);
// 1 and the number of images (resolution levels), or 0.
typedef int32_t (*GetImageCountFn)(const char* path, int32_t* count);
typedef int32_t (*OpenImageFn)(void* reader, const char* path, int32_t image, void* reserved,
                               const OptionPair* options, int32_t optionCount, void* reserved2);
typedef int32_t (*CloseImageFn)(void* reader);
typedef int32_t (*SelectImageROIFn)(void* reader, const Region* region, void* a, void* b, void* c, void* d);
typedef int32_t (*GetImageInformationFn)(void* reader, ImageInformation* information);
// rows[i] receives image row first + i of the region: (right - left)
// samples of band 0, then of band 1, and so on.
typedef int32_t (*ReadImageScanlinesFn)(void* reader, void** rows, int32_t first, int32_t count, void* a, void* b);
// t[0..5] as x = t0 + c t1 + r t2, y = t3 + c t4 + r t5, where (t0, t3) is
// the centre of the full-resolution upper-left pixel (as the raster-format
// interface's map information gives it) and t1, t5 the pixel size at the
// reader's level; *level is that level.
typedef int32_t (*ReadImageGeoTransformFn)(void* reader, double* t, int32_t* level);
typedef int32_t (*ReadImageColorMapFn)(void* reserved, ColorMap* map);
typedef int32_t (*EnumerateImageMetadataFn)(void* reader, void* context, MetadataCallback callback);
typedef int32_t (*GetErrorMessageFn)(void* reader, void* a, void* b);

}  // namespace formatcore
}  // namespace Corvane
