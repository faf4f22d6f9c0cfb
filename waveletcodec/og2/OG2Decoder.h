// The generation-2 strip decoder: a rectangle of the image at one level,
// decoded strip by strip into scene buffers.
//
// begin fixes the rectangle, the level and the strip height and locks the
// database until end. Every decodeStrip builds the strip's reconstruction
// tree (OG2Wavelet.h), fills only the rows that the previous strip did not
// already hold (the rest is carried over, and tiles cut by the strip
// boundary continue from saved states, OG2TileDecoder.h), reconstructs it
// and converts the planes, still in the file's colour space, into the
// buffer's pixels:
//
//   bands  file      buffer   data types
//   1      gray      gray     uint8, uint16, float32
//   3      YIQ       RGB      uint8, uint16, float32
//   4      YIQK      CMYK     uint8, uint16
//
// Integer output is rounded (floor of value + 0.5) and clamped to the type's
// range. Float output is clamped to [0, largest float] and not offset:
// rounding belongs to integer output only. Any other band count or data type
// fails with 8118 and leaves the buffer as it was.
//
// The buffer is a strip window (CVISceneBuffer): rows are written from its
// window origin with the stride of its total columns.
#pragma once

#include <cstdint>
#include <memory>

#include "imagepipeline/core/CVIImageStage.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "waveletcodec/og2/OG2TileDecoder.h"
#include "waveletcodec/og2/OG2Types.h"
#include "waveletcodec/og2/OG2Wavelet.h"

namespace Corvane {

class OG2DBInfo;

// YIQ to RGB (float64 holding float32 values): R, G, B from Y (factor 1),
// I and Q.
constexpr double OG2_YIQ_RGB[3][2] = {
    {0.9452160596847534, 0.6327160596847534},
    {-0.28935185074806213, -0.6018518805503845},
    {-1.0995370149612427, 1.7129629850387573},
};

class OG2Decoder {
 public:
  // db refers to the reader's database pointer, which the reader may replace
  // between decodes; neither it nor the interrupt delegate is owned.
  OG2Decoder(OG2DBInfo*& db, CVIInterruptDelegate* interrupt) : m_db(db), m_interrupt(interrupt) {}
  virtual ~OG2Decoder();
  OG2Decoder(const OG2Decoder&) = delete;
  OG2Decoder& operator=(const OG2Decoder&) = delete;

  void setInterruptDelegate(CVIInterruptDelegate* interrupt) { m_interrupt = interrupt; }
  // Drops the trees and saved tile states (the database lock is kept).
  void reset();

  // request in image coordinates at level (0 full resolution, negative
  // enlarged); a request beyond the image is clipped, and one entirely
  // outside gives no strips. 50606 for a strip height below 1; the lock's
  // status when the database cannot be locked.
  CV_STATUS begin(const OG2Rect& request, int32_t level, int32_t stripHeight);
  // The next strip into buffer; nothing once the strips are done. Statuses
  // of the database, the tile decoding and reconstruction; 8114 for an
  // unknown failure.
  CV_STATUS decodeStrip(CVISceneBuffer& buffer);
  // Drops the trees and states and unlocks the database.
  CV_STATUS end();

  OG2Rect stripRect(int32_t i) const;
  int32_t stripIndex() const { return m_stripIndex; }
  int32_t stripCount() const { return m_stripCount; }
  const OG2Rect& region() const { return m_region; }
  bool hasTrees() const { return m_current || m_next || m_overlap; }

  // width x height of the planes into the buffer, converted as above.
  CV_STATUS convertOutput(CVISceneBuffer& buffer, int32_t width, int32_t height, const OG2Subband& planes);

 private:
  void decodeOne(const OG2Rect& strip, CVISceneBuffer& buffer);
  void dropTrees();

  int32_t m_stripIndex = 0;
  int32_t m_stripCount = 0;
  int32_t m_stripHeight = 64;
  OG2DBInfo*& m_db;
  CVIInterruptDelegate* m_interrupt;
  int32_t m_level = 0;
  OG2Rect m_request;
  OG2TileStateList m_states;
  std::unique_ptr<OG2Subband> m_current, m_next, m_overlap;
  OG2Rect m_region;
  bool m_locked = false;
};

}  // namespace Corvane
