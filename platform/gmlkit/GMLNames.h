// Namespaces, schema location and builder feature names of the GML layer
// (GML 3.1.1 as the GMLJP2 1.0.0 profile uses it).
#pragma once

#include <xercesc/util/XercesDefs.hpp>

namespace Corvane {
namespace gmlkit {

inline constexpr XMLCh GML_NAMESPACE[] = u"http://www.opengis.net/gml";
inline constexpr XMLCh XLINK_NAMESPACE[] = u"http://www.w3.org/1999/xlink";
inline constexpr XMLCh XSI_NAMESPACE[] = u"http://www.w3.org/2001/XMLSchema-instance";
inline constexpr XMLCh XMLNS_NAMESPACE[] = u"http://www.w3.org/2000/xmlns/";
// Where the GMLJP2 profile schema of GML 3.1.1 is published.
inline constexpr XMLCh GMLJP2_PROFILE_SCHEMA[] =
    u"http://schemas.opengis.net/gml/3.1.1/profiles/gmlJP2Profile/1.0.0/gmlJP2Profile.xsd";

// Document builder features (all off unless set).
inline constexpr char FEATURE_SCHEMA_AWARE[] = "http://gml/GOM/features/schemaaware";
inline constexpr char FEATURE_SCHEMA_VALIDATION[] = "http://gml/GOM/features/schemavalidation";
inline constexpr char FEATURE_GML_VALIDATION[] = "http://gml/GOM/features/gmlvalidation";

}  // namespace gmlkit
}  // namespace Corvane
