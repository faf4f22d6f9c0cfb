// The JPX writer of GMLJP2 files: the JPX writer manager's codestreams and
// boxes, plus the images' georeferencing as GML in the box layout that
// GMLJP2ReaderManager reads back:
//
//   asoc: label "gml.data"
//     asoc: label "gml.root-instance", XML: the root FeatureCollection
//     asoc: label "crsdictionary.gml", XML: a CRS dictionary   (per stage whose
//           CRS is written as a dictionary; the n-th is "crsdictionary<n>.gml")
//     asoc: label <schema file name>, XML: a schema             (embedSchemas)
//
// Every georeferenced stage added gets a RectifiedGridCoverage in the root
// instance (GMLJP2Utils::insertCoverage); a stage without georeferencing
// gets none. A write with GML on and no coverage is refused (51702), since
// a GMLJP2 file is only written for georeferenced images.
//
// A stage whose coverage cannot be made (a CRS that OGR cannot read or that
// is neither projected, geographic nor local) is refused with status 1 and
// leaves nothing behind: neither a coverage nor a dictionary box of it stays
// when the coverage, its dictionary or the stage writer fails.
//
// Outside documents are fetched only for embedSchemas (off unless set): the
// schemas the root instance names are then copied into the file through
// the XML library, each import among them rewritten to the copy's
// "gmljp2://xml/<label>"; any failure refuses the write (51705) before
// anything is written.
//
// Use: construct, initialize, set the options, add stages, write once.
// Every operation before initialize answers 2.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "foundation/support/CVLogWriterInf.h"
#include "foundation/xml/CVXMLPlatform.h"
#include "jpeg2000/boxes/JPXBox.h"
#include "jpeg2000/writer/JPXWriterManager.h"
#include "platform/gmlkit/GMLDocument.h"

namespace Corvane {

class GMLJP2WriterManager : public JPXWriterManager {
 public:
  // stream and ownsStream as for JPXWriterManager; logWriter may be null.
  GMLJP2WriterManager(CVIOStreamInf* stream, bool ownsStream, CVIOLogWriterInf* logWriter = nullptr);
  ~GMLJP2WriterManager() override;

  // The XML library's start failure; the JPX writer's; 1 when the root
  // instance cannot be made; 8 when out of memory.
  CV_STATUS initialize() override;
  // The coverage of codestream 0 from the (first) stage, then the base's
  // addition.
  CV_STATUS addMetadataEditStage(CVIImageStage* stage) override;
  CV_STATUS addMultiCompStage(CVIImageStage* stage, CVIImageStage* alpha) override;
  // The base's: a codestream without a coverage.
  using JPXWriterManager::addImageStage;
  // The stage's coverage naming codestreamNumber, then the stage as an
  // ordinary image stage.
  virtual CV_STATUS addImageStage(int32_t codestreamNumber, CVIImageStage* stage);
  // 2 before initialize; 51702 with GML on and no coverage; 51705 when a
  // schema cannot be copied; else the JPX writer's status.
  CV_STATUS write() override;

  void setWriteGML(bool on) { m_writeGML = on; }
  void setUseCRSDictionary(bool on) { m_useCRSDictionary = on; }
  void setEmbedSchemas(bool on) { m_embedSchemas = on; }
  bool getWriteGML() const { return m_writeGML; }
  bool getUseCRSDictionary() const { return m_useCRSDictionary; }
  bool getEmbedSchemas() const { return m_embedSchemas; }
  bool getCoverageAdded() const { return m_coverageAdded; }

  // The root instance being built (null before initialize); a caller may
  // add to it before the write (its schema location, for embedSchemas).
  gmlkit::GMLDocument* getRootInstance() const { return m_root.get(); }
  // A new root instance; none when the GML layer fails.
  std::unique_ptr<gmlkit::GMLDocument> createGMLJP2Doc();

 private:
  // The stage's coverage and dictionary, then add() of the stage; undone
  // when any of them fails.
  template <class Add>
  CV_STATUS addWithCoverage(CVIImageStage* stage, int32_t codestreamNumber, Add add);
  CV_STATUS copySchemas();
  CV_STATUS copySchema(const std::u16string& ns, const std::u16string& url, std::u16string& location,
                       uint32_t depth);
  std::string labelFor(const std::u16string& url);

  CVIOLogWriterInf* m_logWriter;
  std::unique_ptr<CVXMLLibraryUse> m_xml;  // before the documents: outlives them
  std::unique_ptr<gmlkit::GMLDocument> m_root;
  bool m_initialized = false;
  bool m_writeGML = true;
  bool m_useCRSDictionary = true;
  bool m_coverageAdded = false;
  bool m_embedSchemas = false;
  uint32_t m_dictionaries = 0;
  std::unique_ptr<JPXBoxAssoc> m_gmlData;  // until handed to the JPX writer
  JPXBoxAssoc* m_rootAssoc = nullptr;      // its "gml.root-instance" child
  // Copied schemas: URL to label, and the labels given.
  std::map<std::u16string, std::string> m_embedded;
  std::set<std::string> m_labels;
};

}  // namespace Corvane
