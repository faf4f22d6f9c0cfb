// The fixed names and statuses of GMLJP2 reading and writing: the labels of
// the "gml.data" association and its documents, the URI forms that address
// documents and codestreams inside a file, the element names the root
// instance is built from, and the status codes 51701 to 51705. Labels and
// statuses are stored in files and logs, so they never change.
#pragma once

#include <xercesc/util/XercesDefs.hpp>

#include "foundation/support/CVStatus.h"

namespace Corvane {

enum : CV_STATUS {
  CV_GMLJP2_NOT_INITIALIZED = 2,   // a manager operation before initialize
  CV_GMLJP2_NO_GML_DATA = 51701,   // no "gml.data" association, or GML that could not be loaded
  CV_GMLJP2_NOT_GEOREFERENCED = 51702,  // a GML write without a georeferenced stage
  CV_GMLJP2_BAD_BOX_TREE = 51703,  // a "gml.data" child that is not a labelled association of one box
  CV_GMLJP2_NO_SRS_NAME = 51704,   // no usable srsName
  CV_GMLJP2_SCHEMA_COPY = 51705,   // a schema could not be copied into the file
};

struct GMLJP2Constants {
  // Labels of the association boxes.
  static constexpr const char* GML_DATA_LABEL = "gml.data";
  static constexpr const char* ROOT_INSTANCE_LABEL = "gml.root-instance";
  static constexpr const char* CRS_DICTIONARY_LABEL = "crsdictionary.gml";
  // The identifier of the CRS in a dictionary document.
  static constexpr const char* CRS_ID = "crs1";

  // "gmljp2://xml/<label>[#fragment]" names a document of the file,
  // "gmljp2://codestream/<n>" its codestream n (from 0).
  static constexpr const char* GMLJP2_SCHEME_PREFIX = "gmljp2://";
  static constexpr const char* XML_URI_PREFIX = "gmljp2://xml/";
  static constexpr const char* CODESTREAM_URI_PREFIX = "gmljp2://codestream";
  static constexpr const char* ROOT_INSTANCE_URI = "gmljp2://xml/gml.root-instance";

  static constexpr const XMLCh* FEATURECOLLECTION = u"FeatureCollection";
  static constexpr const XMLCh* FEATUREMEMBER = u"featureMember";

  // The root instance's description.
  static constexpr const char* DESCRIPTION =
      "This file conforms to OGC document 05-047r3, the GMLJP2 Encoding Specification version 1.0.0. "
      "Created by Corvane Geo Tessel.";
};

}  // namespace Corvane
