#include "browsecommand/auxfile/CVAuxFile.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <ogr_spatialref.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "foundation/io/CVFileHelpers.h"
#include "imagepipeline/core/CVICodeMaps.h"
#include "imagepipeline/georef/CVIGeoRef.h"

namespace Corvane {

namespace {

bool gdalTypeOf(int32_t code, GDALDataType& out) {
  CVIDataType type;
  if (!dataTypeFromCode(code, type)) return false;
  switch (type) {
    case CVIDataType::Uint8:
    case CVIDataType::Sint8: out = GDT_Byte; return true;
    case CVIDataType::Uint16: out = GDT_UInt16; return true;
    case CVIDataType::Sint16: out = GDT_Int16; return true;
    case CVIDataType::Uint32: out = GDT_UInt32; return true;
    case CVIDataType::Sint32: out = GDT_Int32; return true;
    case CVIDataType::Float32: out = GDT_Float32; return true;
    case CVIDataType::Float64: out = GDT_Float64; return true;
    case CVIDataType::Opaque8: out = GDT_CFloat32; return true;
    case CVIDataType::Opaque16: out = GDT_CFloat64; return true;
    default: return false;  // the 64-bit integers and the invalid type
  }
}

// The coordinate system of info in ESRI's dialect, as the file holds it;
// false when none is given or GDAL cannot read or validate it. The text of
// each EPSG code is kept, because a lookup in the EPSG tables costs far
// more than the rest of a file (the caller holds the geo lock).
bool esriProjection(const AuxFileInfo& info, std::string& out) {
  static std::map<int32_t, std::pair<bool, std::string>> byCode;
  if (info.wkt == nullptr && info.epsg != 0) {
    auto known = byCode.find(info.epsg);
    if (known != byCode.end()) {
      out = known->second.second;
      return known->second.first;
    }
  }
  OGRSpatialReference srs;
  OGRErr imported = OGRERR_FAILURE;
  if (info.wkt != nullptr)
    imported = srs.importFromWkt(info.wkt);
  else if (info.epsg != 0)
    imported = srs.importFromEPSG(info.epsg);
  bool valid = false;
  out.clear();
  if (imported == OGRERR_NONE && srs.Validate() == OGRERR_NONE) {
    srs.morphToESRI();
    char* wkt = nullptr;
    if (srs.exportToWkt(&wkt) == OGRERR_NONE && wkt != nullptr) {
      out = wkt;
      valid = true;
    }
    CPLFree(wkt);
  }
  if (info.wkt == nullptr && info.epsg != 0) byCode[info.epsg] = {valid, out};
  return valid;
}

// Writes the dataset of info into path; true when complete.
bool writeDataset(const AuxFileInfo& info, GDALDriverH driver, GDALDataType type, const std::string& path) {
  CPLStringList options;
  options.SetNameValue("AUX", "YES");
  options.SetNameValue("FORCETOPESTRING", "YES");
  GDALDatasetH ds = GDALCreate(driver, path.c_str(), info.width, info.height, info.bands, type, options.List());
  if (ds == nullptr) return false;
  double gt[6];
  for (int i = 0; i < 6; ++i) gt[i] = info.geoTransform[i];
  if (GDALSetGeoTransform(ds, gt) != CE_None) {
    GDALClose(ds);
    return false;
  }
  std::string projection;
  if (esriProjection(info, projection) && GDALSetProjection(ds, projection.c_str()) != CE_None) {
    GDALClose(ds);
    return false;
  }
  // Closing writes the file; GDAL 3.6 reports a failed write only as an
  // error of the thread.
  CPLErrorReset();
  GDALClose(ds);
  return CPLGetLastErrorType() != CE_Failure && CPLGetLastErrorType() != CE_Fatal;
}

}  // namespace

CV_STATUS writeAuxFile(const AuxFileInfo& info) {
  if (info.geoTransform == nullptr) return CV_AUX_NO_GEOTRANSFORM;
  const char* target = info.file.getPath();
  if (target == nullptr || *target == '\0') return CV_FAILURE;
  if (info.width <= 0 || info.height <= 0 || info.bands <= 0) return CV_FAILURE;
  GDALDataType type;
  if (!gdalTypeOf(info.dataType, type)) return CV_FAILURE;
  try {
    CVIGeoSection section(true);
    if (section.status() != CV_OK) return CV_FAILURE;
    GDALAllRegister();
    GDALDriverH driver = GDALGetDriverByName("HFA");
    if (driver == nullptr || !CPLFetchBool(GDALGetMetadata(driver, nullptr), GDAL_DCAP_CREATE, false))
      return CV_FAILURE;
    CVSiblingTempFile temp(target);
    if (temp.path().empty()) return CV_FAILURE;
    if (!writeDataset(info, driver, type, temp.path()) || !temp.replaceTarget()) return CV_FAILURE;
    return CV_OK;
  } catch (...) {
    return CV_FAILURE;
  }
}

}  // namespace Corvane
