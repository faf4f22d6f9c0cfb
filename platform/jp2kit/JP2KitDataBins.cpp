/*
 * Collects byte ranges into data bins keyed by class, stream and id, and reads them back as
 * streams. A bin holds an unbroken run of bytes from offset 0 and grows only at its end, until a
 * final range completes it. The cache has a single read scope and position; a DataBinSource keeps
 * its own key and position and sets the shared scope anew when it reads or seeks, so several
 * sources can take turns on one cache.
 */
#include "platform/jp2kit/JP2KitDataBins.h"

#include <algorithm>
#include <cstring>

namespace Corvane {
namespace jp2kit {

const DataBinCache::Bin* DataBinCache::find(int32_t cls, int64_t stream, int64_t id) const {
  const auto it = m_bins.find(Key(cls, stream, id));
  return it == m_bins.end() ? nullptr : &it->second;
}

// An absent bin gives length 0 and complete false, which sets it apart from an empty bin that is
// complete.
int64_t DataBinCache::getDataBinLength(int32_t cls, int64_t stream, int64_t id, bool& complete) const {
  const Bin* bin = find(cls, stream, id);
  complete = bin != nullptr && bin->complete;
  return bin != nullptr ? int64_t(bin->bytes.size()) : 0;
}

bool DataBinCache::addToDataBin(int32_t cls, int64_t stream, int64_t id, const uint8_t* data, int64_t offset,
                                int64_t count, bool final, bool addAsMostRecent, bool markIfAugmented) {
  if (cls < 0 || cls >= BIN_CLASS_COUNT || stream < 0 || id < 0 || offset < 0 || count < 0) return false;
  if (count > 0 && data == nullptr) return false;
  // Subtracting instead of adding keeps the test from overflowing.
  if (offset > kMaxDataBinBytes || count > kMaxDataBinBytes - offset) return false;
  Bin& bin = m_bins[Key(cls, stream, id)];
  const int64_t held = int64_t(bin.bytes.size());
  if (offset > held) return false;  // a gap
  const int64_t end = offset + count;
  if (bin.complete && end > held) return false;  // past a known end
  if (end > held) {
    const int64_t fresh = end - held;
    // Only the part past the held bytes is copied: with 100 held, offset 80 and count 50, the last
    // 30 bytes are added. Overlapping bytes are not compared.
    bin.bytes.insert(bin.bytes.end(), data + (held - offset), data + count);
    m_bytes += fresh;
    // Set only when the bin grows, and then a false markIfAugmented clears an earlier mark.
    bin.marked = markIfAugmented;
  }
  // A final range that ends before the held bytes does not complete the bin. An empty final range
  // at the held length does.
  if (final && end >= int64_t(bin.bytes.size())) bin.complete = true;
  bin.mostRecent = addAsMostRecent;
  return true;
}

bool DataBinCache::markDataBin(int32_t cls, int64_t stream, int64_t id) {
  const auto it = m_bins.find(Key(cls, stream, id));
  if (it == m_bins.end()) return false;
  it->second.marked = true;
  return true;
}

bool DataBinCache::isMarked(int32_t cls, int64_t stream, int64_t id) const {
  const Bin* bin = find(cls, stream, id);
  return bin != nullptr && bin->marked;
}

// The bin need not exist yet. Only its key is kept and looked up on each access, so bytes that
// arrive later become readable.
int64_t DataBinCache::setReadScope(int32_t cls, int64_t stream, int64_t id, int32_t /*tnum*/) {
  m_scope = Key(cls, stream, id);
  m_position = 0;
  return getScopeLength();
}

// The pointer holds only until the bin grows, since adding bytes may move its storage.
const uint8_t* DataBinCache::getScopeBytes() const {
  const Bin* bin = find(std::get<0>(m_scope), std::get<1>(m_scope), std::get<2>(m_scope));
  return bin != nullptr && !bin->bytes.empty() ? bin->bytes.data() : nullptr;
}

int64_t DataBinCache::getScopeLength() const {
  const Bin* bin = find(std::get<0>(m_scope), std::get<1>(m_scope), std::get<2>(m_scope));
  return bin != nullptr ? int64_t(bin->bytes.size()) : 0;
}

bool DataBinCache::isScopeComplete() const {
  const Bin* bin = find(std::get<0>(m_scope), std::get<1>(m_scope), std::get<2>(m_scope));
  return bin != nullptr && bin->complete;
}

const uint8_t* DataBinCache::peekDataBin(int32_t cls, int64_t stream, int64_t id, int64_t& length) const {
  const Bin* bin = find(cls, stream, id);
  length = bin != nullptr ? int64_t(bin->bytes.size()) : 0;
  return length > 0 ? bin->bytes.data() : nullptr;
}

// Returns 0 at the end of the held bytes, whether or not the bin is complete; isScopeComplete
// tells the two apart.
int32_t DataBinCache::read(uint8_t* buffer, int32_t count) {
  if (buffer == nullptr || count <= 0) return 0;
  const int64_t length = getScopeLength();
  if (m_position >= length) return 0;
  const int64_t n = std::min<int64_t>(count, length - m_position);
  std::memcpy(buffer, getScopeBytes() + m_position, size_t(n));
  m_position += n;
  return int32_t(n);
}

bool DataBinCache::seek(int64_t position) {
  if (position < 0 || position > getScopeLength()) return false;
  m_position = position;
  return true;
}

// The length is unknown (-1) while the bin may still grow.
int64_t DataBinCache::getLength() { return isScopeComplete() ? getScopeLength() : -1; }

int32_t DataBinSource::read(uint8_t* buffer, int32_t count) {
  if (m_cache == nullptr) return 0;
  // Another source may have moved the shared scope since the last read, so key and position are
  // set again. This also displaces a scope that was set directly on the cache.
  m_cache->setReadScope(m_cls, m_stream, m_id);
  if (!m_cache->seek(m_position)) return 0;
  const int32_t got = m_cache->read(buffer, count);
  m_position += got;
  return got;
}

bool DataBinSource::seek(int64_t position) {
  if (m_cache == nullptr || position < 0) return false;
  // setReadScope returns the bytes held now, so a seek past what has arrived fails until more is
  // added.
  if (position > m_cache->setReadScope(m_cls, m_stream, m_id)) return false;
  m_position = position;
  return true;
}

int64_t DataBinSource::getLength() {
  if (m_cache == nullptr) return -1;
  bool complete = false;
  // Asks by key and leaves the shared scope alone, unlike read and seek.
  const int64_t length = m_cache->getDataBinLength(m_cls, m_stream, m_id, complete);
  return complete ? length : -1;
}

}  // namespace jp2kit
}  // namespace Corvane
