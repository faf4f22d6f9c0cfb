// A synthetic content for the transformer's filters (libcvtest_synthetic.so):
// a gradient image of any size, band count, sample type, bit depth, colour
// space, magnification range and capability set, created by class id and
// set up through ICVTestSyntheticContent before its Init. It answers what
// decoders answer besides ICVContentImp (ICVMultibandDecoder, ICVDimsAtMag,
// ICVBackgroundColor and, when given a georeferencing, ICVGeoSpatialInfo),
// and it records what reached it (decodes, their scenes, band lists), so a
// test sees what a filter asked of the content below it.
//
// Pixels: sample b of the full-resolution pixel (x, y) is
//   origin + x * xStep + y * yStep + b * bandStep
// wrapped into the sample's bits for integer types (signed types read the
// wrapped bits as two's complement), unwrapped for float. At magnification
// m, pixel (X, Y) of the image at m shows full-resolution pixel
// (floor(X / m), floor(Y / m)); the image at m is ceil(m x width) by
// ceil(m x height), and pixels outside it hold the background (or 0).
//
// A request's sample k carries band k, or with DecodeBands the band that
// the list names for k's position in memory (the decoders' convention).
// Like a decoder, the content answers E_FAIL to GetRasterProps, Decode and
// GetDimsAtMag until Init succeeded.
#pragma once

#include <cmath>
#include <cstdint>

#include "foundation/com/CVInterfaces.h"
#include "foundation/com/CVvDecodeBufConfig.h"

namespace Corvane {
namespace testing {

// {DF76AA46-657B-4EA3-A5D8-652C8606A797}
constexpr CLSID CLSID_CVTestSyntheticContent = {
    0xDF76AA46, 0x657B, 0x4EA3, {0xA5, 0xD8, 0x65, 0x2C, 0x86, 0x06, 0xA7, 0x97}};
// {A13B8EB6-3388-4E37-96E2-42DA8685932B}
constexpr IID IID_ICVTestSyntheticContent = {
    0xA13B8EB6, 0x3388, 0x4E37, {0x96, 0xE2, 0x42, 0xDA, 0x86, 0x85, 0x93, 0x2B}};

constexpr int kSyntheticMaxBands = 16;
// The colour space that the band count implies: 1 gray, 3 RGB, others
// multispectral.
constexpr int32_t kSyntheticColorSpaceFromBands = -2;
// Sub-scenes, octave and any other magnifications (within the range),
// scenes beyond the image, and any colour space, stride, order and sample
// map of the native data type and bits.
constexpr uint32_t kSyntheticDefaultCaps = CVV_CAP_SUBSCENE | CVV_CAP_OCTAVE_MAG | CVV_CAP_ANY_MAG |
                                           CVV_CAP_BEYOND_IMAGE | CVV_CAP_COLOR_SPACE | CVV_CAP_STRIDE |
                                           CVV_CAP_ORDER | CVV_CAP_SAMPLE_MAP;

struct CVTestSyntheticSpec {
  uint32_t width = 64;  // at magnification 1
  uint32_t height = 48;
  int32_t bands = 3;
  int32_t dataType = 0;       // component code: 0 u8, 1 s8, 2 u16, 3 s16, 10 f32
  int32_t bitsPerSample = 0;  // 0: the type's width
  int32_t colorSpace = kSyntheticColorSpaceFromBands;
  uint32_t caps = kSyntheticDefaultCaps;
  double minMag = 1.0;
  double maxMag = 1.0;
  int32_t origin = 0;
  int32_t xStep = 1;
  int32_t yStep = 2;
  int32_t bandStep = 64;
  int32_t hasBackground = 0;
  double background[kSyntheticMaxBands] = {};  // per band, in the sample's type
  int32_t hasGeo = 0;
  CVvSpatialDomain domain = {0.0, 0.0, 1.0, -1.0};
  char srs[64] = {};     // empty: none
  char wkt[1024] = {};   // empty: none
  int32_t offerMultiband = 1;
  HRESULT initResult = S_OK;  // what Init answers
};

struct ICVTestSyntheticContent : IUnknown {
  // E_INVALIDARG for a spec the content cannot serve (no bands or more than
  // 16, an unknown data type, bits beyond the type, a magnification range
  // that is not positive and ordered, an empty image).
  virtual HRESULT STDMETHODCALLTYPE Configure(const CVTestSyntheticSpec* spec) = 0;
  // Decodes that wrote pixels (through Decode or DecodeBands).
  virtual int32_t STDMETHODCALLTYPE GetDecodeCount() = 0;
  virtual int32_t STDMETHODCALLTYPE GetInitCount() = 0;
  // The list of the last DecodeBands call (by sample position), up to
  // capacity entries; its length, or -1 when no list came.
  virtual int32_t STDMETHODCALLTYPE GetLastBandMap(uint16_t* bands, int32_t capacity) = 0;
  // The scene of the last decode that wrote pixels; E_FAIL before any.
  virtual HRESULT STDMETHODCALLTYPE GetLastScene(CVvSceneRecord* scene) = 0;
};

inline int32_t syntheticBits(const CVTestSyntheticSpec& s) {
  if (s.bitsPerSample > 0) return s.bitsPerSample;
  return getSampleSize(s.dataType) * 8;
}

inline int32_t syntheticColorSpace(const CVTestSyntheticSpec& s) {
  if (s.colorSpace != kSyntheticColorSpaceFromBands) return s.colorSpace;
  if (s.bands == 1) return engineColorSpaceCode(CVvColorSpace::Grayscale);
  if (s.bands == 3) return engineColorSpaceCode(CVvColorSpace::RGB);
  return engineColorSpaceCode(CVvColorSpace::Multispectral);
}

// Sample of band b at full-resolution pixel (x, y) for a data type and bits.
inline double syntheticValue(const CVTestSyntheticSpec& s, int band, int64_t x, int64_t y, int32_t dataType,
                             int32_t bits) {
  const int64_t raw = (int64_t)s.origin + x * s.xStep + y * s.yStep + (int64_t)band * s.bandStep;
  if (dataType == engineDataTypeCode(CVvDataType::Float32)) return (double)raw;
  const int64_t span = (int64_t)1 << bits;
  int64_t v = raw % span;
  if (v < 0) v += span;
  const bool isSigned = dataType == engineDataTypeCode(CVvDataType::Sint8) ||
                        dataType == engineDataTypeCode(CVvDataType::Sint16);
  if (isSigned && v >= span / 2) v -= span;
  return (double)v;
}
inline double syntheticValue(const CVTestSyntheticSpec& s, int band, int64_t x, int64_t y) {
  return syntheticValue(s, band, x, y, s.dataType, syntheticBits(s));
}

// The full-resolution pixel that pixel v of the image at magnification mag
// shows.
inline int64_t syntheticFullRes(int64_t v, double mag) { return (int64_t)std::floor((double)v / mag); }

}  // namespace testing
}  // namespace Corvane
