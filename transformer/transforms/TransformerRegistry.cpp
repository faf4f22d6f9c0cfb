/*
 * Keeps one factory per pair of colour-space codes for the whole process and has it create
 * transformers on request. Registration and lookup build the same text key, and a lookup without a
 * match may fall back to the separately held identity factory. One reader-writer lock guards both:
 * lookups share it, changes hold it alone.
 */
#include "transformer/transforms/TransformerRegistry.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>

#include "foundation/support/CVStatus.h"
#include "transformer/transforms/TransformerFactories.h"

namespace Corvane {

namespace {

using FactoryMap = std::map<std::string, std::unique_ptr<TransformerFactory>, std::less<>>;

struct Registry {
  std::shared_mutex lock;
  std::unique_ptr<FactoryMap> map;  // made on first use
  std::unique_ptr<TransformerFactory> identity;
};

Registry& registry() {
  static Registry r;
  return r;
}

// The key in a buffer of its own: lookups allocate nothing.
struct Key {
  // Two ints of at most 11 characters, ".to." and the terminator need 27 bytes, so no key is cut
  // short. Source 1 and destination 2 give "1.to.2".
  char text[32];
  explicit Key(int destinationCode, int sourceCode) {
    std::snprintf(text, sizeof text, "%d.to.%d", sourceCode, destinationCode);
  }
  std::string_view view() const { return std::string_view(text); }
};

bool needsNoConversion(int32_t dst, int32_t src) {
  return dst == src ||
         (dst == XformColorSpace::Grayscale && (src == XformColorSpace::YIQ || src == XformColorSpace::YIQK));
}

template <class Imp>
void registerOne() {
  TransformerFactory* f = new (std::nothrow) XColorSpaceTransformerFactory<Imp>();
  if (f == nullptr) throw CVUtilException(CV_OUT_OF_MEMORY);
  registerColorSpaceTransformerFactory(f);
}

}  // namespace

std::string makeTransformerKey(int destinationCode, int sourceCode) {
  return std::string(Key(destinationCode, sourceCode).view());
}

void registerColorSpaceTransformerFactory(TransformerFactory* factory) {
  if (factory == nullptr) return;
  // Ownership is taken before the key, the lock or the map can fail, so the factory is freed on
  // every throwing path.
  std::unique_ptr<TransformerFactory> owned(factory);
  const Key key(owned->getDestinationColorSpace(), owned->getSourceColorSpace());
  Registry& r = registry();
  std::unique_lock<std::shared_mutex> write(r.lock);
  try {
    if (!r.map) r.map.reset(new FactoryMap);
    auto it = r.map->find(key.view());
    if (it != r.map->end()) it->second = std::move(owned);  // frees the one before
    else r.map->emplace(std::string(key.view()), std::move(owned));
  } catch (const std::bad_alloc&) {
    throw CVUtilException(CV_OUT_OF_MEMORY);
  }
}

void setIdentityTransformerFactory(TransformerFactory* factory) {
  Registry& r = registry();
  std::unique_lock<std::shared_mutex> write(r.lock);
  r.identity.reset(factory);
}

ImageTransformer* findColorSpaceTransformer(const ImageBufferInfo& dst, const ImageBufferInfo& src) {
  Registry& r = registry();
  std::shared_lock<std::shared_mutex> read(r.lock);
  if (!r.map) {
    // A shared lock cannot be upgraded, so it is released first; another thread may make the map
    // meanwhile, hence the second test under the exclusive lock.
    read.unlock();
    {
      std::unique_lock<std::shared_mutex> write(r.lock);
      if (!r.map) r.map.reset(new (std::nothrow) FactoryMap);
    }
    read.lock();
    // Null here means the allocation failed or a clear ran between the two locks.
    if (!r.map) return nullptr;
  }
  const Key key(dst.getColorSpace(), src.getColorSpace());
  auto it = r.map->find(key.view());
  // The shared lock is still held, so the factory cannot be freed while it creates. A null result
  // for an unsupported sample type is final: the identity factory is not tried.
  if (it != r.map->end()) return it->second->createTransformer(dst, src);
  if (needsNoConversion(dst.getColorSpace(), src.getColorSpace()) && r.identity)
    return r.identity->createTransformer(dst, src);
  return nullptr;
}

void clearColorSpaceTransformerFactories() {
  Registry& r = registry();
  std::unique_lock<std::shared_mutex> write(r.lock);
  r.identity.reset();
  r.map.reset();
}

// Each registration takes the lock by itself, so a concurrent lookup may see only some of the
// pairs. Running this again replaces the stored factories.
void registerColorSpaceTransformerFactories() {
  registerOne<CMYKtoRGBFactoryImp>();
  registerOne<CMYKtoRGBKFactoryImp>();
  registerOne<RGBtoCMYKFactoryImp>();
  registerOne<RGBtoGrayscaleFactoryImp>();
  registerOne<YIQtoRGBFactoryImp>();
  registerOne<RGBtoYIQFactoryImp>();
  registerOne<CMYKtoYIQKFactoryImp>();
  registerOne<YIQKtoCMYKFactoryImp>();
  registerOne<YIQKtoRGBFactoryImp>();
  registerOne<GrayscaleToRGBFactoryImp>();
  TransformerFactory* identity = new (std::nothrow) XColorSpaceTransformerFactory<IdentityImp>();
  if (identity == nullptr) throw CVUtilException(CV_OUT_OF_MEMORY);
  setIdentityTransformerFactory(identity);
}

}  // namespace Corvane
