// The merge of two decoded buffers into a third under a key value, which the
// pixel replacer offers (OverlayPixels, MergeBuffers): take the other buffer
// where the first shows the key, take the darker or the brighter pixel, or
// take the other buffer where the first lies near the key within a
// tolerance that grows as the magnification falls. The merges serve to
// combine overlapping images whose empty areas hold a known fill value.
//
// The key is one pixel: an array of as many samples of the records' type as
// they have samples per pixel, in band order.
#pragma once

#include <cstdint>

#include "foundation/com/CVvDecodeBufConfig.h"

namespace Corvane {

// Merge modes; the unit is a pixel or a sample.
enum : int32_t {
  CVV_MERGE_AUTO_PIXEL = 1,      // 5 for a white key, 6 for a black one, else 3
  CVV_MERGE_AUTO_SAMPLE = 2,     // 7, 8 or 4 by the same test
  CVV_MERGE_KEY_PIXEL = 3,       // secondary where every primary sample is the key's
  CVV_MERGE_KEY_SAMPLE = 4,      // secondary where the primary sample is the key's
  CVV_MERGE_DARKER_PIXEL = 5,    // the pixel with the smaller sum (a tie: secondary)
  CVV_MERGE_BRIGHTER_PIXEL = 6,  // the pixel with the larger sum (a tie: secondary)
  CVV_MERGE_MIN_SAMPLE = 7,
  CVV_MERGE_MAX_SAMPLE = 8,
  CVV_MERGE_NEAR_KEY_PIXEL = 9,    // tolerance test of the pixel against the key
  CVV_MERGE_NEAR_KEY_SAMPLE = 10,  // tolerance test of each sample
  CVV_MERGE_COPY = 11,             // copyBuffer (dst, primary)
};

// The tolerance limits of modes 9 and 10 for two magnifications: with
// w = sqrt(primary x secondary magnification),
// B = float(sqrt(1.0666666701436043 / (w + 0.06666667014360428))) x scale in
// single precision; per sample ceil(B + 0.5), per pixel of n samples
// ceil(B x n + 0.5). At magnification 1 and scale 4, B is 4 and the sample
// limit 5. False for a negative or non-finite product of magnifications.
struct CVvMergeLimits {
  int32_t sample;
  int32_t pixel;
};
bool mergeLimits(double primaryMag, double secondaryMag, float toleranceScale, int samples, CVvMergeLimits& out);

// dst = merge (primary, secondary) under key in the given mode:
//   E_INVALIDARG  a null record; a mode outside 1 to 11; records that differ
//                 in data type, width, height or samples per pixel; a record
//                 that is not walkable (CVvBufferUtils.h);
//   0             merged (mode 11, and a null key in modes 1 to 4, 9 and 10,
//                 copy primary into dst: copyBuffer's 0 or 1);
//   1             a data type other than 8- and 16-bit integers (float
//                 records are not merged and stay untouched);
//   8             an offset table could not be allocated.
// With one band per pixel the pixel modes become their sample modes (5 to 7,
// 6 to 8, 3 to 4, 9 to 10). dst may be primary or secondary itself.
int mergeBuffers(CVvDecodeBufConfig* dst, const CVvDecodeBufConfig* primary, const CVvDecodeBufConfig* secondary,
                 const void* key, int32_t mode, float toleranceScale);

}  // namespace Corvane
