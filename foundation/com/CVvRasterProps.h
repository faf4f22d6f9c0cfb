// The raster properties a content reports (GetRasterProps, GetInfo). The record
// is passed by pointer between components, so its size and field offsets are
// part of the contract and are pinned below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Corvane {

struct CVvRasterProps {
  uint32_t size;          // record size, 48
  uint32_t caps;          // capability flags
  uint32_t width;         // pixels at magnification 1
  uint32_t height;
  int32_t colorSpace;     // CVvColorSpace code
  int32_t samples;        // samples per pixel
  int32_t bitsPerSample;
  int32_t reserved;       // 0
  double maxMag;
  double minMag;
};

static_assert(sizeof(CVvRasterProps) == 48, "CVvRasterProps is 48 bytes");
static_assert(offsetof(CVvRasterProps, size) == 0, "layout");
static_assert(offsetof(CVvRasterProps, caps) == 4, "layout");
static_assert(offsetof(CVvRasterProps, width) == 8, "layout");
static_assert(offsetof(CVvRasterProps, height) == 12, "layout");
static_assert(offsetof(CVvRasterProps, colorSpace) == 16, "layout");
static_assert(offsetof(CVvRasterProps, samples) == 20, "layout");
static_assert(offsetof(CVvRasterProps, bitsPerSample) == 24, "layout");
static_assert(offsetof(CVvRasterProps, reserved) == 28, "layout");
static_assert(offsetof(CVvRasterProps, maxMag) == 32, "layout");
static_assert(offsetof(CVvRasterProps, minMag) == 40, "layout");

}  // namespace Corvane
