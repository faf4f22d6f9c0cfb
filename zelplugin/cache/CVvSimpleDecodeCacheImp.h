// The decode-buffer cache: a content placed in front of the engine's
// content source of each open reference-list file. The raster-format host
// reads an image band by band and asks every band for the same block; the
// first request decodes all bands, and the others are served by copying the
// cached pixels.
//
// What is cached: best-quality decodes (quality 2) into a caller's buffer,
// the last few buffers (10 unless SetCapacity says otherwise), the least
// recently used going first. Other qualities, requests without a buffer
// and scenes that name no whole number of pixels or no resolution level
// (an infinite or non-positive magnification) pass straight through.
//
// When two requests share an entry: their scenes agree in x, y, width and
// height cut to whole pixels and in the resolution level ceil(-log2(mag)),
// and their pixel layouts (colour space, samples, stride, data type, order,
// alignment, row bytes, sample map, bits) are equal. Every one of these
// values is kept whole in the key, so no two different scenes ever meet,
// however large (x of 65536, a width of 4096 ...). A hit is also used only
// when the cached buffer has exactly the request's size.
//
// A failed decode is not cached. One mutex guards the table: every lookup
// with its copy out, every insertion, SetCapacity and the figures of
// GetHeapUsage and GetNumEntries; a miss decodes outside it, so two callers
// missing on one key both decode and both store.
#pragma once

#include <cstdint>

#include "foundation/com/CVvContentBase.h"
#include "foundation/support/CVUtils.h"
#include "renderengine/cache/CVDataCache.h"

namespace Corvane {

// The key of one cached buffer: the request's scene and layout.
struct CVvDecodeBufCacheKey {
  int64_t x = 0;
  int64_t y = 0;
  int64_t width = 0;
  int64_t height = 0;
  int32_t level = 0;
  int32_t reserved = 0;  // 0: keys are compared and hashed byte by byte
  CVvPixelLayout layout = {};  // sample map entries past the samples are 0

  // The key of a request; false when its scene cannot be keyed (a value that
  // is not finite or does not fit 64 bits, a magnification that is not
  // positive and finite).
  static bool of(const CVvDecodeBufConfig& request, CVvDecodeBufCacheKey& key);
};
static_assert(sizeof(CVvDecodeBufCacheKey) == 40 + sizeof(CVvPixelLayout), "no padding inside the key");

struct CVvDecodeBufCacheKeyOps {
  static uint32_t bucketOf(const CVvDecodeBufCacheKey& key, uint32_t bucketCount);
  static bool equal(const CVvDecodeBufCacheKey& a, const CVvDecodeBufCacheKey& b);
};

// One cached buffer: a whole copy of the decoded request with its own pixels.
struct CVvDecodeBufMgr {
  CVvDecodeBufConfig buf;
};

struct CVvDecodeBufCacheDataOps {
  CVvDecodeBufMgr* nullValue() const { return nullptr; }
  void deleteValue(CVvDecodeBufMgr*& value) {
    delete value;
    value = nullptr;
  }
  uint64_t valueSize(CVvDecodeBufMgr* const& value) const { return value ? value->buf.getBufferSize() : 0; }
};

typedef CVDataCache<CVvDecodeBufCacheKey, uint32_t, CVvDecodeBufMgr*, uint32_t, CVvDecodeBufCacheKeyOps,
                    CVvDecodeBufCacheDataOps>
    CVvDecodeBufDataCache;

class CVvSimpleDecodeCacheImp : public CVvContentBase, public ICVDecodeCache {
 public:
  static constexpr uint32_t DEFAULT_CAPACITY = 10;
  static constexpr uint32_t HASH_BUCKETS = 9887;

  CVvSimpleDecodeCacheImp();
  ~CVvSimpleDecodeCacheImp() override;
  // A new cache with one reference; null when memory is short.
  static CVvSimpleDecodeCacheImp* create();

  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  HRESULT STDMETHODCALLTYPE Decode(CVvDecodeBufConfig* config, int32_t quality,
                                   CVvDecodeProgress* reserved) override;

  // ICVDecodeCache. SetCapacity empties the cache (unless the count is the
  // capacity and a cache exists); E_OUTOFMEMORY leaves no cache, and
  // decodes then pass through.
  HRESULT STDMETHODCALLTYPE SetCapacity(uint32_t count) override;
  uint32_t STDMETHODCALLTYPE GetHeapUsage() override;
  uint32_t STDMETHODCALLTYPE GetNumEntries() override;

 private:
  uint32_t m_capacity = 0;
  CVvDecodeBufDataCache* m_cache = nullptr;
  CVMutex m_mutex;
};

// The cache's figures in the trace log, for a content that has a cache
// (nothing for one without): "pCache->GetHeapUsage()", "pCache->GetNumEntries()"
// and, when it holds entries, "pCache->GetHeapUsage()/pCache->GetNumEntries()"
// (whole bytes per entry).
void zelTraceCache(IUnknown* content);

}  // namespace Corvane
