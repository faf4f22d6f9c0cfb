// Record helpers of the persistent pixel cache (CVvPersistantPixelCache.h),
// shared by its tile-file and decode sources.
#pragma once

#include "foundation/com/CVvDecodeBufConfig.h"

namespace Corvane {

// A tile record: the scene in the layout's colour space, samples, stride,
// type and bits, pixel-interleaved, band order, unpadded rows; no buffer.
void makeTileRecord(CVvDecodeBufConfig& tile, const CVvSceneRecord& scene, const CVvPixelLayout& layout);
// Whether a record's pixels lie as a tile file stores them (pixel order,
// samples in band order); its rows may be padded or lie in a wider buffer.
bool isTileLayout(const CVvDecodeBufConfig& record);
// The overlap of two scenes (a's magnification); false when they do not
// overlap.
bool intersectScenes(const CVvSceneRecord& a, const CVvSceneRecord& b, CVvSceneRecord& out);
// A record for a part of another's scene, pointing into its buffer (row
// bytes, order and sample map kept); false without a buffer.
bool windowOf(const CVvDecodeBufConfig& record, const CVvSceneRecord& scene, CVvDecodeBufConfig& window);

}  // namespace Corvane
