// Status codes of the GeoRaster model: the component's core range (53200 to
// 53299) and the object and metadata codes of its Oracle range (53300 to
// 53399; the codes of the Oracle calls themselves are in CVOCIConnection.h).
// The message catalogue gives each its text; the numbers are shown to users
// and stored in logs, so they never change.
#pragma once

#include "foundation/support/CVStatus.h"

namespace Corvane {

enum : CV_STATUS {
  CV_GEOR_NOT_IMPLEMENTED = 53201,   // "function or feature is not implemented"
  CV_GEOR_NO_TILE = 53203,           // "no data was found for the specified tile"
  CV_GEOR_METADATA_INDEX = 53207,    // "requested metadata stream index is too large"
  CV_GEOR_BAND_LAYOUT = 53208,       // "unsupported band layout"
  CV_GEOR_INTERLEAVING = 53307,      // "invalid interleaving method encountered"
  CV_GEOR_COMPRESSION = 53308,       // "invalid compression method encountered"
  CV_GEOR_ELEMENT_TEXT = 53309,      // a number missing or not scanning
  CV_GEOR_LOB_TEMPORARY = 53310,     // "error calling OCILobCreateTemporary"
  CV_GEOR_DESCRIPTOR_ALLOC = 53311,  // "error calling OCIDescriptorAlloc"
  CV_GEOR_AFFINE = 53329,            // the geo coordinates cannot be inverted
  CV_GEOR_ELEMENT_MISSING = 53330,   // "element missing from xml metadata"
  CV_GEOR_MALFORMED = 53331,         // "xml metadata is malformed"
  CV_GEOR_MALFORMED_MODEL = 53332,   // "xml metadata is malformed" (the polynomial model)
  CV_GEOR_NO_METADATA = 53334,       // "georaster has no xml metadata"
  CV_GEOR_SERIALIZE = 53349,         // "error serializing GeoRaster XML metadata"
  CV_GEOR_NODE_TYPE = 53350,         // "node was not of the expected type"
};

}  // namespace Corvane
