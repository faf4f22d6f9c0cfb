// The host side of the two raster plug-in interfaces: a plug-in module
// loaded as the host loads it, its exports found by name, and the calls
// made in the host's order with what the host owns freed as the host frees
// it (RasterFormatInterface.h, FormatCoreInterface.h). cvraster drives a
// plug-in through it and writes what it read as GeoTIFFs; other host
// programs and the benchmarks reuse it.
//
//   std::string error;
//   auto plugin = rasterhost::PluginModule::load("build/lib/libzel.so", "", error);
//   rasterhost::RasterFormatFile file(*plugin);
//   if (!file.open("x.zel")) ... file.error() ...
//   rasterhost::LayerInfo layer;
//   file.openLayer("Layer_1", layer);
//   rasterhost::HostRaster raster;
//   file.readLayer(layer, raster, 0);
//
// Nothing here is thread-safe by itself; readBlock may be called on several
// threads for layers that are open, as far as the plug-in allows it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rasterhost/FormatCoreInterface.h"
#include "platform/rasterhost/RasterFormatInterface.h"

namespace Corvane {
namespace rasterhost {

struct RasterFormatExports {
  rasterformat::InstanceTitleListGetFn instanceTitleListGet = nullptr;
  rasterformat::InstanceDescriptionGetFn instanceDescriptionGet = nullptr;
  rasterformat::InstanceTemplateListGetFn instanceTemplateListGet = nullptr;
  rasterformat::InstanceExtListGetFn instanceExtListGet = nullptr;
  rasterformat::InstanceShortNameListGetFn instanceShortNameListGet = nullptr;
  rasterformat::InstanceCompressionTypesGetFn instanceCompressionTypesGet = nullptr;
  rasterformat::InstancePixelTypesGetFn instancePixelTypesGet = nullptr;
  rasterformat::FileTitleIdentifyAndOpenFn fileTitleIdentifyAndOpen = nullptr;
  rasterformat::FileLayerNamesGetFn fileLayerNamesGet = nullptr;
  rasterformat::FileCloseFn fileClose = nullptr;
  rasterformat::LayerOpenFn layerOpen = nullptr;
  rasterformat::LayerCloseFn layerClose = nullptr;
  rasterformat::LayerRasterReadFn layerRasterRead = nullptr;
  rasterformat::LayerRRDLayerNamesGetFn layerRRDLayerNamesGet = nullptr;
  rasterformat::LayerMapInfoReadFn layerMapInfoRead = nullptr;
  rasterformat::LayerMapProjectionReadFn layerMapProjectionRead = nullptr;
};

struct FormatCoreExports {
  formatcore::InitializePluginFn initializePlugin = nullptr;
  formatcore::ShutdownPluginFn shutdownPlugin = nullptr;
  formatcore::GetPluginPropertyFn getPluginProperty = nullptr;
  formatcore::CreateReaderFn createReader = nullptr;
  formatcore::DestroyReaderFn destroyReader = nullptr;
  formatcore::GetImageCountFn getImageCount = nullptr;
  formatcore::OpenImageFn openImage = nullptr;
  formatcore::CloseImageFn closeImage = nullptr;
  formatcore::SelectImageROIFn selectImageROI = nullptr;
  formatcore::GetImageInformationFn getImageInformation = nullptr;
  formatcore::ReadImageScanlinesFn readImageScanlines = nullptr;
  formatcore::ReadImageGeoTransformFn readImageGeoTransform = nullptr;
  formatcore::ReadImageColorMapFn readImageColorMap = nullptr;
  formatcore::EnumerateImageMetadataFn enumerateImageMetadata = nullptr;
  formatcore::GetErrorMessageFn getErrorMessage = nullptr;
};

// A plug-in module, loaded until the object goes (dlopen, RTLD_NOW |
// RTLD_LOCAL; the module's attach runs then, its detach at dlclose).
class PluginModule {
 public:
  // The raster-format exports are those named prefix + operation (an empty
  // prefix: the module's file name without "lib" and ".so", "zel" for
  // libzel.so). Null with error set when the module does not load or has
  // neither interface complete.
  static std::unique_ptr<PluginModule> load(const std::string& path, const std::string& prefix, std::string& error);
  ~PluginModule();
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;

  const std::string& path() const { return m_path; }
  const std::string& prefix() const { return m_prefix; }
  // Every export of the interface was found.
  bool hasRasterFormat() const { return m_hasRasterFormat; }
  bool hasFormatCore() const { return m_hasFormatCore; }
  const RasterFormatExports& raster() const { return m_raster; }
  const FormatCoreExports& formatCore() const { return m_formatCore; }

 private:
  PluginModule() {}
  void* m_handle = nullptr;
  std::string m_path, m_prefix;
  bool m_hasRasterFormat = false, m_hasFormatCore = false;
  RasterFormatExports m_raster;
  FormatCoreExports m_formatCore;
};

// What the plug-in handed out, taken over by the host: copied, then freed
// on the process heap (null gives an empty text or list).
std::string takeText(char* text);
std::vector<std::string> takeList(char** list);

// Pixels as the host holds them: band after band, rows of width samples of
// bytesPerSample bytes (16-bit samples in this machine's byte order).
struct HostRaster {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bands = 0;
  int32_t bytesPerSample = 1;
  std::vector<uint8_t> pixels;

  void allocate(int32_t w, int32_t h, int32_t b, int32_t sampleBytes);
  size_t planeBytes() const { return (size_t)width * height * bytesPerSample; }
  uint8_t* plane(int32_t band) { return pixels.data() + planeBytes() * band; }
  const uint8_t* plane(int32_t band) const { return pixels.data() + planeBytes() * band; }
};

struct InstanceInfo {
  std::vector<std::string> titles, templates, extensions, shortNames, compressionTypes, pixelTypes;
  std::string description;
  int32_t templateSecond = -1;
};

struct LayerInfo {
  std::string name;
  int32_t level = 0;  // from the name (":_level_<L>"), 0 without
  int32_t pixelType = 0, width = 0, height = 0, compression = 0, blockWidth = 0, blockHeight = 0;
  void* handle = nullptr;
};

struct MapInfo {
  std::string projection, units;
  double upperLeftX = 0, upperLeftY = 0, pixelWidth = 0, pixelHeight = 0;
};

struct ProjectionInfo {
  std::string className, typeName, typeDescription;
  std::string wkt;             // the record's text
  int32_t recordSize = 0;
  uint32_t length = 0;         // the record's length field
  bool textAddressOk = false;  // the record's address field names its own text
  bool reservedZero = false;   // the four last outs were set to 0
};

// The layer name inside a reduced-resolution name "<file>(:<layer>)"; the
// whole text when it has no such form.
std::string layerOfReducedName(const std::string& name);
// The level a layer name names (":_level_<L>"), 0 without.
int32_t levelOfLayerName(const std::string& name);

// The raster-format interface on one file, driven as the host drives it.
// The file is closed when the object goes, after its open layers.
class RasterFormatFile {
 public:
  explicit RasterFormatFile(const PluginModule& plugin) : m_plugin(plugin), m_x(plugin.raster()) {}
  ~RasterFormatFile();
  RasterFormatFile(const RasterFormatFile&) = delete;
  RasterFormatFile& operator=(const RasterFormatFile&) = delete;

  // The instance lists, each freed after it was read.
  bool describe(InstanceInfo& out);
  bool open(const std::string& path);
  // FileClose (also of a file that did not open: the plug-in then ends its
  // hold on its engine); open layers are closed first. Its result.
  int32_t close();
  bool isOpen() const { return m_file != nullptr; }
  void* handle() const { return m_file; }
  int32_t titleIndex() const { return m_titleIndex; }

  bool layerNames(std::vector<std::string>& names);
  bool openLayer(const std::string& name, LayerInfo& layer);
  bool closeLayer(LayerInfo& layer);
  // One block into buffer (blockWidth x blockHeight samples of the layer's
  // pixel type); the plug-in's answer is 0.
  bool readBlock(const LayerInfo& layer, int32_t blockRow, int32_t blockColumn, void* buffer) const;
  // Every block of the layer into band of raster (allocated for the layer
  // when it has no pixels yet); stops at the first failed block.
  bool readLayer(const LayerInfo& layer, HostRaster& raster, int32_t band);
  bool reducedLayerNames(const LayerInfo& layer, std::vector<std::string>& names, std::string& algorithm);
  bool mapInfo(const LayerInfo& layer, MapInfo& out);
  bool projection(const LayerInfo& layer, ProjectionInfo& out);

  // What failed last, as the host reports it: "zelLayerOpen(Layer_9) answered -1".
  const std::string& error() const { return m_error; }

 private:
  bool fail(const std::string& what);
  std::string name(const char* operation) const { return m_plugin.prefix() + operation; }

  const PluginModule& m_plugin;
  const RasterFormatExports& m_x;
  void* m_file = nullptr;
  int32_t m_titleIndex = -1;
  std::vector<void*> m_layers;
  std::string m_error;
};

// What the second interface reports of an open image.
struct FormatCoreImage {
  formatcore::ImageInformation information = {};
  double transform[6] = {0, 0, 0, 0, 0, 0};
  int32_t level = -1;
  std::vector<uint16_t> colorMap;  // count x 4 values
  std::vector<std::pair<std::string, std::string>> metadata;
};

// The second interface, driven as the host drives it: initialised when
// made, one reader, shut down when the object goes.
class FormatCoreSession {
 public:
  explicit FormatCoreSession(const PluginModule& plugin);
  ~FormatCoreSession();
  FormatCoreSession(const FormatCoreSession&) = delete;
  FormatCoreSession& operator=(const FormatCoreSession&) = delete;

  const formatcore::PluginDescriptor& descriptor() const { return m_descriptor; }
  bool initialized() const { return m_initialized; }
  bool imageCount(const std::string& path, int32_t& count);
  bool open(const std::string& path, int32_t image);
  bool information(formatcore::ImageInformation& out);
  bool selectRegion(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom);
  // rows of the selected region from first, each into rows[i].
  bool readScanlines(void** rows, int32_t first, int32_t count);
  bool geoTransform(double t[6], int32_t& level);
  bool colorMap(int32_t count, std::vector<uint16_t>& entries);
  bool metadata(std::vector<std::pair<std::string, std::string>>& pairs);
  bool close();
  void* reader() const { return m_reader; }

  // The whole image of path at image: information, every row read in chunks
  // of chunkRows (band after band in each row, regrouped as planes),
  // geo transform, a colour map of colorMapCount entries and the metadata.
  bool readImage(const std::string& path, int32_t image, int32_t chunkRows, int32_t colorMapCount,
                 HostRaster& raster, FormatCoreImage& report);

  const std::string& error() const { return m_error; }

 private:
  bool fail(const std::string& what);

  const FormatCoreExports& m_x;
  formatcore::PluginDescriptor m_descriptor = {};
  bool m_initialized = false;
  void* m_reader = nullptr;
  std::string m_error;
};

// The host's reading of georeferencing for GDAL: the plug-ins hand out the
// centre of the full-resolution upper-left pixel; a GDAL geotransform names
// that pixel's outer corner, with the pixel size at the level (2^level
// full-resolution pixels).
void gdalTransformFromMapInfo(const MapInfo& info, int32_t level, double gt[6]);
void gdalTransformFromFormatCore(const double t[6], int32_t level, double gt[6]);

// Writes raster as a GeoTIFF through GDAL (Byte or UInt16 by its sample
// size), with the geotransform and the coordinate system (WKT, ESRI form
// accepted) when given; false with error set.
bool writeGeoTiff(const std::string& path, const HostRaster& raster, const double* gdalTransform, const std::string& wkt,
                  std::string& error);

}  // namespace rasterhost
}  // namespace Corvane
