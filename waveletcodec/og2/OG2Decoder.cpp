/*
 * Decodes a requested rectangle of one image level strip by strip, from wavelet coefficients to
 * pixels in the caller's buffer. A request starts with begin, which locks the database and clips
 * the rectangle to the image; each successful decodeStrip then moves on one strip, and end
 * unlocks. For each strip a sub-band tree is filled, reconstructed and converted to the buffer's
 * sample type. Coefficients that the following strip also needs are carried over in m_overlap, so
 * strips depend on being decoded in order.
 */
#include "waveletcodec/og2/OG2Decoder.h"

#include <algorithm>
#include <limits>
#include <new>

#include "waveletcodec/og2/OG2Database.h"

namespace Corvane {

namespace {

// Clamps to [0, hi]; NaN gives 0, so that a truncation never sees it.
inline float clampTo(float v, float hi) { return v > 0.0f ? (v < hi ? v : hi) : 0.0f; }

template <class T>
struct OutputType;
template <>
struct OutputType<uint8_t> {
  static constexpr float MAX = 255.0f;
  // Adding 0.5 before the truncation rounds to nearest: 99.5 becomes 100. The clamp comes before
  // the cast, so 254.8 gives 255 and -3 gives 0 instead of wrapping.
  static uint8_t integer(float v) { return (uint8_t)(int32_t)clampTo(v + 0.5f, MAX); }
};
template <>
struct OutputType<uint16_t> {
  static constexpr float MAX = 65535.0f;
  static uint16_t integer(float v) { return (uint16_t)(int32_t)clampTo(v + 0.5f, MAX); }
};
template <>
struct OutputType<float> {
  static constexpr float MAX = std::numeric_limits<float>::max();
  // Float samples are not rounded, but negative values and NaN still become 0.
  static float integer(float v) { return clampTo(v, MAX); }
};

inline float yiq(int c, float y, float i, float q) {
  return (float)((double)y + OG2_YIQ_RGB[c][0] * (double)i + OG2_YIQ_RGB[c][1] * (double)q);
}

template <class T>
void convertPlanes(CVISceneBuffer& buffer, int32_t width, int32_t height, const OG2Subband& planes, int32_t bands) {
  // Source and destination rows advance by different steps: the buffer's total column count here,
  // the planes' stride there. Neither has to equal width.
  const size_t rowStep = buffer.getTotalNumCols();
  const int32_t srcStride = planes.stride();
  // Four entries are enough because convertOutput lets only 1, 3 or 4 bands through.
  T* dst[4];
  const float* src[4];
  for (int32_t b = 0; b < bands; ++b) {
    dst[b] = static_cast<T*>(buffer.getWindowBandData((uint16_t)b));
    src[b] = planes.plane(b);
  }
  for (int32_t r = 0; r < height; ++r) {
    const size_t s = (size_t)r * srcStride, d = (size_t)r * rowStep;
    if (bands == 1) {
      for (int32_t c = 0; c < width; ++c) dst[0][d + c] = OutputType<T>::integer(src[0][s + c]);
    } else if (bands == 3) {
      for (int32_t c = 0; c < width; ++c) {
        float y = src[0][s + c], i = src[1][s + c], q = src[2][s + c];
        for (int k = 0; k < 3; ++k) dst[k][d + c] = OutputType<T>::integer(yiq(k, y, i, q));
      }
    } else {
      // YIQK to CMYK: the grey part that C', M', Y' share beyond K moves
      // into black.
      const float m = OutputType<T>::MAX, m2 = 2.0f * m;
      for (int32_t c = 0; c < width; ++c) {
        float y = src[0][s + c], i = src[1][s + c], q = src[2][s + c], k = src[3][s + c];
        float cmy[3];
        // Values may reach twice the maximum here, because the grey part g is still to be
        // subtracted; only the final result is clamped to m.
        for (int n = 0; n < 3; ++n) cmy[n] = clampTo((float)(2.0 * ((double)m - (double)yiq(n, y, i, q))), m2);
        float lo = std::min(cmy[0], std::min(cmy[1], cmy[2]));
        // Limiting k to 0..lo keeps g from going negative. For 8-bit samples with y = 200, i = q =
        // 0 and k = 30, each cmy is 110, so kk = 30 and g = 80: C, M and Y come out as 30 and K as
        // 80.
        float kk = k > 0.0f ? (k < lo ? k : lo) : 0.0f;
        float g = lo - kk;
        for (int n = 0; n < 3; ++n) dst[n][d + c] = (T)(int32_t)clampTo(cmy[n] + 0.5f - g, m);
        dst[3][d + c] = (T)(int32_t)clampTo(g + 0.5f, m);
      }
    }
  }
}

}  // namespace

OG2Decoder::~OG2Decoder() { dropTrees(); }

void OG2Decoder::dropTrees() {
  m_current.reset();
  m_next.reset();
  m_overlap.reset();
  m_states.clear();
}

// The lock and m_stripIndex stay as they are, so the next decodeStrip takes the same strip and
// builds its tree from scratch.
void OG2Decoder::reset() { dropTrees(); }

// May be called again without end: a lock still held from the earlier request is released first.
// On success the database stays locked until end or the next begin.
CV_STATUS OG2Decoder::begin(const OG2Rect& request, int32_t level, int32_t stripHeight) {
  try {
    dropTrees();
    if (m_locked) {
      m_locked = false;
      if (m_db) m_db->unlock();
    }
    if (!m_db) return CV_UTIL_NULL_POINTER;
    if (stripHeight < 1) return CV_WAV_INVALID_STRIP_HEIGHT;
    m_request = request;
    m_level = level;
    m_stripHeight = stripHeight;
    CV_STATUS s = m_db->lock();
    if (s != CV_OK) return s;
    m_locked = true;
    m_stripIndex = 0;
    int64_t w = m_db->widthAtLevel(level), h = m_db->heightAtLevel(level);
    // The corners are inclusive, so stopping at one below the int32 maximum keeps the width and
    // height within int32.
    OG2Rect image(0, 0, (int32_t)std::min<int64_t>(w - 1, std::numeric_limits<int32_t>::max() - 1),
                  (int32_t)std::min<int64_t>(h - 1, std::numeric_limits<int32_t>::max() - 1));
    m_region = request.intersect(image);
    // Rounds up so that a partial last strip counts. Rows 0 to 99 with a strip height of 32 give
    // (99 + 32 - 0) / 32 = 4 strips, the last holding rows 96 to 99.
    m_stripCount =
        m_region.isEmpty() ? 0 : (int32_t)(((int64_t)m_region.y1 + stripHeight - m_region.y0) / stripHeight);
    return CV_OK;
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  } catch (...) {
    return CV_OG2_UNKNOWN_EXCEPTION;
  }
}

// An index outside the request gives an empty rectangle, which is how both decodeStrip and the
// look-ahead in decodeOne notice the end.
OG2Rect OG2Decoder::stripRect(int32_t i) const {
  if (m_region.isEmpty() || i < 0 || i >= m_stripCount) return OG2Rect::empty();
  int64_t y0 = (int64_t)m_region.y0 + (int64_t)i * m_stripHeight;
  int64_t y1 = std::min<int64_t>(y0 + m_stripHeight - 1, m_region.y1);
  return OG2Rect(m_region.x0, (int32_t)y0, m_region.x1, (int32_t)y1);
}

CV_STATUS OG2Decoder::decodeStrip(CVISceneBuffer& buffer) {
  OG2Rect strip = stripRect(m_stripIndex);
  // After the last strip further calls succeed and leave the buffer untouched.
  if (strip.isEmpty()) return CV_OK;
  if (!m_db) return CV_UTIL_NULL_POINTER;
  CV_STATUS s = m_db->beginAccess();
  if (s != CV_OK) return s;
  try {
    decodeOne(strip, buffer);
  } catch (const CVUtilException& e) {
    s = e.getStatus();
  } catch (const std::bad_alloc&) {
    s = CV_OUT_OF_MEMORY;
  } catch (...) {
    s = CV_OG2_UNKNOWN_EXCEPTION;
  }
  // Runs after a failed decode too, so that beginAccess is always paired; the decode status then
  // takes precedence over this one.
  CV_STATUS e = m_db->endAccess();
  if (s != CV_OK) return s;
  if (e != CV_OK) return e;
  ++m_stripIndex;
  return CV_OK;
}

void OG2Decoder::decodeOne(const OG2Rect& strip, CVISceneBuffer& buffer) {
  OG2DBInfo& db = *m_db;
  // Refuse an output the conversion cannot make before any work is done.
  CVIDataType type = buffer.getPixelProps().getDataType();
  uint32_t bands = db.bandCount();
  if (!(bands == 1 || bands == 3 || bands == 4) ||
      !(type == CVIDataType::Uint8 || type == CVIDataType::Uint16 || type == CVIDataType::Float32) ||
      (bands == 4 && type == CVIDataType::Float32))
    throw CVUtilException(CV_OG2_BAD_CONVERSION);
  m_current.reset();
  if (m_next) {
    m_current = std::move(m_next);
    if (m_overlap) {
      // The overlap was already decoded for the previous strip, so only the remainder is filled
      // from the database before both are pasted into m_current.
      std::unique_ptr<OG2Subband> remainder = remainderTree(*m_current, *m_overlap);
      fillSubbandTree(*remainder, db, m_level, m_states, m_interrupt);
      copyInto(*m_current, *remainder);
      remainder.reset();
      copyInto(*m_current, *m_overlap);
      m_overlap.reset();
    } else {
      fillSubbandTree(*m_current, db, m_level, m_states, m_interrupt);
    }
  } else {
    m_current = OG2Subband::newStripTree(db, strip, m_level);
    fillSubbandTree(*m_current, db, m_level, m_states, m_interrupt);
  }
  OG2Rect following = stripRect(m_stripIndex + 1);
  // Only allocated here; its coefficients are filled when the next call turns it into m_current.
  if (!following.isEmpty()) m_next = OG2Subband::newStripTree(db, following, m_level);
  // Must come before reconstructTree, while m_current still holds the coefficients as they were
  // filled.
  if (m_next) m_overlap = overlapTree(*m_current, *m_next);
  m_current->reconstructTree(m_interrupt);
  CV_STATUS s = convertOutput(buffer, strip.width(), strip.height(), *m_current);
  if (s != CV_OK) throw CVUtilException(s);
}

CV_STATUS OG2Decoder::end() {
  try {
    dropTrees();
    if (!m_locked) return CV_OK;
    // Cleared before unlocking, so a second end does not unlock again.
    m_locked = false;
    return m_db ? m_db->unlock() : CV_OK;
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (...) {
    return CV_OG2_UNKNOWN_EXCEPTION;
  }
}

CV_STATUS OG2Decoder::convertOutput(CVISceneBuffer& buffer, int32_t width, int32_t height,
                                    const OG2Subband& planes) {
  if (!m_db) return CV_UTIL_NULL_POINTER;
  const int32_t bands = (int32_t)m_db->bandCount();
  const CVIDataType type = buffer.getPixelProps().getDataType();
  bool integerType = type == CVIDataType::Uint8 || type == CVIDataType::Uint16;
  // Four bands need an integer type: the black conversion works with twice the type's maximum,
  // which for float would overflow to infinity.
  if (!(bands == 1 || bands == 3 || bands == 4) || !(integerType || type == CVIDataType::Float32) ||
      (bands == 4 && !integerType))
    return CV_OG2_BAD_CONVERSION;
  // The buffer may have more bands than the image; the extra ones are not written.
  if (width < 0 || height < 0 || buffer.getNumBands() < bands || planes.bandCount() < bands) return CV_OG2D_PLANE_COUNT;
  if (width == 0 || height == 0) return CV_OK;
  if (!planes.hasPlanes() || planes.width() < width || planes.height() < height ||
      buffer.getNumCols() < (uint32_t)width || buffer.getNumRows() < (uint32_t)height)
    return CV_OG2D_PASTE_FIT;
  // One sample type is used to write every band, so a band of another sample size would be written
  // with the wrong step.
  for (int32_t b = 0; b < bands; ++b)
    if (buffer.getBandBytes((uint16_t)b) != buffer.getBandBytes(0)) return CV_OG2_BAD_CONVERSION;
  if (type == CVIDataType::Uint8)
    convertPlanes<uint8_t>(buffer, width, height, planes, bands);
  else if (type == CVIDataType::Uint16)
    convertPlanes<uint16_t>(buffer, width, height, planes, bands);
  else
    convertPlanes<float>(buffer, width, height, planes, bands);
  return CV_OK;
}

}  // namespace Corvane
