// Run-length masks of the columns to copy, row by row, the builder that makes
// their rows, and the comparison kernels that build a mask from two scene
// buffers so that one image can be laid over another (no-data pixels left
// transparent, or the darker / brighter value winning). The masked copies
// then move whole runs with one block copy each.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "foundation/support/CVStatus.h"
#include "imagepipeline/core/CVIPixel.h"

namespace Corvane {

class CVIScene;
class CVISceneBuffer;

enum : CV_STATUS {
  // Unsupported merge mode, data type or band combination, or a mode that
  // needs a no-data pixel called without one.
  CV_IMG_MERGE_UNSUPPORTED = 3,
};

// Inclusive columns.
struct CVISpan {
  int32_t start;
  int32_t end;
};

// One allocated block: the count, then count spans sorted by start and not
// overlapping. Made only through create / copy, freed through destroy.
class CVISpanList {
 public:
  // A list of count spans (contents unset). Throws CVUtilException(8) when
  // the block cannot be allocated, CVUtilException(50003) for count < 0.
  static CVISpanList* create(int32_t count);
  static CVISpanList* copy(const CVISpanList& other);
  static void destroy(CVISpanList* list) { std::free(list); }

  int32_t getCount() const { return m_count; }
  CVISpan* getSpans() { return reinterpret_cast<CVISpan*>(&m_count + 1); }
  const CVISpan* getSpans() const { return reinterpret_cast<const CVISpan*>(&m_count + 1); }
  const CVISpan* begin() const { return getSpans(); }
  const CVISpan* end() const { return getSpans() + m_count; }
  // The first span whose end >= x, or end().
  const CVISpan* findSpan(int32_t x) const;
  // Null for an empty list.
  const CVISpan* getLastSpan() const { return m_count > 0 ? end() - 1 : nullptr; }

  CVISpanList(const CVISpanList&) = delete;
  CVISpanList& operator=(const CVISpanList&) = delete;

 private:
  friend class CVISpanListBuilder;
  CVISpanList() {}
  int32_t m_count = 0;
};

struct CVISpanListDeleter {
  void operator()(CVISpanList* list) const { CVISpanList::destroy(list); }
};
typedef std::unique_ptr<CVISpanList, CVISpanListDeleter> CVISpanListPtr;

// Row r of the mask belongs to row r of the buffers being merged, counted
// from their window origins. Rows without spans hold null.
class CVISpanMask {
 public:
  CVISpanMask() {}
  ~CVISpanMask() { clear(); }
  CVISpanMask(const CVISpanMask&) = delete;
  CVISpanMask& operator=(const CVISpanMask&) = delete;

  // Clears the mask, then n empty rows: 0, 8 when the rows cannot be
  // allocated, 50003 for n < 0.
  CV_STATUS setRowCount(int32_t n);
  void clear();
  // Deep copy; 8 on allocation failure (this mask is then empty).
  CV_STATUS copy(const CVISpanMask& other);

  int32_t getRowCount() const { return m_numRows; }
  // Null for an empty row or a row out of range.
  const CVISpanList* getRow(int32_t r) const {
    return r >= 0 && r < m_numRows ? m_rows[r] : nullptr;
  }
  // Takes ownership of list and frees the old row; a list with count 0 is
  // freed and the row left empty. A row out of range frees the list and
  // returns 50003.
  CV_STATUS setRow(int32_t r, CVISpanList* list);

  // This mask becomes max(a rows, b rows) rows; rows below min(a rows,
  // b rows) hold the intersection of a's and b's rows, the others are
  // empty. a or b may be this mask. 8 on allocation failure.
  CV_STATUS intersect(const CVISpanMask& a, const CVISpanMask& b);

  // Over every non-empty row: the first span's start and the last span's
  // end. INT_MAX, INT_MAX, INT_MIN, INT_MIN remain for an empty mask.
  void getBounds(int32_t& minCol, int32_t& minRow, int32_t& maxCol, int32_t& maxRow) const;

 private:
  int32_t m_numRows = 0;
  CVISpanList** m_rows = nullptr;
};

// Builds one span list at a time. Room grows in whole multiples of 256 spans,
// at least doubling, so a row of n spans costs O(log n) reallocations.
class CVISpanListBuilder {
 public:
  // Throws CVUtilException(8) when the first 256 spans cannot be allocated.
  CVISpanListBuilder();
  ~CVISpanListBuilder() { CVISpanList::destroy(m_list); }
  CVISpanListBuilder(const CVISpanListBuilder&) = delete;
  CVISpanListBuilder& operator=(const CVISpanListBuilder&) = delete;

  void reset() { m_list->m_count = 0; }
  // Throws CVUtilException(8) when the list cannot grow (the built spans are
  // then lost).
  void append(int32_t start, int32_t end) {
    if (m_list->m_count == m_capacity) grow();
    CVISpan& s = m_list->getSpans()[m_list->m_count++];
    s.start = start;
    s.end = end;
  }
  // The union of two sorted lists (null: empty). Overlapping spans merge;
  // spans that only touch ([0, 4] and [5, 9]) stay apart.
  void addUnion(const CVISpanList* a, const CVISpanList* b);
  // For every pair of overlapping spans, their common part.
  void addIntersection(const CVISpanList* a, const CVISpanList* b);
  // Merges overlapping spans of the built list in place (the union rule).
  void normalize();
  // A new copy of the built list, or null when it is empty. Throws
  // CVUtilException(8).
  CVISpanList* createList() const;

  int32_t getCount() const { return m_list->m_count; }
  int32_t getCapacity() const { return m_capacity; }
  const CVISpan* getSpans() const { return m_list->getSpans(); }

 private:
  void grow();
  CVISpanList* m_list = nullptr;
  int32_t m_capacity = 0;
};

// The samples of a no-data pixel in the kernels' sample type: 8-bit (uint8
// and sint8 buffers), 16-bit (uint16 and sint16) or float32.
template <class T>
class CVIPixelValues {
 public:
  // Throws CVUtilException(8) when out of memory.
  explicit CVIPixelValues(const CVIPixel& pixel) : CVIPixelValues(pixel, 0.0) {}
  CVIPixelValues(const CVIPixel& pixel, double tolerance)
      : m_numBands(pixel.getNumBands()), m_tolerance(tolerance) {
    m_values.reset(new (std::nothrow) T[m_numBands > 0 ? m_numBands : 1]);
    if (!m_values) throw CVUtilException(CV_OUT_OF_MEMORY);
    for (uint16_t i = 0; i < m_numBands; ++i) m_values[i] = sampleOf(pixel, i);
  }

  uint16_t getNumBands() const { return m_numBands; }
  const T* getValues() const { return m_values.get(); }
  T getValue(uint16_t i) const { return m_values[i]; }
  double getTolerance() const { return m_tolerance; }

 private:
  static T sampleOf(const CVIPixel& p, uint16_t i);
  uint16_t m_numBands;
  std::unique_ptr<T[]> m_values;
  double m_tolerance;
};

template <>
inline uint8_t CVIPixelValues<uint8_t>::sampleOf(const CVIPixel& p, uint16_t i) {
  return p.getSampleValueUint8(i);
}
template <>
inline uint16_t CVIPixelValues<uint16_t>::sampleOf(const CVIPixel& p, uint16_t i) {
  return p.getSampleValueUint16(i);
}
template <>
inline float CVIPixelValues<float>::sampleOf(const CVIPixel& p, uint16_t i) {
  return p.getSampleValueFloat32(i);
}

typedef CVIPixelValues<uint8_t> CVIPixelValues8;
typedef CVIPixelValues<uint16_t> CVIPixelValues16;
typedef CVIPixelValues<float> CVIPixelValuesFloat;

// What an image stage's getPixelMask returns: fills the mask of the valid
// pixels of a scene. Owners delete it through this interface.
class CVIMaskSource {
 public:
  virtual ~CVIMaskSource() {}
  virtual CV_STATUS getSceneMask(const CVIScene& scene, CVISpanMask& out) = 0;
};

// Merge modes.
enum : int32_t {
  CVI_MERGE_PIXEL_EXACT = 0,      // whole pixel differs from the no-data pixel
  CVI_MERGE_PIXEL_TOLERANCE = 1,  // whole pixel, tolerance rule over all bands
  CVI_MERGE_BAND_MIN = 2,         // per band, the smaller value wins
  CVI_MERGE_BAND_MAX = 3,         // per band, the larger value wins
  CVI_MERGE_BAND_EXACT = 4,       // per band, differs from the band's no-data value
  CVI_MERGE_BAND_TOLERANCE = 5,   // per band, tolerance rule on the band alone
};

// The mask of the source samples (both bands -1: whole pixels) to copy over
// the destination in the given mode: min(window rows) rows over min(window
// columns) columns, both windows read from their origins.
//
// Statuses: 3 for an unsupported mode, data type or band combination, and
// for modes 0, 1, 4, 5 without a no-data pixel; 50016-50018 when the pixel
// props differ (whole pixels) or the two bands differ in type; 50003 for a
// band beyond either buffer; 50018 when the no-data pixel has fewer bands
// than the comparison needs; 50015 for a magnification that is not positive
// in the tolerance modes; 8 when out of memory.
CV_STATUS buildMergeMask(int32_t mode, double magnification, const CVISceneBuffer& destination,
                         int32_t destinationBand, const CVISceneBuffer& source, int32_t sourceBand,
                         const CVIPixel* noData, CVISpanMask& out);

}  // namespace Corvane
