// Writes one JP2-family file from one or more image stages: each added stage
// becomes one codestream, written by a stage writer (JPCWriter for a plain
// image, JPMultiCompWriter for a stage and its alpha, JPCMetadataEditor for
// a JPEG 2000 stage rewritten with new boxes). Besides the codestreams the
// file holds a list of extra boxes and, when there is a single stage, that
// stage's own uuid boxes.
//
// File layout: the signature, ftyp and rreq (standard feature 67, with both
// masks 0xFF, whether or not a subclass adds GML), jp2h (and jpch/jplh for
// several codestreams), the single stage's uuid boxes, the extra boxes in
// order, then the codestreams in stage order. The codestreams are encoded
// straight into the output stream; the manager keeps no image data.
//
// Use: construct, initialize once, add stages and boxes, write once. A
// write without a stage is refused (50943). Statuses of the stage writers,
// the parameters and the box writes come back unchanged; a CVUtilException
// gives its status; any other exception the status of the phase it broke
// (50940 opening the targets, 50941 writing the contents, 50942 closing).
// A partly written output stays as written.
//
// Kit messages: the manager owns an error and a warning sink and hands them
// to every stage writer, so the text of the last kit failure of any stage
// is here (getLastKitMessage). Nothing of the kit outlives the manager.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "foundation/support/CVStatus.h"
#include "jpeg2000/boxes/JPXBox.h"
#include "jpeg2000/codestream/J2KErrorHandler.h"

namespace Corvane {

class CVIImageStage;
class CVIInterruptDelegate;
class CVIProgressDelegate;
class CVIScene;
class JPCWriterBase;
class JPCWriterParams;

class JPXWriterManager {
 public:
  // The stream is open and positioned where the file starts; with
  // ownsStream it is closed and deleted by the manager.
  JPXWriterManager(CVIOStreamInf* stream, bool ownsStream);
  virtual ~JPXWriterManager();
  JPXWriterManager(const JPXWriterManager&) = delete;
  JPXWriterManager& operator=(const JPXWriterManager&) = delete;

  // 0, or 8 when memory runs out.
  virtual CV_STATUS initialize();
  // A JPEG 2000 stage (a codestream reader) whose codestream is copied
  // byte for byte; 50952 for another stage.
  virtual CV_STATUS addMetadataEditStage(CVIImageStage* stage);
  // A codestream reader and a grey codestream reader merged as its alpha
  // band; 50952 when either is another stage, 50923 when they do not fit.
  virtual CV_STATUS addMultiCompStage(CVIImageStage* stage, CVIImageStage* alpha);
  // A stage encoded by the codestream writer.
  virtual CV_STATUS addImageStage(CVIImageStage* stage);
  virtual CV_STATUS write();
  // Null for an index beyond the stages.
  virtual JPCWriterParams* getStageParams(int32_t index);
  // After the write: the stage writer's layers (0 before, or beyond the
  // stages).
  virtual int32_t getQualityLayerCount(int32_t index);
  // 1 for a stage or layer index beyond the lists.
  virtual CV_STATUS getQualityLayer(int32_t index, int32_t layer, int64_t& bytes, uint16_t& threshold);
  // The sum over the stages of their parameters' estimate for the scene.
  virtual int64_t getEstimatedOutputSize(const CVIScene& scene);
  virtual void setProgressDelegate(CVIProgressDelegate* delegate) { m_progress = delegate; }
  virtual void setInterruptDelegate(CVIInterruptDelegate* delegate) { m_interrupt = delegate; }
  virtual CVIProgressDelegate* getProgressDelegate() const { return m_progress; }
  virtual CVIInterruptDelegate* getInterruptDelegate() const { return m_interrupt; }
  // Forwarded to the stage of the entry; 1 for an index beyond the stages.
  virtual CV_STATUS setStripHeight(int32_t height, int32_t index);
  virtual int32_t getStripHeight(int32_t index);

  // An extra top-level box, owned by the manager from now on (also when
  // this fails: 8).
  CV_STATUS addBox(JPXBox* box);
  int32_t getNumStages() const { return int32_t(m_stages.size()); }
  // The writer of a stage (null beyond the stages), e.g. for caller boxes.
  JPCWriterBase* getStageWriter(int32_t index) const;
  const std::string& getLastKitMessage() const { return m_errorHandler.getLastMessage(); }

 protected:
  struct Entry {
    std::unique_ptr<JPCWriterParams> params;
    std::unique_ptr<JPCWriterBase> writer;  // destroyed before its parameters
  };
  // Appends the checked writer with its parameters; 1 when appending throws.
  CV_STATUS appendStage(std::unique_ptr<JPCWriterParams> params, std::unique_ptr<JPCWriterBase> writer);
  CVIOStreamInf* getStream() const { return m_stream; }

 private:
  CV_STATUS writeContents(int32_t& phase);

  std::vector<Entry> m_stages;
  std::vector<std::unique_ptr<JPXBox>> m_boxes;
  CVIOStreamInf* m_stream;
  bool m_ownsStream;
  bool m_initialized = false;
  CVIProgressDelegate* m_progress = nullptr;
  CVIInterruptDelegate* m_interrupt = nullptr;
  J2KErrorHandler m_warningHandler{true};
  J2KErrorHandler m_errorHandler{false};
};

}  // namespace Corvane
