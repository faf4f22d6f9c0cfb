#include "imagepipeline/core/CVvDecodeBufConfigImage.h"

#include <cmath>
#include <cstring>

#include "imagepipeline/core/CVICodeMaps.h"

namespace Corvane {

namespace {

// The same whole-pixel rule as row bytes and sample maps: floor(v + 0.5).
int64_t wholePixels(double v) {
  const double r = std::floor(v + 0.5);
  if (!(r > 0.0)) return 0;
  return r > 2147483647.0 ? 2147483647 : (int64_t)r;
}

// Checks that every sample of a cols x rows window lands inside the
// request's buffer; the steps for band b.
CV_STATUS checkFit(const CVISceneBuffer& buf, const CVvDecodeBufConfig& config) {
  if (config.buffer == nullptr) return CV_UTIL_NULL_POINTER;
  const int n = config.layout.sampleCount();
  if (buf.getNumBands() != n || config.layout.samples != n) return CV_IMG_BAND_COUNT_MISMATCH;
  const int32_t s = CVvDecodeBufConfig::getSampleSize(config.layout.dataType);
  for (uint16_t b = 0; b < n; ++b)
    if (buf.getBandBytes(b) != s || s == 0) return CV_IMG_DATA_TYPE_MISMATCH;
  if ((int64_t)buf.getNumCols() > wholePixels(config.width) || (int64_t)buf.getNumRows() > wholePixels(config.height))
    return CV_IMG_SCENE_BUFFER_SIZE;
  if (buf.getNumCols() == 0 || buf.getNumRows() == 0) return CV_OK;
  const int64_t size = (int64_t)config.getBufferSize();
  const int64_t lastCol = buf.getNumCols() - 1, lastRow = buf.getNumRows() - 1;
  for (int b = 0; b < n; ++b) {
    const int64_t first = config.layout.sampleMap[b];
    const int64_t last = first + lastCol * config.layout.stride * s + lastRow * (int64_t)config.layout.rowBytes;
    if (first < 0 || config.layout.stride < 1 || config.layout.rowBytes < 0 || last + s > size)
      return CV_IMG_SCENE_BUFFER_SIZE;
  }
  return CV_OK;
}

template <bool kToRequest>
CV_STATUS move(const CVISceneBuffer& buf, const CVvDecodeBufConfig& config) {
  CV_STATUS st = checkFit(buf, config);
  if (st != CV_OK) return st;
  const int n = config.layout.sampleCount();
  const size_t s = (size_t)CVvDecodeBufConfig::getSampleSize(config.layout.dataType);
  const size_t pixelStep = (size_t)config.layout.stride * s;
  const uint32_t cols = buf.getNumCols(), rows = buf.getNumRows();
  const size_t planeRow = (size_t)buf.getTotalNumCols() * s;
  for (int b = 0; b < n; ++b) {
    uint8_t* plane = static_cast<uint8_t*>(buf.getWindowBandData((uint16_t)b));
    for (uint32_t r = 0; r < rows; ++r) {
      uint8_t* p = plane + r * planeRow;
      uint8_t* q = config.computeSamplePtr(b, 0, r);
      if (pixelStep == s) {
        if (kToRequest)
          std::memcpy(q, p, cols * s);
        else
          std::memcpy(p, q, cols * s);
        continue;
      }
      for (uint32_t c = 0; c < cols; ++c, p += s, q += pixelStep) {
        if (kToRequest)
          std::memcpy(q, p, s);
        else
          std::memcpy(p, q, s);
      }
    }
  }
  return CV_OK;
}

}  // namespace

CVIScene sceneOf(const CVvDecodeBufConfig& config) {
  return CVIScene(config.x, config.y, config.width, config.height, config.mag);
}

CVvSceneRecord sceneRecordOf(const CVIScene& scene) {
  return {scene.getUpperLeftX(), scene.getUpperLeftY(), scene.getWidth(), scene.getHeight(),
          scene.getMagnification()};
}

CV_STATUS pixelPropsOf(const CVvDecodeBufConfig& config, CVIPixel*& out) {
  CVvDataType type;
  if (!engineDataTypeFromCode(config.layout.dataType, type)) return CV_IMG_UNSUPPORTED_DATA_TYPE;
  CVvColorSpace cs;
  if (!engineColorSpaceFromCode(config.layout.colorSpace, cs) ||
      toImageColorSpace(cs) == CVIColorSpace::Invalid)
    return CV_IMG_COLOR_SPACE_MISMATCH;
  const CVIColorSpace image = toImageColorSpace(cs);
  if (config.layout.samples < 1 || config.layout.samples > CVV_MAX_SAMPLES) return CV_IMG_BAND_COUNT_MISMATCH;
  const uint16_t n = (uint16_t)config.layout.samples;
  CV_STATUS st = CVIPixel::checkSampleCount(image, n);
  if (st != CV_OK) return st;
  out = new CVIPixel(image, n, toImageDataType(type));
  return CV_OK;
}

void setSpatialDomain(CVvGeoNavigator& navigator, const CVIGeoCoord& geo) {
  navigator.setSpatialDomain(geo.getX(), geo.getY(), geo.getXResolution(), geo.getYResolution());
}

CVIGeoCoord sceneGeoCoord(const CVvGeoNavigator& navigator, const char* wkt) {
  CVvRect r;
  navigator.getGeoRect(r, false);
  double resX, resY;
  navigator.getGeoResolution(resX, resY);
  if (resY > 0) resY = -resY;
  return CVIGeoCoord(r.x, r.y, resX, resY, 0.0, 0.0, wkt);
}

CV_STATUS exportToDecodeBuf(const CVISceneBuffer& source, const CVvDecodeBufConfig& config) {
  return move<true>(source, config);
}

CV_STATUS importFromDecodeBuf(CVISceneBuffer& target, const CVvDecodeBufConfig& config) {
  return move<false>(target, config);
}

}  // namespace Corvane
