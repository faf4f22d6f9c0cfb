// The image-stage manager of one JPEG 2000 input: one JPCReader stage per
// codestream, each with the metadata of the file's three uuid boxes (the
// metadata box, the world-file box, the GeoJP2 box), read parameters per
// codestream, and what each codestream's stage looked like when the manager
// was initialised.
//
// Subclasses add georeferencing of their own (the GMLJP2 manager) by
// overriding createStage and calling this one first. createImageStage, the
// manager interface's call, always goes through createStage.
//
// Message sinks are the readers' own (see J2KErrorHandler.h): the manager
// installs none, and nothing of the kit outlives its reader. The text of the
// last failed stage creation stays here for the caller's log.
//
// The uuid boxes are read once, at the first stage creation, and every stage
// gets a copy of what they gave.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/support/CVStatus.h"
#include "imagepipeline/core/CVIGeoCoord.h"
#include "imagepipeline/core/CVIMetadataDatabase.h"
#include "imagepipeline/core/CVIPixel.h"
#include "imagepipeline/readers/CVIImageStageManager.h"

namespace Corvane {

class Jpeg2000ReaderSource;

class Jpeg2000ReaderManager : public CVIImageStageManager {
 public:
  struct ReaderParams {
    bool persistent = true;
    float bitRate = -1.0f;   // bits per pixel; not above 0: no limit
    int32_t component = -1;  // -1: every component
  };
  struct CodestreamInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bands = 0;
    CVIDataType dataType = CVIDataType::Invalid;
    CVIColorSpace colorSpace = CVIColorSpace::Invalid;
    CVIGeoCoord geoCoord;
  };

  // Count 1; null when out of memory.
  static Jpeg2000ReaderManager* create();
  ~Jpeg2000ReaderManager() override;

  // Over source (deleted with the manager when takeOwnership is set; else
  // the caller keeps it alive as long as the manager and its stages). Every
  // codestream gets the default parameters and its stage is made once to
  // record its properties; the first failure is returned. 8 when out of
  // memory.
  CV_STATUS initialize(Jpeg2000ReaderSource* source, bool takeOwnership);

  // createStage, retained for the caller.
  CV_STATUS createImageStage(int32_t index, CVIImageStage*& stage) override;
  // Always 0; an index outside the codestreams changes nothing.
  virtual CV_STATUS setReaderParams(int32_t index, bool persistent, float bitRate, int32_t component);
  // A new reader of codestream index with its parameters and the uuid
  // boxes' metadata; on failure no stage is handed out.
  virtual CV_STATUS createStage(int32_t index, CVIImageStage*& stage);

  Jpeg2000ReaderSource* getSource() const { return m_source; }
  // Null for an index outside the codestreams.
  const ReaderParams* getReaderParams(int32_t index) const;
  const CodestreamInfo* getCodestreamInfo(int32_t index) const;
  // The kit's text of the last stage creation that failed on it.
  const std::string& getLastKitMessage() const { return m_lastKitMessage; }

 protected:
  Jpeg2000ReaderManager() {}
  // The metadata box, the world-file box and the GeoJP2 box into database;
  // their results are ignored.
  virtual void readUUIDBoxes(CVIMetadataDatabase& database);

 private:
  CV_STATUS recordCodestreamInfo();

  Jpeg2000ReaderSource* m_source = nullptr;
  bool m_ownsSource = false;
  std::vector<ReaderParams> m_params;
  std::vector<CodestreamInfo> m_info;
  std::unique_ptr<CVIMetadataDatabase> m_uuidMetadata;  // read once
  std::string m_lastKitMessage;
};

}  // namespace Corvane
