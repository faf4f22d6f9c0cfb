// ovxdemo: the wavelet road through the components, as a host drives them.
// The GeoTIFF is handed to the OG3 exporter (created by class id) as a
// content in natural colour (bands 3, 2, 1); the file it writes is opened by
// the wavelet decoder (created by class id) over the engine's file data
// source, and whole scenes at three magnifications are decoded and written
// as GeoTIFFs (GDAL) with the georeferencing the decoder reports. It prints
// where every file is, its placement and its size beside the source's.
//   ovxdemo IMAGE.tif OUTDIR      (CV_REGISTRY names a registry in which
//                                  cv_lib_sp_reng and cv_lib_dt_orvixReader
//                                  are registered)
#include <gdal.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "foundation/com/CVComPtrUtil.h"
#include "foundation/com/CVInterfaces.h"
#include "foundation/com/CVvDecodeBufConfig.h"
#include "foundation/io/CVFilePath.h"
#include "imagepipeline/com/CVDtImageStageBase.h"
#include "imagepipeline/filters/CVIBandSelectFilter.h"
#include "imagepipeline/readers/TIFFXImageReader.h"
#include "platform/win32/combase.h"

using namespace Corvane;

namespace {

// The class ids of the wavelet component (cv_lib_dt_orvixReader).
// {DBFC7A71-B233-4573-A5C3-F820A8F3B5C2}
constexpr CLSID kOrvixDecoder = {0xDBFC7A71, 0xB233, 0x4573, {0xA5, 0xC3, 0xF8, 0x20, 0xA8, 0xF3, 0xB5, 0xC2}};
// {0EE50301-1B15-4F81-A7FB-20A41C24AECC}
constexpr CLSID kOG3Exporter = {0x0EE50301, 0x1B15, 0x4F81, {0xA7, 0xFB, 0x20, 0xA4, 0x1C, 0x24, 0xAE, 0xCC}};

int fail(const char* what, long code) {
  std::fprintf(stderr, "ovxdemo: %s failed (0x%08lX)\n", what, (unsigned long)code);
  return 1;
}

long long fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

// The GeoTIFF in natural colour as a content of this process: a decode
// stage over the TIFF reader and a band selection.
class TiffContent : public CVDtImageStageBase {
 public:
  TiffContent() : CVDtImageStageBase(true) {}
  HRESULT STDMETHODCALLTYPE Init() override { return S_OK; }
  CV_STATUS open(const char* path) {
    TIFFXImageReader* reader = TIFFXImageReader::create();
    if (reader == nullptr) return CV_OUT_OF_MEMORY;
    CV_STATUS s = reader->initialize(CVFileSpec(path), true);
    CVIImageStage* head = reader;
    CVIBandSelectFilter* select = nullptr;
    if (s == CV_OK && reader->getNumBands() >= 3) {
      select = CVIBandSelectFilter::create();
      const uint16_t natural[3] = {2, 1, 0};
      s = select ? select->initialize(reader, natural, 3, CVIColorSpace::RGB) : CV_OUT_OF_MEMORY;
      head = select;
    }
    if (s == CV_OK) {
      setImageStage(head);
      s = initRasterProps(false);
    }
    if (select) select->release();
    reader->release();
    if (s != CV_OK) return s;
    initNativeLayout();
    setInitialized(true);
    return CV_OK;
  }
};

// A scene as a GeoTIFF placed by the decoder's domain (the centre of its
// upper-left full-resolution pixel) at the scene's magnification.
bool writeGeoTiff(const std::string& path, const CVvDecodeBufConfig& scene, const CVvSpatialDomain* domain,
                  const char* wkt, int width, int height) {
  GDALDriverH driver = GDALGetDriverByName("GTiff");
  char* options[] = {const_cast<char*>("PHOTOMETRIC=RGB"), nullptr};
  GDALDatasetH out = driver ? GDALCreate(driver, path.c_str(), width, height, 3, GDT_Byte, options) : nullptr;
  if (!out) return false;
  if (domain) {
    double gt[6] = {domain->upperLeftX - domain->resolutionX / 2, domain->resolutionX / scene.mag, 0,
                    domain->upperLeftY - domain->resolutionY / 2, 0, domain->resolutionY / scene.mag};
    GDALSetGeoTransform(out, gt);
  }
  if (wkt) GDALSetProjection(out, wkt);
  const bool ok = GDALDatasetRasterIO(out, GF_Write, 0, 0, width, height, scene.buffer, width, height, GDT_Byte, 3,
                                      nullptr, 3, scene.layout.rowBytes, 1) == CE_None;
  GDALClose(out);
  return ok;
}

std::string crsName(const char* wkt) {
  if (wkt == nullptr) return "none";
  const char* q = std::strchr(wkt, '"');
  const char* e = q ? std::strchr(q + 1, '"') : nullptr;
  return e ? std::string(q + 1, e) : std::string("(unnamed)");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ovxdemo IMAGE.tif OUTDIR\n");
    return 2;
  }
  const std::string input = argv[1];
  // File URLs name absolute paths.
  const std::string outDir = std::filesystem::absolute(argv[2]).lexically_normal().string();
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return fail("starting COM", E_FAIL);
  GDALAllRegister();
  int status = 0;
  {
    TiffContent* content = new TiffContent();
    CVComRef<ICVContentImp> source(content);
    const CV_STATUS s = content->open(input.c_str());
    if (s != CV_OK) return fail("opening the image", (long)statusToHResult(s));
    CVvRasterProps props;
    content->GetRasterProps(&props);

    // Encode through the exporter.
    CVComRef<ICVExportPlugin> exporter;
    HRESULT hr = CoCreateInstance(kOG3Exporter, nullptr, CLSCTX_INPROC_SERVER, IID_ICVExportPlugin,
                                  exporter.outVoid());
    if (FAILED(hr)) return fail("creating the OG3 exporter", hr);
    CVvDecodeBufConfig whole;
    whole.initWholeImage(props, false);
    const std::string ovx = outDir + "/L7_ETMs_321.ovx";
    if (FAILED(hr = exporter->Export(0, ovx.c_str(), &whole, source.get()))) return fail("exporting", hr);
    std::printf("source      %s  %lld bytes (6 bands)\n", input.c_str(), fileSize(input));
    std::printf("encoded     %s  %lld bytes (bands 3 2 1, lossless)\n", ovx.c_str(), fileSize(ovx));

    // Decode through the wavelet decoder over the engine's file source.
    CVComRef<ICVDataSourceBase> file;
    hr = CoCreateInstance(CLSID_CVFileDataSource, nullptr, CLSCTX_INPROC_SERVER, IID_ICVDataSourceBase,
                          file.outVoid());
    if (FAILED(hr)) return fail("creating the file data source", hr);
    if (FAILED(hr = file->Init(("file://" + ovx).c_str(), nullptr))) return fail("opening the data source", hr);
    CVComRef<ICVContentImp> decoder;
    hr = CoCreateInstance(kOrvixDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ICVContentImp, decoder.outVoid());
    if (FAILED(hr)) return fail("creating the wavelet decoder", hr);
    if (FAILED(hr = decoder->SetDataSource(file.get())) || FAILED(hr = decoder->Init()))
      return fail("opening the wavelet file", hr);
    CVvRasterProps decoded;
    decoder->GetRasterProps(&decoded);
    CVComRef<ICVGeoSpatialInfo> geo;
    CVvSpatialDomain domain;
    CVComRef<ICVGeoSpatialReference> srs;
    const bool placed = SUCCEEDED(decoder->FindInterface(IID_ICVGeoSpatialInfo, geo.outVoid())) &&
                        SUCCEEDED(geo->GetSpatialDomain(&domain));
    if (placed) geo->GetSpatialReference(srs.out());
    const char* wkt = srs ? srs->GetWKT() : nullptr;
    std::printf("decoder     %u x %u, %d samples of %d bits, magnifications %g to %g\n", decoded.width,
                decoded.height, decoded.samples, decoded.bitsPerSample, decoded.minMag, decoded.maxMag);
    if (placed)
      std::printf("placement   upper-left pixel centre %.3f, %.3f; pixel %.3f x %.3f; %s\n", domain.upperLeftX,
                  domain.upperLeftY, domain.resolutionX, domain.resolutionY, crsName(wkt).c_str());
    CVComRef<ICVDimsAtMag> dims;
    decoder->FindInterface(IID_ICVDimsAtMag, dims.outVoid());
    for (double mag : {1.0, 0.5, 0.25}) {
      uint32_t w = 0, h = 0;
      if (!dims || FAILED(hr = dims->GetDimsAtMag(mag, &w, &h))) return fail("sizing a scene", hr);
      CVvDecodeBufConfig scene;
      scene.init({0, 0, (double)w, (double)h, mag}, decoded, false);  // RGB, pixel order
      if (scene.alloc() == 0) return fail("allocating a scene", E_OUTOFMEMORY);
      if (FAILED(hr = decoder->Decode(&scene, CVV_BEST_QUALITY, nullptr))) return fail("decoding a scene", hr);
      char name[64];
      std::snprintf(name, sizeof name, "/L7_ETMs_mag%g.tif", mag);
      const std::string path = outDir + name;
      if (!writeGeoTiff(path, scene, placed ? &domain : nullptr, wkt, (int)w, (int)h))
        return fail("writing a GeoTIFF", E_FAIL);
      if (placed)
        std::printf("mag %-5g   %4u x %-4u  corner %.3f, %.3f  pixel %.3f  -> %s  %lld bytes\n", mag, w, h,
                    domain.upperLeftX - domain.resolutionX / 2, domain.upperLeftY - domain.resolutionY / 2,
                    domain.resolutionX / mag, path.c_str(), fileSize(path));
      else
        std::printf("mag %-5g   %4u x %-4u  (no placement)  -> %s  %lld bytes\n", mag, w, h, path.c_str(),
                    fileSize(path));
    }
  }
  CoUninitialize();
  return status;
}
