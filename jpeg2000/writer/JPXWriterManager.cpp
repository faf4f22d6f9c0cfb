/*
 * Collects stages, each a parameter object paired with the writer made from it, then writes them
 * all as one file through three stacked targets. The add methods check the stage, fill the
 * parameters, initialize the writer and hand both to appendStage; a failure on the way adds
 * nothing. Between adding and writing, callers can still change the parameters through
 * getStageParams. write guards the call and turns exceptions into statuses, while writeContents
 * does the ordered work: declare the codestreams, write headers and boxes, then encode each stage
 * in turn.
 */
#include "jpeg2000/writer/JPXWriterManager.h"

#include <new>

#include "imagepipeline/core/CVIImageStage.h"
#include "imagepipeline/core/CVIScene.h"
#include "jpeg2000/boxes/J2KCompressedTarget.h"
#include "jpeg2000/boxes/Jpeg2000Status.h"
#include "jpeg2000/codestream/JPCReader.h"
#include "jpeg2000/writer/JPCCopyingWriters.h"
#include "jpeg2000/writer/JPCWriter.h"
#include "jpeg2000/writer/JPCWriterParams.h"
#include "platform/jp2kit/JP2KitJPX.h"

namespace Corvane {

namespace {

// The GMLJP2 feature of the reader-requirements box.
constexpr uint16_t kGMLFeature = 67;

CVIScene fullScene(const JPCWriterBase& writer) {
  return CVIScene(0.0, 0.0, double(writer.getWidth()), double(writer.getHeight()), 1.0);
}

}  // namespace

JPXWriterManager::JPXWriterManager(CVIOStreamInf* stream, bool ownsStream)
    : m_stream(stream), m_ownsStream(ownsStream) {}

// The writers were handed pointers to the two message sinks, which are declared after m_stages and
// so would be destroyed first; clearing the stages here makes the writers go before the sinks and
// the stream.
JPXWriterManager::~JPXWriterManager() {
  m_stages.clear();
  m_boxes.clear();
  if (m_ownsStream && m_stream != nullptr) closeAndDeleteStream(m_stream);
}

CV_STATUS JPXWriterManager::initialize() {
  try {
    m_stages.reserve(4);
    m_boxes.reserve(4);
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  m_initialized = true;
  return CV_OK;
}

CV_STATUS JPXWriterManager::appendStage(std::unique_ptr<JPCWriterParams> params,
                                        std::unique_ptr<JPCWriterBase> writer) {
  writer->setMessageSinks(&m_errorHandler, &m_warningHandler);
  try {
    // Moving the unique_ptrs leaves the parameter object at its address, so the raw pointer given
    // to the writer stays valid when the vector grows.
    Entry entry;
    entry.params = std::move(params);
    entry.writer = std::move(writer);
    m_stages.push_back(std::move(entry));
  } catch (...) {
    return CV_FAILURE;
  }
  return CV_OK;
}

CV_STATUS JPXWriterManager::addImageStage(CVIImageStage* stage) {
  if (stage == nullptr) return CV_UTIL_NULL_POINTER;
  std::unique_ptr<JPCWriterParams> params(new (std::nothrow) JPCWriterParams());
  if (!params) return CV_OUT_OF_MEMORY;
  CV_STATUS s = params->initFromImage(stage);
  if (s != CV_OK) return s;
  // The delegates are read here, so they must be set before the stage is added.
  std::unique_ptr<JPCWriterBase> writer(new (std::nothrow) JPCWriter(stage, m_progress, m_interrupt, params.get()));
  if (!writer) return CV_OUT_OF_MEMORY;
  if ((s = writer->initialize()) != CV_OK) return s;
  return appendStage(std::move(params), std::move(writer));
}

CV_STATUS JPXWriterManager::addMetadataEditStage(CVIImageStage* stage) {
  if (stage == nullptr) return CV_UTIL_NULL_POINTER;
  JPCReader* reader = dynamic_cast<JPCReader*>(stage);
  if (reader == nullptr) return CV_J2K_NOT_JPEG2000;
  std::unique_ptr<JPCWriterParams> params(new (std::nothrow) JPCWriterParams());
  if (!params) return CV_OUT_OF_MEMORY;
  CV_STATUS s = params->initFromImage(stage);
  if (s != CV_OK) return s;
  // With no image in the parameters, getEstimatedOutputSize takes the band count from the writer,
  // and getMaxLevels falls back to the maximum that initFromImage stored.
  params->image = nullptr;
  std::unique_ptr<JPCWriterBase> writer(new (std::nothrow) JPCMetadataEditor(reader, params.get()));
  if (!writer) return CV_OUT_OF_MEMORY;
  if ((s = writer->initialize()) != CV_OK) return s;
  return appendStage(std::move(params), std::move(writer));
}

CV_STATUS JPXWriterManager::addMultiCompStage(CVIImageStage* stage, CVIImageStage* alpha) {
  if (stage == nullptr || alpha == nullptr) return CV_UTIL_NULL_POINTER;
  JPCReader* main = dynamic_cast<JPCReader*>(stage);
  JPCReader* second = dynamic_cast<JPCReader*>(alpha);
  if (main == nullptr || second == nullptr) return CV_J2K_NOT_JPEG2000;
  std::unique_ptr<JPCWriterParams> params(new (std::nothrow) JPCWriterParams());
  if (!params) return CV_OUT_OF_MEMORY;
  // The parameters are derived from the main stage and take nothing from the alpha stage.
  CV_STATUS s = params->initFromImage(stage);
  if (s != CV_OK) return s;
  params->image = nullptr;
  std::unique_ptr<JPCWriterBase> writer(new (std::nothrow) JPMultiCompWriter(main, second, params.get()));
  if (!writer) return CV_OUT_OF_MEMORY;
  if ((s = writer->initialize()) != CV_OK) return s;
  return appendStage(std::move(params), std::move(writer));
}

CV_STATUS JPXWriterManager::addBox(JPXBox* box) {
  // Owned from the first line, so each return path either stores or deletes the box; the caller
  // must not delete it after a failure.
  std::unique_ptr<JPXBox> owned(box);
  if (!owned) return CV_UTIL_NULL_POINTER;
  try {
    m_boxes.push_back(std::move(owned));
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  return CV_OK;
}

JPCWriterParams* JPXWriterManager::getStageParams(int32_t index) {
  return index >= 0 && size_t(index) < m_stages.size() ? m_stages[size_t(index)].params.get() : nullptr;
}

JPCWriterBase* JPXWriterManager::getStageWriter(int32_t index) const {
  return index >= 0 && size_t(index) < m_stages.size() ? m_stages[size_t(index)].writer.get() : nullptr;
}

int32_t JPXWriterManager::getQualityLayerCount(int32_t index) {
  const JPCWriterBase* writer = getStageWriter(index);
  return writer != nullptr ? writer->getLayerCount() : 0;
}

CV_STATUS JPXWriterManager::getQualityLayer(int32_t index, int32_t layer, int64_t& bytes, uint16_t& threshold) {
  const JPCWriterBase* writer = getStageWriter(index);
  return writer != nullptr && writer->getLayerTarget(layer, bytes, threshold) ? CV_OK : CV_FAILURE;
}

int64_t JPXWriterManager::getEstimatedOutputSize(const CVIScene& scene) {
  int64_t total = 0;
  for (const Entry& e : m_stages) {
    // The copying writers keep no image in their parameters: their own
    // estimate is what the stage weighs.
    const JPCWriterParams& p = *e.params;
    if (p.image != nullptr) {
      total += p.getTargetBytes(scene);
    } else {
      // Same fallback as getTargetBytes: ratio 0 counts as 2, so 1000 by 1000 pixels with 4
      // one-byte bands add 2000000 bytes.
      const double ratio = p.compressionRatio != 0.0f ? double(p.compressionRatio) : 2.0;
      const CVIPixel& pixel = e.writer->getPixelProps();
      total += int64_t(double(scene.getNumCols()) * scene.getNumRows() * e.writer->getNumBands() *
                       pixel.getSample(0).getBytesPerSample() / ratio);
    }
  }
  return total;
}

CV_STATUS JPXWriterManager::setStripHeight(int32_t height, int32_t index) {
  JPCWriterBase* writer = getStageWriter(index);
  return writer != nullptr ? writer->setStripHeight(height) : CV_FAILURE;
}

int32_t JPXWriterManager::getStripHeight(int32_t index) {
  JPCWriterBase* writer = getStageWriter(index);
  return writer != nullptr ? writer->getStripHeight() : 1;
}

// phase is passed by reference so that the last handler can return the status of the step that was
// running. When writeContents fails, an owned stream stays open until the destructor closes it.
CV_STATUS JPXWriterManager::write() {
  if (!m_initialized || m_stream == nullptr) return CV_UTIL_NULL_POINTER;
  if (m_stages.empty()) return CV_J2K_NO_STAGES;
  int32_t phase = CV_J2K_WRITE_OPEN;
  try {
    CV_STATUS s = writeContents(phase);
    if (s != CV_OK) return s;
    phase = CV_J2K_WRITE_FINISH;
    if (m_ownsStream) {
      s = closeAndDeleteStream(m_stream);
      // Cleared so that the destructor does not close the stream again; a second write is then
      // refused with CV_UTIL_NULL_POINTER.
      m_stream = nullptr;
      m_ownsStream = false;
    }
    return s;
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  } catch (...) {
    return phase;
  }
}

CV_STATUS JPXWriterManager::writeContents(int32_t& phase) {
  phase = CV_J2K_WRITE_OPEN;
  // Each target is opened on the one before it, and locals are destroyed in reverse order, so none
  // outlives the target it writes to.
  J2KCompressedTarget compressed(m_stream);
  jp2kit::FamilyTarget family;
  jp2kit::JpxTarget jpx;
  if (!family.open(&compressed) || !jpx.open(&family)) return CV_J2K_WRITE_OPEN;
  // Whatever ends the write, no codestream box stays open past the targets
  // (declared after them, so it runs first).
  struct EndAll {
    std::vector<Entry>& stages;
    // Runs on success as well, and for stages already ended or never begun, so endCodestream has
    // to accept such calls.
    ~EndAll() {
      for (Entry& e : stages) e.writer->endCodestream();
    }
  } endAll{m_stages};
  jp2kit::ReaderRequirements& requirements = jpx.accessCompatibility();
  requirements.maskLength = 1;
  requirements.fullyUnderstandMask = 0xFF;
  requirements.displayMask = 0xFF;
  requirements.addStandardFeature(kGMLFeature, 0xFF);

  phase = CV_J2K_WRITE_CONTENTS;
  CV_STATUS s;
  // All codestreams are declared before the headers are written, since the headers describe them
  // and come first in the file; the image data follows in the last loop.
  for (Entry& e : m_stages)
    if ((s = e.writer->createCodestream(fullScene(*e.writer), jpx)) != CV_OK) return s;
  if (!jpx.writeHeaders()) return CV_IMG_FILE_WRITE;
  // With two or more stages, no stage's uuid boxes are written.
  if (m_stages.size() == 1) {
    Entry& e = m_stages.front();
    if ((s = e.writer->writeUUIDBoxes(nullptr, &family, *e.params, 0, true)) != CV_OK) return s;
  }
  for (const std::unique_ptr<JPXBox>& box : m_boxes)
    if ((s = box->write(&family, nullptr)) != CV_OK) return s;
  for (Entry& e : m_stages) {
    const CVIScene scene = fullScene(*e.writer);
    s = e.writer->beginCodestream(scene, jpx);
    if (s == CV_OK) s = e.writer->writeScene(scene);
    // Always: the codestream box must not outlive the targets.
    const CV_STATUS end = e.writer->endCodestream();
    // An error from beginning or writing takes precedence over one from ending.
    if (s != CV_OK) return s;
    if (end != CV_OK) return end;
  }

  phase = CV_J2K_WRITE_FINISH;
  // Closed in the reverse of the opening order, so that each target can still pass its last bytes
  // to the one below.
  jpx.close();
  family.close();
  if (!compressed.close()) return CV_J2K_WRITE_FINISH;
  return CV_OK;
}

}  // namespace Corvane
