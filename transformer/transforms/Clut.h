// Colour tables: a buffer may hold indices into a table of colours instead
// of colours. On the input side a transformer reads entry k for index k; on
// the output side it asks the table's matcher which entry stands for the
// colour it computed and stores that index.
//
// The library fills no table and supplies no matcher: a caller that uses a
// table sets its description, entries and (for an output table) a matcher
// of its own. A transformer refuses a table it cannot use safely, with
// CV_XFORM_COLOR_TABLE (15006): an index beyond the entries, an output table
// without a matcher, entries that do not cover their description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "transformer/transforms/ImageBufferInfo.h"
#include "transformer/transforms/Pixel.h"

namespace Corvane {

class Clut;

class ClutMatcher {
 public:
  // The index of the entry that stands for the pixel (a Pixel in the
  // table's colour space and sample type).
  virtual int findIndex(const Pixel& pixel) = 0;
  // A copy owned by newOwner (the table being assigned to).
  virtual ClutMatcher* clone(Clut& newOwner) const = 0;
  // Virtual, so that a table frees the caller's matcher class whole.
  virtual ~ClutMatcher() = default;
};

class Clut {
 public:
  // Default description, no matcher, no entries.
  Clut();
  // A copy: description, entries, and a clone of the matcher owned by the
  // copy. CVUtilException(8) when the entries cannot be copied.
  Clut(const Clut& other);
  Clut& operator=(const Clut& other);
  ~Clut();

  // The description of the entries: colour space, sample type, and
  // samplesPerPixel samples per entry laid out by the map.
  const ImageBufferInfo& getInfo() const { return m_info; }
  void setInfo(const ImageBufferInfo& info) { m_info = info; }

  ClutMatcher* getMatcher() const { return m_matcher.get(); }
  // Takes ownership; frees the previous matcher.
  void setMatcher(ClutMatcher* matcher) { m_matcher.reset(matcher); }

  int getNumEntries() const { return m_numEntries; }
  bool hasEntries() const { return m_numEntries > 0 && m_table != nullptr; }
  // Copies count entries of the current description (count x samplesPerPixel
  // samples of its sample type) from samples; count 0 or null samples
  // empties the table. CVUtilException(8) when the copy cannot be made.
  void setEntries(int count, const void* samples);
  // Size of the stored entries in bytes.
  size_t getTableBytes() const { return m_tableBytes; }

  // Entry k, k x samplesPerPixel samples after the table's start. Unchecked:
  // the transformers check every index against getNumEntries first.
  template <class T>
  const T* entry(int k) const {
    return reinterpret_cast<const T*>(m_table) + (ptrdiff_t)k * m_info.getSamplesPerPixel();
  }

  // The matcher's answer; -1 without a matcher.
  int findIndex(const Pixel& pixel) { return m_matcher ? m_matcher->findIndex(pixel) : -1; }

 private:
  ImageBufferInfo m_info;
  std::unique_ptr<ClutMatcher> m_matcher;
  int m_numEntries = 0;
  uint8_t* m_table = nullptr;
  size_t m_tableBytes = 0;
};

}  // namespace Corvane
