// Status codes and the inclusive rectangle shared by every part of the
// generation-2 decoder and its extract messages.
//
// Rectangles are inclusive (x0, y0, x1, y1). The empty rectangle is written
// (0, 1, -1, 0); any rectangle whose width or height, taken as unsigned
// 32-bit x1 - x0 or y1 - y0, exceeds 0x7FFFFFFE is empty. Arithmetic on the
// corners is done in 64 bits, so a corrupt corner never overflows.
#pragma once

#include <algorithm>
#include <cstdint>

#include "foundation/support/CVStatus.h"

namespace Corvane {

// The decoder's range (8000-8999) and the extract messages' (32000-32999).
// Texts are those of the status catalogue; the numbers are stored in logs and
// compared by callers, so they never change.
enum : CV_STATUS {
  CV_OG2D_BAD_PLANE_INDEX = 8001,     // "og2d internal error"
  CV_OG2D_BAD_WINDOW = 8008,          // "og2d internal error": a window outside its band
  CV_OG2D_BAD_LEVEL = 8009,           // "og2d internal error": a level below the coarsest
  CV_OG2D_COPY_SHAPE = 8011,          // "og2d internal error"
  CV_OG2D_OVERLAP_BANDS = 8012,       // "og2d internal error"
  CV_OG2D_OVERLAP_SHAPE = 8013,       // "og2d internal error"
  CV_OG2D_OVERLAP_WINDOW = 8014,      // "og2d internal error"
  CV_OG2D_REMAINDER_BANDS = 8015,     // "og2d internal error"
  CV_OG2D_REMAINDER_SHAPE = 8016,     // "og2d internal error"
  CV_OG2D_SET_PLANE = 8017,           // "og2d internal error"
  CV_OG2D_PASTE_FIT = 8018,           // "og2d internal error"
  CV_OG2D_PLANE_COUNT = 8019,         // "og2d internal error"
  CV_OG2D_NO_TILE_MARKER = 8021,      // "og2d internal error": FF A3 missing
  CV_OG2D_DECODE = 8022,              // "Error decoding image"
  CV_OG2D_COPY_BOUNDS = 8023,         // "og2d internal error"
  CV_OG2D_LOW_COLUMNS = 8024,         // "og2d internal error": LL and LH columns differ
  CV_OG2D_LOW_STRIDE = 8025,          // "og2d internal error"
  CV_OG2D_HIGH_COLUMNS = 8026,        // "og2d internal error": HL and HH columns differ
  CV_OG2D_HIGH_STRIDE = 8027,         // "og2d internal error"
  CV_OG2D_ROWS = 8028,                // "og2d internal error": low and high rows differ
  CV_OG2D_INTERRUPT = 8040,           // "Interrupt"
  CV_OG2_READ = 8101,                 // "og2 read error": short read or a value no file can hold
  CV_OG2_IO = 8103,                   // "og2 i/o error": seek, open or close failed
  CV_OG2_NOT_OG2 = 8104,              // "not a OG2 file"
  CV_OG2_BAD_VERSION = 8105,          // "unsupported version of og2"
  CV_OG2_BAD_MARKER = 8106,           // "bad og2 file marker"
  CV_OG2_UNKNOWN_EXCEPTION = 8114,    // "og2 internal error: unknown exception"
  CV_OG2_RASTER_BLOCK = 8115,         // "og2 raster block not compatible"
  CV_OG2_SUPPORT_TOO_LARGE = 8117,    // "support is larger than the image"
  CV_OG2_BAD_CONVERSION = 8118,       // "bad color space conversion"

  CV_OG2MSG_FAILED = 32002,           // a message cannot be built, written or answered
  CV_OG2MSG_NOT_BLKSNEED = 32013,     // a request group does not open with a type-8 section
  CV_OG2MSG_BAD_HEADER = 32014,       // the Header text is not "pintle"
  CV_OG2MSG_BAD_SECTION = 32015,      // a section's counts or sizes are out of range
  CV_OG2MSG_NO_SECTION_MARK = 32016,  // a section does not start with 0xFF
  CV_OG2MSG_UNKNOWN_SECTION = 32017,  // an unknown section type
};

struct OG2Rect {
  int32_t x0 = 0;
  int32_t y0 = 1;
  int32_t x1 = -1;
  int32_t y1 = 0;

  OG2Rect() {}
  OG2Rect(int32_t ax0, int32_t ay0, int32_t ax1, int32_t ay1) : x0(ax0), y0(ay0), x1(ax1), y1(ay1) {}

  static OG2Rect empty() { return OG2Rect(); }
  bool isEmpty() const {
    return (uint32_t)x1 - (uint32_t)x0 > 0x7FFFFFFEu || (uint32_t)y1 - (uint32_t)y0 > 0x7FFFFFFEu;
  }
  int32_t width() const { return isEmpty() ? 0 : x1 - x0 + 1; }
  int32_t height() const { return isEmpty() ? 0 : y1 - y0 + 1; }
  bool operator==(const OG2Rect& o) const { return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1; }
  bool operator!=(const OG2Rect& o) const { return !(*this == o); }
  // The common part, or the empty rectangle.
  OG2Rect intersect(const OG2Rect& o) const {
    if (isEmpty() || o.isEmpty()) return empty();
    OG2Rect r(std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1));
    return (r.x0 > r.x1 || r.y0 > r.y1) ? empty() : r;
  }
  // True when o lies wholly inside this rectangle (an empty o always does).
  bool contains(const OG2Rect& o) const { return o.isEmpty() || intersect(o) == o; }
};

}  // namespace Corvane
