// ESRI names for EPSG codes, for the spatial references the plug-in hands
// to the raster host: some coordinate systems name their projection, datum
// or spheroid only as "EPSG OP <code>" or "EPSG ID <code>", which the host
// cannot read. Four tables (CVZelEsriTables.cpp, written from PROJ's EPSG
// and ESRI records by make_esri_tables.py), each sorted by its code and
// searched by halving.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Corvane {

struct ZelOperationMethod {
  int32_t operation;  // EPSG coordinate operation (1..19999)
  int32_t method;     // its EPSG method
};
struct ZelMethodName {
  int32_t method;        // EPSG method (9601..9834)
  const char* esriName;  // null: the host has no name for it
};
struct ZelDatumName {
  int32_t datum;
  const char* esriName;
};
struct ZelSpheroidName {
  int32_t ellipsoid;
  const char* esriName;
  const char* semiMajorAxis;      // as text, metres
  const char* inverseFlattening;  // as text; "0" for a sphere
};

extern const ZelOperationMethod kZelOperationMethods[];
extern const size_t kZelOperationMethodCount;
extern const ZelMethodName kZelMethodNames[];
extern const size_t kZelMethodNameCount;
extern const ZelDatumName kZelDatumNames[];
extern const size_t kZelDatumNameCount;
extern const ZelSpheroidName kZelSpheroidNames[];
extern const size_t kZelSpheroidNameCount;

// The method of an operation; 0 when the table has none.
int32_t zelMethodOfOperation(int32_t operation);
// The ESRI projection name of a method; null when it has none.
const char* zelEsriProjectionName(int32_t method);
const char* zelEsriDatumName(int32_t datum);
const ZelSpheroidName* zelEsriSpheroid(int32_t ellipsoid);

}  // namespace Corvane
