/*
 * Writes an .aux file beside a raster file, with the image's georeferencing, size, bands, data
 * type and SRID. The writeAuxForGeoRaster overloads load the image's properties over a database
 * connection, the shorter one using browseConnection, and pass the image to writeAuxForImage,
 * which does the file work. Failures come back as status codes; writeAuxForImage catches no
 * exceptions itself, so a direct caller must expect them.
 */
#include "browsecommand/files/CVGeoRasterAux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>

#include "browsecommand/auxfile/CVAuxFile.h"
#include "browsecommand/session/CVBrowseSession.h"
#include "foundation/io/CVFilePath.h"
#include "georaster/model/GeoRasterImage.h"
#include "imagepipeline/core/CVICodeMaps.h"

namespace Corvane {

namespace {

// Holds the creation reference of an image.
struct ImageReference {
  // Null when create gave no image; otherwise the destructor releases it on each return or
  // exception path.
  GeoRasterImage* image;
  ~ImageReference() {
    if (image != nullptr) image->release();
  }
};

}  // namespace

CV_STATUS writeAuxForGeoRaster(int64_t rasterId, const char* rasterDataTable, const char* zelPath) {
  return writeAuxForGeoRaster(browseConnection(), rasterId, rasterDataTable, zelPath);
}

CV_STATUS writeAuxForGeoRaster(CVOCIConnection& connection, int64_t rasterId, const char* rasterDataTable,
                               const char* zelPath) {
  if (rasterDataTable == nullptr || zelPath == nullptr) return 3;
  try {
    const CVFileSpec zel(zelPath);
    ImageReference held{GeoRasterImage::create()};
    if (held.image == nullptr) return CV_OUT_OF_MEMORY;
    {
      // Held for both calls that load from the connection and dropped at the end of this block,
      // before the file is written.
      CVMutexLock hold(connection.getMutex());
      // The whole 64-bit id: its low half alone would name another object.
      CV_STATUS status = held.image->initialize(connection, rasterDataTable, rasterId, 0);
      if (status != CV_OK) return status;
      status = held.image->loadProperties();
      if (status != CV_OK) return status;
    }
    return writeAuxForImage(*held.image, zel);
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
}

CV_STATUS writeAuxForImage(const DecomposedImage& image, const CVFileSpec& zelPath) {
  CVFileSpec aux(zelPath);
  aux.replaceExtension("aux");
  const char* path = aux.getPath();
  if (path == nullptr) return 3;

  // Whether the .aux can be written is asked without emptying an earlier
  // one: the writer replaces it only once the new file is complete.
  struct stat st;
  // Must be asked before open, which creates a missing file; the result decides whether a failed
  // write may unlink the path.
  const bool existed = ::stat(path, &st) == 0;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return (CV_STATUS)errno;
  ::close(fd);

  const CVIGeoCoord& geo = image.getGeoCoord();
  // Moves the coordinate back half a pixel on each axis, from a pixel's centre to its corner. X
  // 100 with resolution 10 gives 95; Y 200 with resolution -10 gives 205.
  const double gt[6] = {geo.getX() - 0.5 * geo.getXResolution(), geo.getXResolution(), 0.0,
                        geo.getY() - 0.5 * geo.getYResolution(), 0.0, geo.getYResolution()};
  AuxFileInfo info;
  info.geoTransform = gt;
  // Clamped before the cast, since a width such as 3000000000 would not fit in int32_t.
  info.width = (int32_t)std::min<uint32_t>(image.getWidth(), INT32_MAX);
  info.height = (int32_t)std::min<uint32_t>(image.getHeight(), INT32_MAX);
  info.bands = image.getNumBands();
  info.dataType = dataTypeCode(image.getDataType());
  info.wkt = geo.getWKT();
  info.epsg = (int32_t)image.getSRID();
  info.file = aux;
  const CV_STATUS status = writeAuxFile(info);
  if (status != CV_OK && !existed) ::unlink(path);
  return status;
}

}  // namespace Corvane
