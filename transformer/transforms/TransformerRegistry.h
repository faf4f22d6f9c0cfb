// The process-wide registry of transformer factories: a map from the key
// "S.to.D" (source colour-space code first, "%d.to.%d") to the factory of
// that pair, and an identity factory kept beside it for the pairs that need
// no colour conversion.
//
// findColorSpaceTransformer (dst, src) answers, in this order:
//   1. the factory registered under src's and dst's codes;
//   2. the identity transformer when the codes are equal (multispectral
//      included) or when the destination is grayscale and the source YIQ or
//      YIQK (the gray sample gets the luminance);
//   3. null.
// A factory hands out a transformer for the descriptions' sample types
// (0 8-bit, 1 16-bit, 10 float), destination first; any other sample type
// on either side gives null, as does a failed allocation. The caller owns
// and deletes what it gets.
//
// The transformer component fills the registry when it is attached to the
// process (registerColorSpaceTransformerFactories) and empties it when it is
// detached (clearColorSpaceTransformerFactories). Lookups may run on any
// number of threads at once: the registry is guarded, and a lookup never
// changes the map.
#pragma once

#include <cstdint>
#include <new>
#include <string>

#include "transformer/transforms/ImageBufferInfo.h"
#include "transformer/transforms/ImageTransformer.h"

namespace Corvane {

class TransformerFactory {
 public:
  virtual ImageTransformer* createTransformer(const ImageBufferInfo& dst, const ImageBufferInfo& src) = 0;
  virtual int getDestinationColorSpace() const = 0;
  virtual int getSourceColorSpace() const = 0;
  virtual ImageTransformer* createForSampleTypes(const ImageBufferInfo& dst, const ImageBufferInfo& src) = 0;
  // Virtual, so that the registry frees every factory class whole.
  virtual ~TransformerFactory() = default;
};

class ColorSpaceTransformerFactory : public TransformerFactory {
 public:
  ImageTransformer* createTransformer(const ImageBufferInfo& dst, const ImageBufferInfo& src) override {
    return createForSampleTypes(dst, src);
  }
};

// Imp: a tag with the pair's codes (source, destination) and the
// transformer class template of the pair (Transformer<D, S>).
template <class Imp>
class SlimColorSpaceTransformerFactory : public ColorSpaceTransformerFactory {
 public:
  int getDestinationColorSpace() const override { return Imp::destination; }
  int getSourceColorSpace() const override { return Imp::source; }
};

template <class Imp>
class XColorSpaceTransformerFactory : public SlimColorSpaceTransformerFactory<Imp> {
 public:
  ImageTransformer* createForSampleTypes(const ImageBufferInfo& dst, const ImageBufferInfo& src) override {
    switch (dst.getSampleType()) {
      case XformSampleType::Uint8: return forSource<uint8_t>(src.getSampleType());
      case XformSampleType::Uint16: return forSource<uint16_t>(src.getSampleType());
      case XformSampleType::Float32: return forSource<float>(src.getSampleType());
      default: return nullptr;
    }
  }

 private:
  template <class D>
  static ImageTransformer* forSource(int32_t sourceType) {
    switch (sourceType) {
      case XformSampleType::Uint8: return new (std::nothrow) typename Imp::template Transformer<D, uint8_t>();
      case XformSampleType::Uint16: return new (std::nothrow) typename Imp::template Transformer<D, uint16_t>();
      case XformSampleType::Float32: return new (std::nothrow) typename Imp::template Transformer<D, float>();
      default: return nullptr;
    }
  }
};

// "S.to.D" for a destination and a source code.
std::string makeTransformerKey(int destinationCode, int sourceCode);

// Stores the factory under its pair's key (the registry owns it) and frees
// the one stored there before. CVUtilException(8) when the registry cannot
// grow (the factory is freed). A null factory is ignored.
void registerColorSpaceTransformerFactory(TransformerFactory* factory);

// Frees the previous identity factory and keeps this one.
void setIdentityTransformerFactory(TransformerFactory* factory);

// A transformer from src to dst, or null (see above).
ImageTransformer* findColorSpaceTransformer(const ImageBufferInfo& dst, const ImageBufferInfo& src);

// Frees every factory, the identity factory included.
void clearColorSpaceTransformerFactories();

// Registers the ten colour factories (CMYK to RGB, CMYK to RGBK, RGB to
// CMYK, RGB to grayscale, YIQ to RGB, RGB to YIQ, CMYK to YIQK, YIQK to
// CMYK, YIQK to RGB, grayscale to RGB) and sets the identity factory.
// CVUtilException(8) when one cannot be made; those registered so far stay.
void registerColorSpaceTransformerFactories();

}  // namespace Corvane
