// The eleven factory tags: each names its pair of colour spaces and the
// transformer class made for a pair of sample types.
#pragma once

#include "transformer/transforms/ColorPixelTransformers.h"
#include "transformer/transforms/FourSamplePixelTransformers.h"
#include "transformer/transforms/ImageTransformer.h"
#include "transformer/transforms/TransformerRegistry.h"

namespace Corvane {

// Makes a stateless tag: XColorSpaceTransformerFactory reads its codes for the registry key and
// picks Transformer<D, S> from the sample types found at run time. The codes go source first but
// the template arguments destination first; swapped codes would file the factory under the reverse
// pair.
#define CV_XFORM_FACTORY_IMP(Name, Source, Destination, PixelTransformer) \
  struct Name {                                                          \
    static constexpr int32_t source = Source;                           \
    static constexpr int32_t destination = Destination;                 \
    template <class D, class S>                                         \
    using Transformer = ColorSpaceTransformer<PixelTransformer<D, S>>;  \
  }

CV_XFORM_FACTORY_IMP(CMYKtoRGBFactoryImp, XformColorSpace::CMYK, XformColorSpace::RGB, CMYKtoRGBPixelTransformer);
CV_XFORM_FACTORY_IMP(CMYKtoRGBKFactoryImp, XformColorSpace::CMYK, XformColorSpace::RGBK, CMYKtoRGBKPixelTransformer);
CV_XFORM_FACTORY_IMP(RGBtoCMYKFactoryImp, XformColorSpace::RGB, XformColorSpace::CMYK, RGBtoCMYKPixelTransformer);
// YIQ and YIQK to grayscale have no tag here: their lookup finds no key and falls back to the
// identity factory.
CV_XFORM_FACTORY_IMP(RGBtoGrayscaleFactoryImp, XformColorSpace::RGB, XformColorSpace::Grayscale,
                     RGBtoGrayscalePixelTransformer);
CV_XFORM_FACTORY_IMP(YIQtoRGBFactoryImp, XformColorSpace::YIQ, XformColorSpace::RGB, YIQtoRGBPixelTransformer);
CV_XFORM_FACTORY_IMP(RGBtoYIQFactoryImp, XformColorSpace::RGB, XformColorSpace::YIQ, RGBtoYIQPixelTransformer);
CV_XFORM_FACTORY_IMP(CMYKtoYIQKFactoryImp, XformColorSpace::CMYK, XformColorSpace::YIQK, CMYKtoYIQKPixelTransformer);
CV_XFORM_FACTORY_IMP(YIQKtoCMYKFactoryImp, XformColorSpace::YIQK, XformColorSpace::CMYK, YIQKtoCMYKPixelTransformer);
CV_XFORM_FACTORY_IMP(YIQKtoRGBFactoryImp, XformColorSpace::YIQK, XformColorSpace::RGB, YIQKtoRGBPixelTransformer);
CV_XFORM_FACTORY_IMP(GrayscaleToRGBFactoryImp, XformColorSpace::Grayscale, XformColorSpace::RGB,
                     GrayscaleToRGBPixelTransformer);

#undef CV_XFORM_FACTORY_IMP

// The identity: codes 0 and 0 (it is never stored under a key).
struct IdentityImp {
  // The codes only satisfy the factory's getters. The lookup picks this factory by comparing the
  // descriptions' codes, so one instance serves every equal pair that has no factory of its own.
  static constexpr int32_t source = 0;
  static constexpr int32_t destination = 0;
  // Sample types may still differ: an 8-bit source and a 16-bit destination give
  // Transformer<uint16_t, uint8_t>.
  template <class D, class S>
  using Transformer = IdentityTransformer<D, S>;
};

}  // namespace Corvane
