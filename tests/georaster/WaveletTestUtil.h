// What the tests of the wavelet recomposers share: the component test's
// database and engine, scott's own connection, stored objects opened with
// their properties read, and stage reads as pixel-interleaved samples.
#pragma once

#include <memory>

#include "ComponentTestUtil.h"
#include "imagepipeline/core/CVISceneBuffer.h"

namespace cvtest {

// A read of the stage, pixel-interleaved; empty with *status on failure.
inline Pixels readStage(Corvane::CVIImageStage* stage, const Corvane::CVIScene& scene,
                        Corvane::CV_STATUS* status = nullptr) {
  Corvane::CVISceneBuffer buffer(stage->getPixelProps(), (uint32_t)scene.getNumCols(), (uint32_t)scene.getNumRows());
  const Corvane::CV_STATUS s = stage->read(scene, buffer);
  if (status) *status = s;
  if (s != Corvane::CV_OK) return {};
  const int bands = stage->getNumBands();
  Pixels out(buffer.getNumPixels() * bands);
  EXPECT_EQ(buffer.exportData(out.data(), bands, (int32_t)buffer.getNumCols() * bands, 1), 0u);
  return out;
}

class WaveletRecomposerTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    cnx = logon("scott", &log);
  }
  ImageRef<Corvane::GeoRasterImage> loaded(int64_t id) {
    ImageRef<Corvane::GeoRasterImage> image(Corvane::GeoRasterImage::create());
    EXPECT_EQ(image->initialize(*cnx, "IMAGES_RDT", id, 0), 0u);
    EXPECT_EQ(image->loadProperties(), 0u);
    return image;
  }
  static Pixels read(Corvane::CVIImageStage* stage, const Corvane::CVIScene& scene,
                     Corvane::CV_STATUS* status = nullptr) {
    return readStage(stage, scene, status);
  }

  CaptureLog log;
  std::unique_ptr<Corvane::CVOCIConnection> cnx;
};

}  // namespace cvtest
