// The spatial reference that contents and data sources hand out through
// ICVGeoSpatialInfo: a small COM object holding copies of a WKT text and a
// system identifier text, either of which may be absent.
#pragma once

#include <string>

#include "foundation/com/CVComUnknown.h"
#include "foundation/com/CVInterfaces.h"

namespace Corvane {

// A spatial reference handed out by a content: copies of its two texts.
class CVvGeoSpatialRefInst : public CVComUnknown, public ICVGeoSpatialReference {
 public:
  // Either text may be null. Throws CVUtilException(8) when a copy fails.
  CVvGeoSpatialRefInst(const char* srs, const char* wkt);
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  const char* STDMETHODCALLTYPE GetWKT() override { return m_hasWkt ? m_wkt.c_str() : nullptr; }
  const char* STDMETHODCALLTYPE GetSRS() override { return m_hasSrs ? m_srs.c_str() : nullptr; }

  // A new object's interface with one reference; E_OUTOFMEMORY when it
  // cannot be made.
  static HRESULT create(const char* srs, const char* wkt, ICVGeoSpatialReference** out);

 private:
  std::string m_wkt;
  std::string m_srs;
  bool m_hasWkt = false;
  bool m_hasSrs = false;
};

}  // namespace Corvane
