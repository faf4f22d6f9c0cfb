// The reader manager of JPEG 2000 files that carry GMLJP2 georeferencing:
// the JPEG 2000 manager's stages, each given the geo coordinates of its
// codestream's coverage in the file's root instance (GMLJP2Utils.h).
//
// Order of georeferencing for a stage: a world file next to the image wins;
// else the coverage of its codestream; a codestream without one keeps what
// the uuid boxes gave (GeoJP2, world-file box), and so does every codestream
// when the file has no GML or GML that cannot be parsed. A coverage that is
// malformed (see GMLJP2Utils::coverageToGeoCoord) fails the stage creation
// with status 1, so the image does not open with wrong georeferencing.
//
// The manager reads nothing from outside the file: the root instance and
// any CRS dictionary are boxes of the file, and references to anything else
// are refused.
//
// Use: create, initialize once, then createStage (or createImageStage) for
// any codestream. The stages the base initialisation makes to record each
// codestream's properties come before the GML is loaded, so the recorded
// geo coordinates (getCodestreamInfo) are the boxes' own.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/xml/CVXMLPlatform.h"
#include "jpeg2000/codestream/Jpeg2000ReaderManager.h"
#include "platform/gmlkit/GMLDocument.h"

namespace Corvane {

class GMLJP2ReaderManager : public Jpeg2000ReaderManager {
 public:
  // Flags of initialize: the builder features turned on (all off at 0).
  enum GMLFlags : uint8_t {
    GML_SCHEMA_AWARE = 1,
    GML_SCHEMA_VALIDATION = 2,
    GML_VALIDATION = 4,
  };

  // Count 1; null when out of memory.
  static GMLJP2ReaderManager* create();
  ~GMLJP2ReaderManager() override;

  // As the base's initialize, then the GML of the file is loaded. 0 also
  // for a file without GML; 51703 when the "gml.data" association is not
  // made of labelled associations of one box each; the XML library's start
  // failure; 8 when out of memory.
  CV_STATUS initialize(Jpeg2000ReaderSource* source, bool takeOwnership, uint8_t gmlFlags = 0);
  // 2 before initialize; the base's failure; 1 for a malformed coverage.
  CV_STATUS createStage(int32_t index, CVIImageStage*& stage) override;

  // True while the root instance is there to georeference stages.
  bool hasGML() const { return m_hasGML; }
  const gmlkit::GMLDocument* getRootInstance() const { return m_root; }

 protected:
  GMLJP2ReaderManager() {}

 private:
  CV_STATUS loadGML();

  std::unique_ptr<CVXMLLibraryUse> m_xml;  // before the GML state: outlives it
  std::unique_ptr<gmlkit::GMLDocumentBuilder> m_builder;  // owns the parsed documents
  gmlkit::GMLDocument* m_root = nullptr;
  bool m_initialized = false;
  bool m_hasGML = false;
  uint8_t m_gmlFlags = 0;
};

}  // namespace Corvane
