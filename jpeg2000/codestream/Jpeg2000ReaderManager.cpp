/*
 * Builds the image stages for the codestreams of one source and keeps what they share. initialize
 * creates a stage for each codestream once, notes its size, pixel type and geo coordinates, and
 * releases it. Later stages are made on request by the same createStage, with the parameters
 * stored for their index. The uuid box metadata is read when the first stage is made and then
 * passed to each reader.
 */
#include "jpeg2000/codestream/Jpeg2000ReaderManager.h"

#include <new>

#include "jpeg2000/boxes/JP2UUIDBoxes.h"
#include "jpeg2000/boxes/Jpeg2000ReaderSource.h"
#include "jpeg2000/boxes/Jpeg2000Status.h"
#include "jpeg2000/codestream/JPCReader.h"

namespace Corvane {

Jpeg2000ReaderManager* Jpeg2000ReaderManager::create() { return new (std::nothrow) Jpeg2000ReaderManager(); }

Jpeg2000ReaderManager::~Jpeg2000ReaderManager() {
  // An initialized reader retains its manager, so an owned source is deleted only after those
  // readers have let go of it.
  if (m_ownsSource) delete m_source;
  m_source = nullptr;
}

CV_STATUS Jpeg2000ReaderManager::initialize(Jpeg2000ReaderSource* source, bool takeOwnership) {
  if (source == nullptr) return CV_UTIL_NULL_POINTER;
  // Passing the same source again keeps it alive; only the ownership flag is then replaced.
  if (m_ownsSource && m_source != source) delete m_source;
  m_source = source;
  m_ownsSource = takeOwnership;
  // The metadata came from the previous source; the next createStage reads it anew.
  m_uuidMetadata.reset();
  m_numberOfImages = source->getCodestreamCount();
  try {
    return recordCodestreamInfo();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  } catch (const CVUtilException& e) {
    return e.getStatus();
  }
}

CV_STATUS Jpeg2000ReaderManager::recordCodestreamInfo() {
  const size_t n = size_t(m_numberOfImages > 0 ? m_numberOfImages : 0);
  // Filled before the loop, because createStage rejects an index that has no parameters. These are
  // the defaults, so the recorded info describes default readers.
  m_params.assign(n, ReaderParams());
  m_info.assign(n, CodestreamInfo());
  for (size_t i = 0; i < n; ++i) {
    CVIImageStage* stage = nullptr;
    const CV_STATUS s = createStage(int32_t(i), stage);
    // The first codestream that fails ends the recording; the entries from there on keep their
    // default values.
    if (s != CV_OK) return s;
    CodestreamInfo& info = m_info[i];
    info.width = stage->getWidth();
    info.height = stage->getHeight();
    info.bands = stage->getNumBands();
    info.dataType = stage->getDataType();
    info.colorSpace = stage->getColorSpace();
    info.geoCoord = stage->getGeoCoord();
    stage->release();
  }
  return CV_OK;
}

CV_STATUS Jpeg2000ReaderManager::createImageStage(int32_t index, CVIImageStage*& stage) {
  return createStage(index, stage);
}

CV_STATUS Jpeg2000ReaderManager::setReaderParams(int32_t index, bool persistent, float bitRate, int32_t component) {
  // An unknown index is ignored without an error. Stored parameters affect only stages created
  // afterwards, and the recorded info is not taken again.
  if (index < 0 || size_t(index) >= m_params.size()) return CV_OK;
  ReaderParams& p = m_params[size_t(index)];
  p.persistent = persistent;
  p.bitRate = bitRate;
  p.component = component;
  return CV_OK;
}

const Jpeg2000ReaderManager::ReaderParams* Jpeg2000ReaderManager::getReaderParams(int32_t index) const {
  // Points into the vector, so it is valid only until the next initialize.
  return index >= 0 && size_t(index) < m_params.size() ? &m_params[size_t(index)] : nullptr;
}

const Jpeg2000ReaderManager::CodestreamInfo* Jpeg2000ReaderManager::getCodestreamInfo(int32_t index) const {
  return index >= 0 && size_t(index) < m_info.size() ? &m_info[size_t(index)] : nullptr;
}

void Jpeg2000ReaderManager::readUUIDBoxes(CVIMetadataDatabase& database) { Corvane::readUUIDBoxes(*m_source, database); }

CV_STATUS Jpeg2000ReaderManager::createStage(int32_t index, CVIImageStage*& stage) {
  stage = nullptr;
  if (m_source == nullptr) return CV_UTIL_NULL_POINTER;
  const ReaderParams* params = getReaderParams(index);
  if (params == nullptr) return CV_J2K_BAD_CODESTREAM_INDEX;
  try {
    if (m_uuidMetadata == nullptr) {
      std::unique_ptr<CVIMetadataDatabase> database(new CVIMetadataDatabase());
      // A source without boxes gets an empty database, which still counts as read.
      if (m_source->getBoxCount() > 0) readUUIDBoxes(*database);
      // Stored only once complete: if reading throws, the member stays null and the next call
      // tries again.
      m_uuidMetadata = std::move(database);
    }
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  } catch (const CVUtilException& e) {
    return e.getStatus();
  }
  JPCReader* reader = JPCReader::create();
  if (reader == nullptr) return CV_OUT_OF_MEMORY;
  const CV_STATUS s = reader->initialize(this, m_source, index, params->persistent, params->bitRate,
                                         params->component, m_uuidMetadata.get());
  if (s != CV_OK) {
    // The text lives in the reader's sink, so it is copied before the release below.
    if (!reader->getLastKitMessage().empty()) {
      // Running out of memory here loses only the text; the reader's own status is still returned.
      try {
        m_lastKitMessage = reader->getLastKitMessage();
      } catch (const std::bad_alloc&) {
      }
    }
    reader->release();
    return s;
  }
  // The reader's single count passes to the caller, who releases it.
  stage = reader;
  return CV_OK;
}

}  // namespace Corvane
