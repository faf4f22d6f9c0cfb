// cvdemo: opens a GeoTIFF through the TIFF reader, prints what the pipeline
// sees (size, pixel properties, georeferencing), then serves the whole image
// as an 8-bit display scene at several magnifications through the
// multi-resolution filter and the viewer chain, writing each as a PPM with a
// world file that places it on the map.
//   cvdemo IMAGE.tif OUTDIR
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/io/CVFilePath.h"
#include "imagepipeline/core/CVIImage.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "imagepipeline/filters/CVIBandSelectFilter.h"
#include "imagepipeline/filters/CVIMultiResFilter.h"
#include "imagepipeline/filters/CVIViewerImageFilter.h"
#include "imagepipeline/readers/TIFFXImageReader.h"

using namespace Corvane;

namespace {

int fail(const char* what, CV_STATUS s) {
  std::fprintf(stderr, "cvdemo: %s failed with status %u\n", what, s);
  return 1;
}

const char* dataTypeName(CVIDataType t) {
  switch (t) {
    case CVIDataType::Uint8: return "uint8";
    case CVIDataType::Sint8: return "int8";
    case CVIDataType::Uint16: return "uint16";
    case CVIDataType::Sint16: return "int16";
    case CVIDataType::Uint32: return "uint32";
    case CVIDataType::Sint32: return "int32";
    case CVIDataType::Float32: return "float32";
    case CVIDataType::Float64: return "float64";
    default: return "other";
  }
}

// Holds a pipeline object from its create(), which starts it at count 1.
template <class T>
struct Owned {
  T* p = nullptr;
  explicit Owned(T* object) : p(object) {}
  ~Owned() {
    if (p) p->release();
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  T* get() const { return p; }
  T* operator->() const { return p; }
};

bool writePpm(const std::string& path, const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%u %u\n255\n", w, h);
  bool ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: cvdemo IMAGE.tif OUTDIR\n");
    return 2;
  }
  const std::string outDir = argv[2];

  Owned<TIFFXImageReader> reader(TIFFXImageReader::create());
  if (!reader.get()) return fail("creating the TIFF reader", CV_OUT_OF_MEMORY);
  CV_STATUS s = reader->initialize(CVFileSpec(argv[1]), true);
  if (s != CV_OK) return fail("opening the image", s);

  const CVIGeoCoord& geo = reader->getGeoCoord();
  std::printf("image       %s\n", argv[1]);
  std::printf("size        %u x %u pixels, %u bands of %s\n", reader->getWidth(), reader->getHeight(),
              (unsigned)reader->getNumBands(), dataTypeName(reader->getDataType()));
  std::printf("upper left  x %.3f  y %.3f (centre of the first pixel)\n", geo.getX(), geo.getY());
  std::printf("resolution  %.3f x %.3f map units per pixel\n", geo.getXResolution(), geo.getYResolution());
  const char* wkt = geo.getWKT();
  if (wkt) {
    std::string head(wkt, std::min<size_t>(std::strlen(wkt), 72));
    std::printf("crs         %s...\n", head.c_str());
  }

  // Beyond the reader's own magnification the multi-resolution filter
  // resamples; a natural-colour band choice for multispectral scenes; the
  // viewer stretches the range to 8-bit display RGB.
  Owned<CVIMultiResFilter> multires(CVIMultiResFilter::create());
  if (!multires.get()) return fail("creating the multi-resolution filter", CV_OUT_OF_MEMORY);
  s = multires->initialize(reader.get(), 1.0, 1.0 / 64, 4.0);
  if (s == CV_OK) s = multires->setResampleMethod(2);
  if (s != CV_OK) return fail("setting up the multi-resolution filter", s);

  CVIImageStage* display = multires.get();
  Owned<CVIBandSelectFilter> bands(reader->getNumBands() > 3 ? CVIBandSelectFilter::create() : nullptr);
  if (reader->getNumBands() > 3) {
    const uint16_t natural[3] = {2, 1, 0};
    if (!bands.get()) return fail("creating the band selection", CV_OUT_OF_MEMORY);
    s = bands->initialize(display, natural, 3, CVIColorSpace::RGB);
    if (s != CV_OK) return fail("selecting bands 3, 2, 1", s);
    display = bands.get();
  }
  Owned<CVIViewerImageFilter> viewer(CVIViewerImageFilter::create());
  if (!viewer.get()) return fail("creating the viewer chain", CV_OUT_OF_MEMORY);
  s = viewer->initialize(display, true, false);
  if (s != CV_OK) return fail("setting up the viewer chain", s);

  for (double mag : {1.0, 0.5, 0.25, 2.0}) {
    uint32_t w = 0, h = 0;
    s = viewer->getDimsAtMag(mag, w, h);
    if (s != CV_OK) return fail("sizing the scene", s);
    CVIScene scene(0, 0, w, h, mag);
    CVISceneBuffer buffer(viewer->getPixelProps(), w, h);
    s = viewer->read(scene, buffer);
    if (s != CV_OK) return fail("reading the scene", s);
    const uint32_t nb = buffer.getNumBands();
    std::vector<uint8_t> pixels((size_t)w * h * nb);
    s = buffer.exportData(pixels.data(), (int32_t)nb, (int32_t)(w * nb), 1);
    if (s != CV_OK) return fail("exporting the scene", s);
    std::vector<uint8_t> rgb((size_t)w * h * 3);
    for (size_t i = 0; i < (size_t)w * h; ++i)
      for (uint32_t b = 0; b < 3; ++b) rgb[i * 3 + b] = pixels[i * nb + (nb >= 3 ? b : 0)];

    char name[64];
    std::snprintf(name, sizeof name, "scene_mag%g.ppm", mag);
    const std::string path = outDir + "/" + name;
    if (!writePpm(path, rgb, w, h)) return fail("writing the picture", CV_IMG_FILE_WRITE);
    const CVIGeoCoord sceneGeo = viewer->getGeoCoord().forScene(scene);
    s = sceneGeo.writeWorldFile(CVFileSpec(path.c_str()), true);
    if (s != CV_OK) return fail("writing the world file", s);
    double sum = 0;
    for (uint8_t v : rgb) sum += v;
    std::printf("mag %-5g   %4u x %-4u  mean %.1f  pixel %.3f m  -> %s (+ world file)\n", mag, w, h,
                sum / rgb.size(), sceneGeo.getXResolution(), path.c_str());
  }
  return 0;
}
