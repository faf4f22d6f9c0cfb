#include "zelplugin/cache/CVvSimpleDecodeCacheImp.h"

#include <cmath>
#include <cstring>
#include <new>

#include "foundation/com/CVComPtrUtil.h"
#include "foundation/com/CVvNavigator.h"
#include "zelplugin/start/CVZelTrace.h"

namespace Corvane {

namespace {

// A scene value cut to whole pixels; false when it is not finite or does
// not fit 64 bits.
bool wholePixels(double v, int64_t& out) {
  if (!std::isfinite(v) || !(v > -9.2e18 && v < 9.2e18)) return false;
  out = (int64_t)v;  // truncation, as requests of one block differ only in fractions
  return true;
}

bool sameLayout(const CVvPixelLayout& a, const CVvPixelLayout& b) {
  CVvDecodeBufCacheKey ka, kb;
  CVvDecodeBufConfig ca, cb;
  ca.layout = a;
  cb.layout = b;
  ca.mag = cb.mag = 1.0;
  return CVvDecodeBufCacheKey::of(ca, ka) && CVvDecodeBufCacheKey::of(cb, kb) && std::memcmp(&ka, &kb, sizeof ka) == 0;
}

}  // namespace

bool CVvDecodeBufCacheKey::of(const CVvDecodeBufConfig& request, CVvDecodeBufCacheKey& key) {
  key = CVvDecodeBufCacheKey();
  if (!wholePixels(request.x, key.x) || !wholePixels(request.y, key.y) || !wholePixels(request.width, key.width) ||
      !wholePixels(request.height, key.height))
    return false;
  if (!std::isfinite(request.mag) || !(request.mag > 0)) return false;
  key.level = magToLevelCeil(request.mag);
  key.layout = request.layout;
  for (int i = request.layout.sampleCount(); i < CVV_MAX_SAMPLES; ++i) key.layout.sampleMap[i] = 0;
  return true;
}

uint32_t CVvDecodeBufCacheKeyOps::bucketOf(const CVvDecodeBufCacheKey& key, uint32_t bucketCount) {
  // FNV-1a over the key's bytes.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&key);
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < sizeof key; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return (uint32_t)(h % bucketCount);
}

bool CVvDecodeBufCacheKeyOps::equal(const CVvDecodeBufCacheKey& a, const CVvDecodeBufCacheKey& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

CVvSimpleDecodeCacheImp::CVvSimpleDecodeCacheImp() { SetCapacity(DEFAULT_CAPACITY); }

CVvSimpleDecodeCacheImp::~CVvSimpleDecodeCacheImp() {
  delete m_cache;  // every cached buffer goes through the data operations
  m_cache = nullptr;
}

CVvSimpleDecodeCacheImp* CVvSimpleDecodeCacheImp::create() { return new (std::nothrow) CVvSimpleDecodeCacheImp(); }

HRESULT CVvSimpleDecodeCacheImp::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (IsEqualIID(iid, IID_ICVDecodeCache)) return answer(static_cast<ICVDecodeCache*>(this), out);
  return CVvContentBase::queryOwnInterface(iid, out);
}

HRESULT CVvSimpleDecodeCacheImp::SetCapacity(uint32_t count) {
  CVMutexLock held(&m_mutex);
  if (count == m_capacity && m_cache != nullptr) return S_OK;
  delete m_cache;
  m_cache = nullptr;
  m_capacity = count;
  CVvDecodeBufDataCache* cache = new (std::nothrow) CVvDecodeBufDataCache();
  if (cache == nullptr) return E_OUTOFMEMORY;
  if (cache->initialize(HASH_BUCKETS, count, true) != CV_OK) {
    delete cache;
    return E_OUTOFMEMORY;
  }
  m_cache = cache;
  return S_OK;
}

// The figures are read under the mutex: hosts read blocks on several
// threads, and the table changes under a reader otherwise.
uint32_t CVvSimpleDecodeCacheImp::GetHeapUsage() {
  CVMutexLock held(&m_mutex);
  if (m_cache == nullptr) return 0;
  const uint64_t bytes = m_cache->memoryUsage();
  return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)bytes;
}

uint32_t CVvSimpleDecodeCacheImp::GetNumEntries() {
  CVMutexLock held(&m_mutex);
  return m_cache ? m_cache->entryCount() : 0;
}

HRESULT CVvSimpleDecodeCacheImp::Decode(CVvDecodeBufConfig* config, int32_t quality, CVvDecodeProgress* reserved) {
  CVvDecodeBufCacheKey key;
  if (quality != CVV_BEST_QUALITY || config == nullptr || config->buffer == nullptr || m_cache == nullptr ||
      !CVvDecodeBufCacheKey::of(*config, key))
    return CVvContentBase::Decode(config, quality, reserved);
  const uint64_t size = config->getBufferSize();

  {
    // The lookup and the copy out under one hold of the mutex: another
    // caller's insertion may evict (and free) the entry otherwise.
    CVMutexLock held(&m_mutex);
    CVvDecodeBufMgr* cached = m_cache ? m_cache->find(key) : nullptr;
    if (cached != nullptr && cached->buf.buffer != nullptr && cached->buf.getBufferSize() == size) {
      std::memcpy(config->buffer, cached->buf.buffer, (size_t)size);
      config->state = cached->buf.state;
      config->decoded = cached->buf.decoded;
      return S_OK;
    }
  }

  CVvDecodeBufMgr* copy = new (std::nothrow) CVvDecodeBufMgr();
  if (copy == nullptr) return E_OUTOFMEMORY;
  copy->buf = *config;
  copy->buf.buffer = nullptr;
  copy->buf.ownsBuffer = 0;
  if (copy->buf.alloc() == 0) {
    delete copy;
    return E_OUTOFMEMORY;
  }
  if (copy->buf.getBufferSize() != size || !sameLayout(copy->buf.layout, config->layout)) {
    // A request whose own row bytes or sample map its buffer record does
    // not reproduce: decoded straight into the caller's buffer, uncached.
    delete copy;
    return CVvContentBase::Decode(config, quality, reserved);
  }
  HRESULT hr = CVvContentBase::Decode(&copy->buf, CVV_BEST_QUALITY, reserved);
  if (FAILED(hr)) {
    delete copy;
    return hr;
  }
  std::memcpy(config->buffer, copy->buf.buffer, (size_t)size);
  config->state = copy->buf.state;
  config->decoded = copy->buf.decoded;
  CVMutexLock held(&m_mutex);
  if (m_cache == nullptr || !m_cache->insert(key, copy)) delete copy;  // no slot free: the copy stays ours
  return S_OK;
}

void zelTraceCache(IUnknown* content) {
  if (content == nullptr || zelLogFile() == nullptr) return;
  CVComRef<ICVDecodeCache> cache;
  if (FAILED(content->QueryInterface(IID_ICVDecodeCache, cache.outVoid())) || !cache) return;
  const uint32_t usage = cache->GetHeapUsage();
  const uint32_t entries = cache->GetNumEntries();
  zelTraceInt("pCache->GetHeapUsage()", (int32_t)usage);
  zelTraceInt("pCache->GetNumEntries()", (int32_t)entries);
  if (entries > 0) zelTraceInt("pCache->GetHeapUsage()/pCache->GetNumEntries()", (int32_t)(usage / entries));
}

}  // namespace Corvane
