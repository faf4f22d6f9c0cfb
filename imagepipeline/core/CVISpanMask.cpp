/*
 * Keeps a sorted list of column spans for each image row and combines such lists and whole masks.
 * A list is one heap block with a single owner: the builder gathers spans in a block it reuses,
 * createList hands out a copy of just the spans built, and a mask row takes that copy over and
 * frees it later. A row without spans is null. Allocation failures travel as CVUtilException
 * between lists and builder, and the mask's methods turn them into status codes.
 */
#include "imagepipeline/core/CVISpanMask.h"

#include <algorithm>
#include <cstring>

namespace Corvane {

// ------------------------------------------------------------------ span lists

CVISpanList* CVISpanList::create(int32_t count) {
  if (count < 0) throw CVUtilException(CV_IMG_INVALID_ARGUMENT);
  // Count and spans share one block, which is why getSpans is simply the address after m_count and
  // destroy is a single free. Three spans take 4 + 3 * 8 = 28 bytes.
  void* block = std::malloc(sizeof(int32_t) + (size_t)count * sizeof(CVISpan));
  if (block == nullptr) throw CVUtilException(CV_OUT_OF_MEMORY);
  CVISpanList* list = new (block) CVISpanList();
  list->m_count = count;
  return list;
}

CVISpanList* CVISpanList::copy(const CVISpanList& other) {
  CVISpanList* list = create(other.m_count);
  std::memcpy(list->getSpans(), other.getSpans(), (size_t)other.m_count * sizeof(CVISpan));
  return list;
}

// Searching by end works because the ends of sorted, non-overlapping spans rise too. With [0, 4]
// and [10, 12], x = 5 yields [10, 12], so the caller still has to compare start with x to learn
// whether x is covered.
const CVISpan* CVISpanList::findSpan(int32_t x) const {
  return std::lower_bound(begin(), end(), x, [](const CVISpan& s, int32_t v) { return s.end < v; });
}

// ------------------------------------------------------------------ masks

CV_STATUS CVISpanMask::setRowCount(int32_t n) {
  clear();
  if (n < 0) return CV_IMG_INVALID_ARGUMENT;
  if (n == 0) return CV_OK;
  // The slots must start as null, since clear and setRow pass whatever they hold to destroy and
  // getRow reports it as the row.
  m_rows = static_cast<CVISpanList**>(std::calloc((size_t)n, sizeof(CVISpanList*)));
  if (m_rows == nullptr) return CV_OUT_OF_MEMORY;
  m_numRows = n;
  return CV_OK;
}

void CVISpanMask::clear() {
  for (int32_t r = 0; r < m_numRows; ++r) CVISpanList::destroy(m_rows[r]);
  std::free(m_rows);
  m_rows = nullptr;
  m_numRows = 0;
}

CV_STATUS CVISpanMask::copy(const CVISpanMask& other) {
  // Without this return, setRowCount would free the very rows that are to be copied.
  if (&other == this) return CV_OK;
  CV_STATUS s = setRowCount(other.m_numRows);
  if (s != CV_OK) return s;
  for (int32_t r = 0; r < m_numRows; ++r) {
    if (other.m_rows[r] == nullptr) continue;
    try {
      m_rows[r] = CVISpanList::copy(*other.m_rows[r]);
    } catch (const CVUtilException& e) {
      clear();
      return e.getStatus();
    }
  }
  return CV_OK;
}

CV_STATUS CVISpanMask::setRow(int32_t r, CVISpanList* list) {
  if (r < 0 || r >= m_numRows) {
    CVISpanList::destroy(list);
    return CV_IMG_INVALID_ARGUMENT;
  }
  CVISpanList::destroy(m_rows[r]);
  if (list != nullptr && list->getCount() == 0) {
    CVISpanList::destroy(list);
    list = nullptr;
  }
  m_rows[r] = list;
  return CV_OK;
}

CV_STATUS CVISpanMask::intersect(const CVISpanMask& a, const CVISpanMask& b) {
  // Built apart and swapped in, so a or b may be this mask.
  CVISpanMask result;
  CV_STATUS s = result.setRowCount(std::max(a.m_numRows, b.m_numRows));
  if (s != CV_OK) return s;
  try {
    CVISpanListBuilder builder;
    const int32_t common = std::min(a.m_numRows, b.m_numRows);
    for (int32_t r = 0; r < common; ++r) {
      if (a.m_rows[r] == nullptr || b.m_rows[r] == nullptr) continue;
      builder.reset();
      builder.addIntersection(a.m_rows[r], b.m_rows[r]);
      result.m_rows[r] = builder.createList();
    }
  } catch (const CVUtilException& e) {
    return e.getStatus();
  }
  // The previous rows go into result and are freed by its destructor. The error returns above
  // leave this mask as it was.
  std::swap(m_numRows, result.m_numRows);
  std::swap(m_rows, result.m_rows);
  return CV_OK;
}

void CVISpanMask::getBounds(int32_t& minCol, int32_t& minRow, int32_t& maxCol, int32_t& maxRow) const {
  minCol = INT_MAX;
  minRow = INT_MAX;
  maxCol = INT_MIN;
  maxRow = INT_MIN;
  for (int32_t r = 0; r < m_numRows; ++r) {
    const CVISpanList* l = m_rows[r];
    if (l == nullptr || l->getCount() == 0) continue;
    minCol = std::min(minCol, l->begin()->start);
    maxCol = std::max(maxCol, l->getLastSpan()->end);
    minRow = std::min(minRow, r);
    maxRow = std::max(maxRow, r);
  }
}

// ------------------------------------------------------------------ builder

namespace {
constexpr int32_t kSpanStep = 256;
}

CVISpanListBuilder::CVISpanListBuilder() {
  m_list = CVISpanList::create(kSpanStep);
  m_list->m_count = 0;
  m_capacity = kSpanStep;
}

void CVISpanListBuilder::grow() {
  // Doubling keeps appends amortised O(1) on checkerboard-like rows.
  const int64_t wanted = std::max<int64_t>((int64_t)m_capacity * 2, (int64_t)m_capacity + kSpanStep);
  const int64_t rounded = (wanted + kSpanStep - 1) / kSpanStep * kSpanStep;
  void* block = nullptr;
  // Beyond this limit realloc is not even tried, and block stays null, so an oversized request
  // takes the same path as a failed one.
  if (rounded <= INT32_MAX / (int64_t)sizeof(CVISpan))
    block = std::realloc(m_list, sizeof(int32_t) + (size_t)rounded * sizeof(CVISpan));
  if (block == nullptr) {
    // The spans built so far are dropped; the old block stays so that the
    // builder remains usable (and is freed with it).
    m_list->m_count = 0;
    throw CVUtilException(CV_OUT_OF_MEMORY);
  }
  m_list = static_cast<CVISpanList*>(block);
  m_capacity = (int32_t)rounded;
}

// Walks both lists in order of start and holds back one open span until the next start lies beyond
// its end. For [0, 4], [10, 12] and [3, 7], the open span grows to [0, 7], is appended when 10
// arrives, and [10, 12] follows at the end.
void CVISpanListBuilder::addUnion(const CVISpanList* a, const CVISpanList* b) {
  const CVISpan* pa = a != nullptr ? a->begin() : nullptr;
  const CVISpan* ea = a != nullptr ? a->end() : nullptr;
  const CVISpan* pb = b != nullptr ? b->begin() : nullptr;
  const CVISpan* eb = b != nullptr ? b->end() : nullptr;
  bool open = false;
  CVISpan cur = {0, 0};
  while (pa != ea || pb != eb) {
    const CVISpan* next;
    if (pb == eb || (pa != ea && pa->start <= pb->start))
      next = pa++;
    else
      next = pb++;
    if (!open) {
      cur = *next;
      open = true;
    } else if (next->start > cur.end) {
      append(cur.start, cur.end);
      cur = *next;
    } else if (next->end > cur.end) {
      cur.end = next->end;
    }
  }
  if (open) append(cur.start, cur.end);
}

// After each pair, the span that ends first is left behind, as it cannot meet anything later in
// the other list. For [0, 10] against [2, 4], [8, 15] this appends [2, 4], then [8, 10].
void CVISpanListBuilder::addIntersection(const CVISpanList* a, const CVISpanList* b) {
  if (a == nullptr || b == nullptr) return;
  const CVISpan *pa = a->begin(), *ea = a->end(), *pb = b->begin(), *eb = b->end();
  while (pa != ea && pb != eb) {
    const int32_t lo = std::max(pa->start, pb->start);
    const int32_t hi = std::min(pa->end, pb->end);
    if (lo <= hi) append(lo, hi);
    if (pa->end < pb->end) {
      ++pa;
    } else if (pb->end < pa->end) {
      ++pb;
    } else {
      ++pa;
      ++pb;
    }
  }
}

// Relies on the spans having been appended in order of start, because each one is compared only
// with the last span kept. [0, 5], [3, 4], [5, 9] becomes [0, 9].
void CVISpanListBuilder::normalize() {
  const int32_t n = m_list->m_count;
  if (n < 2) return;
  CVISpan* s = m_list->getSpans();
  int32_t out = 0;
  for (int32_t i = 1; i < n; ++i) {
    if (s[i].start > s[out].end) {
      s[++out] = s[i];
    } else if (s[i].end > s[out].end) {
      s[out].end = s[i].end;
    }
  }
  m_list->m_count = out + 1;
}

CVISpanList* CVISpanListBuilder::createList() const {
  if (m_list->m_count == 0) return nullptr;
  return CVISpanList::copy(*m_list);
}

}  // namespace Corvane
