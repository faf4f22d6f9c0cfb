// Areas of interest given as pixel masks, and the encode masks of the
// writer. A pixel mask is carried into every subband so that the optimiser
// can ask, per subblock, whether it meets the area, lies partly outside it
// and how much of it is covered:
//   - locator masks are dilated by the reach of the 5/3 synthesis, so every
//     coefficient that contributes to a masked pixel counts as inside;
//   - encode masks are plain halvings (they only choose the coefficients of
//     the coarsest band that receive the encode offset).
//
// Subband numbering and levels are the image record's (OG3ImageInfo.h); a
// derived mask's parities say which half it keeps: 1 the low-pass (ceil)
// half, 0 the high-pass (floor) half, horizontally and vertically.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/support/CVStatus.h"
#include "imagepipeline/core/CVISpanMask.h"
#include "waveletcodec/og3/OG3ImageInfo.h"
#include "waveletcodec/og3/OG3Ordering.h"

namespace Corvane {

// One subband's mask with its bounds (an empty mask has the bounds 0, 1,
// -1, 0).
struct SubbandMask {
  CVISpanMask mask;
  OG3Rect bounds{0, 1, -1, 0};
  int32_t width = 0, height = 0;  // of the subband the mask lies in

  // Bounds from the mask's rows.
  void updateBounds();
  bool empty() const { return bounds.x1 < bounds.x0 || bounds.y1 < bounds.y0; }
};

// The mask of the half of parent (w x h) with parities (ph, pv), dilated by
// the 5/3 synthesis support. 8 when out of memory.
CV_STATUS og3DeriveDilatedMask(const SubbandMask& parent, int32_t w, int32_t h, int32_t ph, int32_t pv,
                               SubbandMask& out);
// The plain halving of the encode masks. 8 when out of memory.
CV_STATUS og3DeriveHalvedMask(const SubbandMask& parent, int32_t w, int32_t h, int32_t ph, int32_t pv,
                              SubbandMask& out);
// The encode masks of every subband (4L + 1) from the mask of the whole
// image at magnification 1. 8 when out of memory; the source's status
// passes through.
CV_STATUS og3BuildEncodeMasks(const OG3ImageInfo& info, CVIMaskSource& source, std::vector<SubbandMask>& out);

// Pixels of a mask inside its first w columns.
int64_t og3MaskPixelCount(const CVISpanMask& mask, int32_t w);

class OG3SubblockMaskLocator : public OG3SubblockLocator {
 public:
  explicit OG3SubblockMaskLocator(const OG3ImageInfo& info) : OG3SubblockLocator(info) {}

  // The mask source describes the image at level n (in that level's pixels);
  // the masks cover levels n to m (counted from the finest, after the
  // record's removed levels). 2009 when either level lies beyond the
  // image's levels; 2012 when the masks cannot be allocated; the source's
  // status passes through.
  CV_STATUS init(CVIMaskSource* source, uint32_t n, uint32_t m);

  bool covers(const OG3ChunkPos& p) override;
  // Covered, and some subblock row not covered over all its columns.
  bool straddles(const OG3ChunkPos& p) override;
  // Fraction of the subblock's coefficients inside the mask.
  float weight(const OG3ChunkPos& p) override;
  // Coefficients in no span become 0 (blocks laid out with the subblock's
  // own width).
  CV_STATUS clearOutside(const OG3ChunkPos& p, int32_t** blocks) override;
  // Coefficients inside the mask copied from src to dst; rect is not used.
  CV_STATUS copyRegion(const OG3ChunkPos& p, int32_t** dst, int32_t* const* src, uint32_t bands,
                       const OG3Rect& rect) override;

  const SubbandMask* subbandMask(uint32_t s) const {
    return s < m_masks.size() && m_masks[s] ? m_masks[s].get() : nullptr;
  }
  const OG3Rect& bounds() const { return m_region; }
  uint32_t areaLevel() const { return m_firstLevel; }
  // Share of the level's pixels that the mask covers.
  double coveredFraction() const { return m_fraction; }

 private:
  // The subblock's rectangle in its subband and its mask; false when the
  // subband test fails or the rectangle misses the mask's bounds.
  bool prepare(const OG3ChunkPos& p, const SubbandMask*& mask, OG3Rect& rect) const;

  std::vector<std::unique_ptr<SubbandMask>> m_masks;
  double m_fraction = 0;
};

}  // namespace Corvane
