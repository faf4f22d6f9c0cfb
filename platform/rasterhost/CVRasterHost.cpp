/*
 * Loads a raster plug-in from a shared library, reads images through either of two C interfaces
 * and writes the result as GeoTIFF. PluginModule fills a table of function pointers for each
 * interface; RasterFormatFile drives the first, block by block, and FormatCoreSession the second,
 * by runs of scanlines. Both put their pixels into a HostRaster, one plane per band, which
 * writeGeoTiff hands to GDAL with a transform from one of the two conversion functions. Failures
 * come back as false with a message kept in the object or in an error argument. The module must
 * outlive the objects that use its tables, since unloading it leaves their function pointers
 * dangling.
 */
#include "platform/rasterhost/CVRasterHost.h"

#include <dlfcn.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "platform/win32/winheap.h"

namespace Corvane {
namespace rasterhost {

namespace {

// The function type is deduced from the table member being filled, so the cast matches the
// declared signature, but dlsym cannot confirm that the library agrees. An absent symbol leaves
// the member null.
template <class Fn>
bool resolve(void* handle, const std::string& name, Fn& out) {
  out = reinterpret_cast<Fn>(dlsym(handle, name.c_str()));
  return out != nullptr;
}

// For example, /opt/plugins/libfoo.so.2 gives foo: the directory goes first, then a leading lib,
// then everything from the first dot. A path without a slash works too, because npos + 1 is 0.
std::string prefixOf(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (name.compare(0, 3, "lib") == 0) name = name.substr(3);
  const size_t dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// Adds parentheses, not quotation marks, so messages read like a call, as in LayerOpen(name).
std::string quoted(const std::string& s) { return "(" + s + ")"; }

}  // namespace

// ---------------------------------------------------------------------------
// The module
// ---------------------------------------------------------------------------

std::unique_ptr<PluginModule> PluginModule::load(const std::string& path, const std::string& prefix,
                                                 std::string& error) {
  // RTLD_NOW makes unresolved functions fail here instead of in the middle of a read. RTLD_LOCAL
  // keeps the plug-in's symbols out of the lookups of libraries loaded later, which matters
  // because the FormatCorePlugin_ names are the same from one plug-in to the next.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message when it is read, so it is called once and the pointer kept.
    const char* why = dlerror();
    error = "cannot load the plug-in " + path + ": " + (why ? why : "unknown error");
    return nullptr;
  }
  std::unique_ptr<PluginModule> m(new PluginModule());
  // From here the module owns the handle, so the failure return further down unloads the library
  // through the destructor.
  m->m_handle = handle;
  m->m_path = path;
  m->m_prefix = prefix.empty() ? prefixOf(path) : prefix;
  const std::string& p = m->m_prefix;
  RasterFormatExports& r = m->m_raster;
  // The &= form tries each name even after a miss. One missing symbol marks the whole interface as
  // absent, though the pointers that were found stay in the table, so the flag has to be asked and
  // not a single pointer.
  bool rf = true;
  rf &= resolve(handle, p + "InstanceTitleListGet", r.instanceTitleListGet);
  rf &= resolve(handle, p + "InstanceDescriptionGet", r.instanceDescriptionGet);
  rf &= resolve(handle, p + "InstanceTemplateListGet", r.instanceTemplateListGet);
  rf &= resolve(handle, p + "InstanceExtListGet", r.instanceExtListGet);
  rf &= resolve(handle, p + "InstanceShortNameListGet", r.instanceShortNameListGet);
  rf &= resolve(handle, p + "InstanceCompressionTypesGet", r.instanceCompressionTypesGet);
  rf &= resolve(handle, p + "InstancePixelTypesGet", r.instancePixelTypesGet);
  rf &= resolve(handle, p + "FileTitleIdentifyAndOpen", r.fileTitleIdentifyAndOpen);
  rf &= resolve(handle, p + "FileLayerNamesGet", r.fileLayerNamesGet);
  rf &= resolve(handle, p + "FileClose", r.fileClose);
  rf &= resolve(handle, p + "LayerOpen", r.layerOpen);
  rf &= resolve(handle, p + "LayerClose", r.layerClose);
  rf &= resolve(handle, p + "LayerRasterRead", r.layerRasterRead);
  rf &= resolve(handle, p + "LayerRRDLayerNamesGet", r.layerRRDLayerNamesGet);
  rf &= resolve(handle, p + "LayerMapInfoRead", r.layerMapInfoRead);
  rf &= resolve(handle, p + "LayerMapProjectionRead", r.layerMapProjectionRead);
  m->m_hasRasterFormat = rf;

  // This interface uses a fixed prefix, so the prefix argument has no bearing on it.
  const std::string fc = "FormatCorePlugin_";
  FormatCoreExports& f = m->m_formatCore;
  bool ok = true;
  ok &= resolve(handle, fc + "InitializePlugin", f.initializePlugin);
  ok &= resolve(handle, fc + "ShutdownPlugin", f.shutdownPlugin);
  ok &= resolve(handle, fc + "GetPluginProperty", f.getPluginProperty);
  ok &= resolve(handle, fc + "CreateReader", f.createReader);
  ok &= resolve(handle, fc + "DestroyReader", f.destroyReader);
  ok &= resolve(handle, fc + "GetImageCount", f.getImageCount);
  ok &= resolve(handle, fc + "OpenImage", f.openImage);
  ok &= resolve(handle, fc + "CloseImage", f.closeImage);
  ok &= resolve(handle, fc + "SelectImageROI", f.selectImageROI);
  ok &= resolve(handle, fc + "GetImageInformation", f.getImageInformation);
  ok &= resolve(handle, fc + "ReadImageScanlines", f.readImageScanlines);
  ok &= resolve(handle, fc + "ReadImageGeoTransform", f.readImageGeoTransform);
  ok &= resolve(handle, fc + "ReadImageColorMap", f.readImageColorMap);
  ok &= resolve(handle, fc + "EnumerateImageMetadata", f.enumerateImageMetadata);
  ok &= resolve(handle, fc + "GetErrorMessage", f.getErrorMessage);
  m->m_hasFormatCore = ok;

  // One complete interface is enough; the two flags tell the caller which table may be used.
  if (!rf && !ok) {
    error = "the module " + path + " exports neither raster plug-in interface (no " + p +
            "FileTitleIdentifyAndOpen, no FormatCorePlugin_OpenImage, or not all of their operations)";
    return nullptr;
  }
  return m;
}

PluginModule::~PluginModule() {
  // After this the pointers in both tables lead nowhere, so sessions and files have to be gone by
  // then.
  if (m_handle != nullptr) dlclose(m_handle);
}

// ---------------------------------------------------------------------------
// What the host owns
// ---------------------------------------------------------------------------

std::string takeText(char* text) {
  // Takes ownership: the text is copied and then freed on the process heap, so the plug-in must
  // have allocated it there, and the pointer is dead afterwards. Null gives an empty string.
  std::string out = text ? text : "";
  if (text != nullptr) HeapFree(GetProcessHeap(), 0, text);
  return out;
}

// Walks to the null entry that ends the array and not to a count, freeing each string and then the
// array itself. A null list gives an empty vector, which lets error paths call this without a
// test.
std::vector<std::string> takeList(char** list) {
  std::vector<std::string> out;
  if (list == nullptr) return out;
  for (char** p = list; *p != nullptr; ++p) out.push_back(takeText(*p));
  HeapFree(GetProcessHeap(), 0, list);
  return out;
}

// Sets the shape and zeroes all samples, dropping former pixels. The product is carried in size_t
// from its first factor, so large images do not overflow int32_t; 1000 by 800 with 3 bands of 2
// bytes takes 4,800,000 bytes.
void HostRaster::allocate(int32_t w, int32_t h, int32_t b, int32_t sampleBytes) {
  width = w;
  height = h;
  bands = b;
  bytesPerSample = sampleBytes;
  pixels.assign((size_t)w * h * b * sampleBytes, 0);
}

// Takes the layer out of a name of the form file(:layer). In a.rrd(:Layer_1) the mark is at 5 and
// the size is 15, so 7 characters from index 7 give Layer_1. Names of another form come back
// unchanged.
std::string layerOfReducedName(const std::string& name) {
  const size_t open = name.find("(:");
  if (open == std::string::npos || name.empty() || name.back() != ')') return name;
  return name.substr(open + 2, name.size() - open - 3);
}

// Layer_1:_level_3 gives 3; the 8 skipped is the length of the marker. A name without the marker
// is level 0, full resolution.
int32_t levelOfLayerName(const std::string& name) {
  const size_t at = name.find(":_level_");
  return at == std::string::npos ? 0 : std::atoi(name.c_str() + at + 8);
}

// ---------------------------------------------------------------------------
// The raster-format interface
// ---------------------------------------------------------------------------

RasterFormatFile::~RasterFormatFile() {
  if (m_file != nullptr) close();
}

bool RasterFormatFile::fail(const std::string& what) {
  m_error = what;
  return false;
}

// Asks for each property in turn and stops at the first refusal, so out may be filled in part. The
// counts the plug-in reports are not compared here; the lists are read up to their null entry.
bool RasterFormatFile::describe(InstanceInfo& out) {
  out = InstanceInfo();
  int32_t count = 0;
  char** list = nullptr;
  if (m_x.instanceTitleListGet(&count, &list) != 0) return fail(name("InstanceTitleListGet") + " answered -1");
  out.titles = takeList(list);
  char* text = nullptr;
  if (m_x.instanceDescriptionGet(&text) != 0) return fail(name("InstanceDescriptionGet") + " answered -1");
  out.description = takeText(text);
  // Reset before each call because takeList has just freed the array. If a plug-in left the
  // pointer alone, the old address would be freed a second time.
  list = nullptr;
  if (m_x.instanceTemplateListGet(&list, &out.templateSecond) != 0)
    return fail(name("InstanceTemplateListGet") + " answered -1");
  out.templates = takeList(list);
  list = nullptr;
  if (m_x.instanceExtListGet(&list) != 0) return fail(name("InstanceExtListGet") + " answered -1");
  out.extensions = takeList(list);
  list = nullptr;
  if (m_x.instanceShortNameListGet(&list) != 0) return fail(name("InstanceShortNameListGet") + " answered -1");
  out.shortNames = takeList(list);
  list = nullptr;
  if (m_x.instanceCompressionTypesGet(&count, &list) != 0)
    return fail(name("InstanceCompressionTypesGet") + " answered -1");
  out.compressionTypes = takeList(list);
  list = nullptr;
  if (m_x.instancePixelTypesGet(&count, &list) != 0) return fail(name("InstancePixelTypesGet") + " answered -1");
  out.pixelTypes = takeList(list);
  return true;
}

// An object holds one file at a time, so the former one is closed first, together with its layers.
// The title index stays -1 unless the plug-in sets it.
bool RasterFormatFile::open(const std::string& path) {
  if (m_file != nullptr) close();
  m_titleIndex = -1;
  m_file = m_x.fileTitleIdentifyAndOpen(path.c_str(), &m_titleIndex, nullptr);
  if (m_file == nullptr) return fail(name("FileTitleIdentifyAndOpen") + " could not open " + path);
  return true;
}

// Layers are closed before the file they belong to, and handles kept in the caller's LayerInfo are
// dead afterwards. m_file must not be null here; the destructor and open() test that first.
int32_t RasterFormatFile::close() {
  for (void* layer : m_layers) m_x.layerClose(layer);
  m_layers.clear();
  const int32_t rv = m_x.fileClose(m_file);
  m_file = nullptr;
  return rv;
}

bool RasterFormatFile::layerNames(std::vector<std::string>& names) {
  int32_t count = -1;
  char** list = nullptr;
  if (m_x.fileLayerNamesGet(m_file, &count, &list) != 0) {
    // Frees whatever the plug-in handed over before it reported failure.
    takeList(list);
    return fail(name("FileLayerNamesGet") + " answered -1");
  }
  names = takeList(list);
  // The list has been read up to its null entry, so a differing count means the plug-in
  // contradicts itself.
  if ((int32_t)names.size() != count)
    return fail(name("FileLayerNamesGet") + " gave " + std::to_string(names.size()) + " names for a count of " +
                std::to_string(count));
  return true;
}

bool RasterFormatFile::openLayer(const std::string& layerName, LayerInfo& layer) {
  layer = LayerInfo();
  layer.name = layerName;
  layer.level = levelOfLayerName(layerName);
  if (m_x.layerOpen(m_file, layerName.c_str(), &layer.pixelType, &layer.width, &layer.height, &layer.compression,
                    &layer.blockWidth, &layer.blockHeight, &layer.handle) != 0)
    return fail(name("LayerOpen") + quoted(layerName) + " answered -1");
  // readLayer depends on these checks: a block size of 0 would keep its loops from ever ending,
  // and it knows only samples of one or two bytes. A refused layer is closed at once and not
  // recorded, so close() will not close it again.
  if (layer.blockWidth <= 0 || layer.blockHeight <= 0 || layer.width <= 0 || layer.height <= 0 ||
      (layer.pixelType != rasterformat::PIXEL_U8 && layer.pixelType != rasterformat::PIXEL_U16)) {
    m_x.layerClose(layer.handle);
    layer.handle = nullptr;
    return fail(name("LayerOpen") + quoted(layerName) + " gave a layer the host cannot read");
  }
  m_layers.push_back(layer.handle);
  return true;
}

bool RasterFormatFile::closeLayer(LayerInfo& layer) {
  // The handle leaves the list before it is closed, so close() cannot close it a second time, even
  // when the plug-in reports failure here.
  for (auto it = m_layers.begin(); it != m_layers.end(); ++it)
    if (*it == layer.handle) {
      m_layers.erase(it);
      break;
    }
  const int32_t rv = m_x.layerClose(layer.handle);
  layer.handle = nullptr;
  return rv == 0 ? true : fail(name("LayerClose") + " answered -1");
}

// The buffer needs room for a full block, also at the right and bottom edges where only part of it
// is image. The plug-in gets the address of a local copy, so the caller's pointer cannot be
// changed.
bool RasterFormatFile::readBlock(const LayerInfo& layer, int32_t blockRow, int32_t blockColumn, void* buffer) const {
  void* pixels = buffer;
  return m_x.layerRasterRead(layer.handle, blockRow, blockColumn, &pixels) == 0;
}

// Reads one layer into one band. An empty raster is shaped by the first layer read, with band + 1
// bands, so when several bands are wanted, allocate the raster first or begin with the highest
// band: starting at band 0 makes a one-band raster, and band 1 is then refused.
bool RasterFormatFile::readLayer(const LayerInfo& layer, HostRaster& raster, int32_t band) {
  const int32_t sampleBytes = layer.pixelType == rasterformat::PIXEL_U16 ? 2 : 1;
  if (raster.pixels.empty()) raster.allocate(layer.width, layer.height, band + 1, sampleBytes);
  if (raster.width != layer.width || raster.height != layer.height || raster.bytesPerSample != sampleBytes ||
      band < 0 || band >= raster.bands)
    return fail(layer.name + " does not fit the image read so far");
  std::vector<uint8_t> block((size_t)layer.blockWidth * layer.blockHeight * sampleBytes);
  const size_t blockRowBytes = (size_t)layer.blockWidth * sampleBytes;
  uint8_t* plane = raster.plane(band);
  // The products are formed in 64 bits so that the step past the last block cannot overflow. For a
  // width of 1000 and blocks of 256, columns 0 to 3 are read, as 3 * 256 is 768 and 4 * 256 is
  // already past the edge.
  for (int32_t r = 0; (int64_t)r * layer.blockHeight < layer.height; ++r)
    for (int32_t c = 0; (int64_t)c * layer.blockWidth < layer.width; ++c) {
      if (!readBlock(layer, r, c, block.data()))
        return fail(name("LayerRasterRead") + quoted(layer.name + ", block row " + std::to_string(r) + ", column " +
                                                    std::to_string(c)) +
                    " answered -1");
      const int32_t x0 = c * layer.blockWidth, y0 = r * layer.blockHeight;
      // Edge blocks are cut to the image. Block column 3 in a width of 1000 starts at 768, so 232
      // of its 256 samples are used.
      const int32_t w = std::min(layer.blockWidth, layer.width - x0), h = std::min(layer.blockHeight, layer.height - y0);
      // Source lines are a full block width apart even when fewer samples are copied, whereas
      // target lines are an image width apart.
      for (int32_t y = 0; y < h; ++y)
        std::memcpy(plane + ((size_t)(y0 + y) * layer.width + x0) * sampleBytes, block.data() + y * blockRowBytes,
                    (size_t)w * sampleBytes);
    }
  return true;
}

bool RasterFormatFile::reducedLayerNames(const LayerInfo& layer, std::vector<std::string>& names,
                                         std::string& algorithm) {
  int32_t count = -1;
  char** list = nullptr;
  char* text = nullptr;
  if (m_x.layerRRDLayerNamesGet(layer.handle, &count, &list, &text) != 0) {
    // Both results may have been allocated before the failure, so both are released.
    takeList(list);
    takeText(text);
    return fail(name("LayerRRDLayerNamesGet") + quoted(layer.name) + " answered -1");
  }
  names = takeList(list);
  algorithm = takeText(text);
  if ((int32_t)names.size() != count)
    return fail(name("LayerRRDLayerNamesGet") + " gave " + std::to_string(names.size()) + " names for a count of " +
                std::to_string(count));
  return true;
}

bool RasterFormatFile::mapInfo(const LayerInfo& layer, MapInfo& out) {
  out = MapInfo();
  char* projection = nullptr;
  char* units = nullptr;
  const int32_t rv = m_x.layerMapInfoRead(layer.handle, &projection, &out.upperLeftX, &out.upperLeftY,
                                          &out.pixelWidth, &out.pixelHeight, &units);
  // The texts are taken before the answer is looked at, so they are freed on failure as well.
  out.projection = takeText(projection);
  out.units = takeText(units);
  return rv == 0 ? true : fail(name("LayerMapInfoRead") + quoted(layer.name) + " answered -1");
}

// The projection arrives as one heap block with a header and the text behind it at a fixed offset.
// That block is not covered by takeText, so each way out of this function has to free it.
bool RasterFormatFile::projection(const LayerInfo& layer, ProjectionInfo& out) {
  out = ProjectionInfo();
  char* className = nullptr;
  char* typeDescription = nullptr;
  char* typeName = nullptr;
  void* record = nullptr;
  // Each slot starts out non-null, so reservedZero can tell whether the plug-in really wrote null
  // or left the slot alone.
  void* reserved[4] = {&reserved, &reserved, &reserved, &reserved};  // the plug-in must clear them
  const int32_t rv =
      m_x.layerMapProjectionRead(layer.handle, &className, &record, &out.recordSize, &typeDescription, &typeName,
                                 &reserved[0], &reserved[1], &reserved[2], &reserved[3]);
  out.className = takeText(className);
  out.typeDescription = takeText(typeDescription);
  out.typeName = takeText(typeName);
  if (rv != 0) {
    if (record != nullptr) HeapFree(GetProcessHeap(), 0, record);
    return fail(name("LayerMapProjectionRead") + quoted(layer.name) + " answered -1");
  }
  out.reservedZero = reserved[0] == nullptr && reserved[1] == nullptr && reserved[2] == nullptr &&
                     reserved[3] == nullptr;
  // The record is not read until its size is known to reach the text offset.
  if (record == nullptr || out.recordSize < (int32_t)rasterformat::kProjectionTextOffset) {
    if (record != nullptr) HeapFree(GetProcessHeap(), 0, record);
    return fail(name("LayerMapProjectionRead") + " gave no projection record");
  }
  rasterformat::ProjectionRecord head;
  std::memcpy(&head, record, sizeof head);
  const char* text = static_cast<const char*>(record) + rasterformat::kProjectionTextOffset;
  out.length = head.length;
  // The header's pointer should lead to the text in the same block. A mismatch is only reported;
  // the text itself is read by offset, never through that pointer.
  out.textAddressOk = head.text == text;
  // The assign below copies head.length bytes, so the length must account for exactly the bytes
  // that follow the text offset.
  if ((uint64_t)head.length + rasterformat::kProjectionTextOffset != (uint64_t)out.recordSize) {
    HeapFree(GetProcessHeap(), 0, record);
    return fail(name("LayerMapProjectionRead") + " gave a record whose length does not match its size");
  }
  out.wkt.assign(text, head.length);
  HeapFree(GetProcessHeap(), 0, record);
  return true;
}

// ---------------------------------------------------------------------------
// The second interface
// ---------------------------------------------------------------------------

FormatCoreSession::FormatCoreSession(const PluginModule& plugin) : m_x(plugin.formatCore()) {
  // A constructor cannot answer false, so a failure is kept in m_error with m_reader left null,
  // and open() reports it.
  std::memset(&m_descriptor, 0, sizeof m_descriptor);
  // This interface answers 1 for success, unlike the raster-format one, where 0 is success.
  m_initialized = m_x.initializePlugin(&m_descriptor, nullptr) == 1;
  if (!m_initialized) {
    m_error = "FormatCorePlugin_InitializePlugin failed";
    return;
  }
  m_reader = m_x.createReader();
  if (m_reader == nullptr) m_error = "FormatCorePlugin_CreateReader gave no reader";
}

// The reader goes before the plug-in that made it is shut down, and shutdown is called only if
// initialization succeeded.
FormatCoreSession::~FormatCoreSession() {
  if (m_reader != nullptr) m_x.destroyReader(m_reader);
  if (m_initialized) m_x.shutdownPlugin();
}

bool FormatCoreSession::fail(const std::string& what) {
  m_error = what;
  return false;
}

// Works from the path alone, so no image has to be open.
bool FormatCoreSession::imageCount(const std::string& path, int32_t& count) {
  count = 0;
  return m_x.getImageCount(path.c_str(), &count) == 1 ? true
                                                      : fail("FormatCorePlugin_GetImageCount could not count the "
                                                             "images of " +
                                                             path);
}

bool FormatCoreSession::open(const std::string& path, int32_t image) {
  // Without a reader the constructor's message is passed on, so the caller learns the first cause.
  if (m_reader == nullptr) return fail(m_error.empty() ? "no reader" : m_error);
  const int32_t rv = m_x.openImage(m_reader, path.c_str(), image, nullptr, nullptr, 0, nullptr);
  if (rv == 1) return true;
  return fail("FormatCorePlugin_OpenImage(" + path + ", image " + std::to_string(image) + ") answered " +
              std::to_string(rv));
}

bool FormatCoreSession::information(formatcore::ImageInformation& out) {
  // Fields the plug-in leaves unset read as 0, and readImage then refuses an image without width,
  // height or bands.
  std::memset(&out, 0, sizeof out);
  return m_x.getImageInformation(m_reader, &out) == 1 ? true
                                                      : fail("FormatCorePlugin_GetImageInformation failed");
}

// The region is given by its edges: readImage passes 0, 0, width, height for the whole image, so
// right and bottom lie one past the last column and row.
bool FormatCoreSession::selectRegion(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) {
  formatcore::Region region;
  std::memset(&region, 0, sizeof region);
  region.left = left;
  region.top = top;
  region.right = right;
  region.bottom = bottom;
  return m_x.selectImageROI(m_reader, &region, nullptr, nullptr, nullptr, nullptr) == 1
             ? true
             : fail("FormatCorePlugin_SelectImageROI failed");
}

// rows holds one pointer per scanline, each to a buffer for all bands of that line. A first of 64
// with a count of 64 covers rows 64 to 127, as the message words it.
bool FormatCoreSession::readScanlines(void** rows, int32_t first, int32_t count) {
  const int32_t rv = m_x.readImageScanlines(m_reader, rows, first, count, nullptr, nullptr);
  if (rv == 1) return true;
  return fail("FormatCorePlugin_ReadImageScanlines(rows " + std::to_string(first) + " to " +
              std::to_string(first + count - 1) + ") answered " + std::to_string(rv));
}

bool FormatCoreSession::geoTransform(double t[6], int32_t& level) {
  level = -1;
  return m_x.readImageGeoTransform(m_reader, t, &level) == 1 ? true
                                                             : fail("FormatCorePlugin_ReadImageGeoTransform failed");
}

bool FormatCoreSession::colorMap(int32_t count, std::vector<uint16_t>& entries) {
  // Each entry takes four 16-bit values, so a count of 256 makes 1024 of them. Values the plug-in
  // does not write stay 0xFFFF. The map points straight into the vector, which therefore must keep
  // its size during the call.
  entries.assign((size_t)count * 4, 0xFFFF);
  formatcore::ColorMap map;
  std::memset(&map, 0, sizeof map);
  map.entries = entries.data();
  map.count = count;
  return m_x.readImageColorMap(nullptr, &map) == 1 ? true : fail("FormatCorePlugin_ReadImageColorMap failed");
}

namespace {
// Callback for metadata(), which passes its vector as the context; the cast here has to name the
// same type as that argument. A null name or value is stored as an empty string.
void collectPair(void* context, const char* name, const char* value) {
  static_cast<std::vector<std::pair<std::string, std::string>>*>(context)->emplace_back(name ? name : "",
                                                                                         value ? value : "");
}
}  // namespace

bool FormatCoreSession::metadata(std::vector<std::pair<std::string, std::string>>& pairs) {
  pairs.clear();
  return m_x.enumerateImageMetadata(m_reader, &pairs, &collectPair) == 1
             ? true
             : fail("FormatCorePlugin_EnumerateImageMetadata failed");
}

bool FormatCoreSession::close() {
  return m_x.closeImage(m_reader) == 1 ? true : fail("FormatCorePlugin_CloseImage failed");
}

// Runs the calls in the order they depend on: open, information to size the raster, region,
// scanlines, then transform, colour map and metadata. A failure can leave the raster and the
// report partly filled. The image stays open on return; close() is a separate call.
bool FormatCoreSession::readImage(const std::string& path, int32_t image, int32_t chunkRows, int32_t colorMapCount,
                                  HostRaster& raster, FormatCoreImage& report) {
  if (!open(path, image) || !information(report.information)) return false;
  const formatcore::ImageInformation& info = report.information;
  if (info.width <= 0 || info.height <= 0 || info.bands <= 0)
    return fail("FormatCorePlugin_GetImageInformation gave an empty image");
  // Anything above 8 bits takes two bytes per sample, so 12-bit data is held as 16-bit.
  const int32_t sampleBytes = info.bitsPerSample > 8 ? 2 : 1;
  raster.allocate(info.width, info.height, info.bands, sampleBytes);
  if (!selectRegion(0, 0, (uint32_t)info.width, (uint32_t)info.height)) return false;
  // A step of 0 would never move the loop below forward.
  if (chunkRows < 1) chunkRows = 1;
  const size_t bandRow = (size_t)info.width * sampleBytes;
  // One scanline holds its bands one after another. With a width of 100 and 3 one-byte bands a
  // line takes 300 bytes, and band 1 starts at byte 100.
  std::vector<uint8_t> rowsMemory(bandRow * info.bands * chunkRows);
  std::vector<void*> rows(chunkRows);
  for (int32_t first = 0; first < info.height; first += chunkRows) {
    // The last run is shorter when the height is no multiple of the chunk: 100 rows in chunks of
    // 64 are read as 64 and 36.
    const int32_t n = std::min(chunkRows, info.height - first);
    for (int32_t i = 0; i < n; ++i) rows[i] = rowsMemory.data() + (size_t)i * bandRow * info.bands;
    if (!readScanlines(rows.data(), first, n)) return false;
    // Sorts the lines from band after band within a row into separate planes, with the target row
    // counted from the top of the image.
    for (int32_t i = 0; i < n; ++i)
      for (int32_t b = 0; b < info.bands; ++b)
        std::memcpy(raster.plane(b) + (size_t)(first + i) * bandRow, static_cast<uint8_t*>(rows[i]) + b * bandRow,
                    bandRow);
  }
  if (!geoTransform(report.transform, report.level)) return false;
  // A count of 0 or less skips the colour map, for images that have none.
  if (colorMapCount > 0 && !colorMap(colorMapCount, report.colorMap)) return false;
  if (!metadata(report.metadata)) return false;
  return true;
}

// ---------------------------------------------------------------------------
// GeoTIFF
// ---------------------------------------------------------------------------

void gdalTransformFromMapInfo(const MapInfo& info, int32_t level, double gt[6]) {
  // The map info gives the centre of the top left pixel at full resolution, while GDAL wants the
  // outer corner. The shift is half a full-size pixel at every level, because reduced levels share
  // that corner; only the pixel size doubles per level. With x 500015, width 30 and level 2, gt[0]
  // is 500000 and gt[1] is 120. A negative pixel height moves the corner up.
  const double scale = std::ldexp(1.0, level);
  gt[0] = info.upperLeftX - info.pixelWidth / 2;
  gt[1] = info.pixelWidth * scale;
  gt[2] = 0;
  gt[3] = info.upperLeftY - info.pixelHeight / 2;
  gt[4] = 0;
  gt[5] = info.pixelHeight * scale;
}

void gdalTransformFromFormatCore(const double t[6], int32_t level, double gt[6]) {
  // Here the pixel size is already that of the level, so it is divided back to full resolution for
  // the half-pixel shift. With t[0] 500015, t[1] 120 and level 2, fullX is 30 and gt[0] is 500000.
  // The rotation terms are passed on but take no part in the shift.
  const double scale = std::ldexp(1.0, level);
  const double fullX = t[1] / scale, fullY = t[5] / scale;
  gt[0] = t[0] - fullX / 2;
  gt[1] = t[1];
  gt[2] = t[2];
  gt[3] = t[3] - fullY / 2;
  gt[4] = t[4];
  gt[5] = t[5];
}

bool writeGeoTiff(const std::string& path, const HostRaster& raster, const double* gdalTransform, const std::string& wkt,
                  std::string& error) {
  GDALAllRegister();
  // Clears errors left by earlier GDAL calls, since the check after GDALClose looks at the last
  // error and would otherwise blame this file for them.
  CPLErrorReset();
  GDALDriverH driver = GDALGetDriverByName("GTiff");
  if (driver == nullptr) {
    error = "GDAL has no GeoTIFF driver";
    return false;
  }
  const GDALDataType type = raster.bytesPerSample == 2 ? GDT_UInt16 : GDT_Byte;
  GDALDatasetH ds = GDALCreate(driver, path.c_str(), raster.width, raster.height, raster.bands, type, nullptr);
  if (ds == nullptr) {
    error = "cannot create " + path + ": " + CPLGetLastErrorMsg();
    return false;
  }
  bool ok = true;
  for (int32_t b = 0; ok && b < raster.bands; ++b) {
    // GDAL counts bands from 1, the raster from 0.
    GDALRasterBandH band = GDALGetRasterBand(ds, b + 1);
    // The two zeros at the end tell GDAL that samples and lines are packed without gaps. The cast
    // drops const only because the same function also reads; with GF_Write the buffer is not
    // changed.
    ok = GDALRasterIO(band, GF_Write, 0, 0, raster.width, raster.height, const_cast<uint8_t*>(raster.plane(b)),
                      raster.width, raster.height, type, 0, 0) == CE_None;
  }
  if (ok && gdalTransform != nullptr) ok = GDALSetGeoTransform(ds, const_cast<double*>(gdalTransform)) == CE_None;
  if (ok && !wkt.empty()) {
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    // The dataset keeps its own copy of the reference system, so it can be destroyed right after
    // this on success and failure alike.
    ok = OSRSetFromUserInput(srs, wkt.c_str()) == OGRERR_NONE && GDALSetSpatialRef(ds, srs) == CE_None;
    OSRDestroySpatialReference(srs);
  }
  // Read before GDALClose, which may replace the last error with one of its own.
  if (!ok) error = "cannot write " + path + ": " + CPLGetLastErrorMsg();
  GDALClose(ds);
  // Closing flushes cached blocks, so a full disk may show up only now. The last error is
  // consulted because the close call's own result is not used.
  if (ok && CPLGetLastErrorType() == CE_Failure) {
    error = "cannot write " + path + ": " + CPLGetLastErrorMsg();
    ok = false;
  }
  // A partly written file is removed, so a file left at the path by this function is one it
  // reported as written.
  if (!ok) std::remove(path.c_str());
  return ok;
}

}  // namespace rasterhost
}  // namespace Corvane
