#include "jpeg2000/gmljp2/GMLJP2ReaderManager.h"

#include <new>

#include "imagepipeline/core/CVIImageStage.h"
#include "jpeg2000/boxes/Jpeg2000ReaderSource.h"
#include "jpeg2000/gmljp2/GMLInputSources.h"
#include "jpeg2000/gmljp2/GMLJP2Boxes.h"
#include "jpeg2000/gmljp2/GMLJP2Constants.h"
#include "jpeg2000/gmljp2/GMLJP2Utils.h"
#include "platform/gmlkit/GMLNames.h"

namespace Corvane {

using namespace gmlkit;

GMLJP2ReaderManager* GMLJP2ReaderManager::create() { return new (std::nothrow) GMLJP2ReaderManager(); }

GMLJP2ReaderManager::~GMLJP2ReaderManager() {
  m_root = nullptr;
  m_builder.reset();
  m_xml.reset();
}

CV_STATUS GMLJP2ReaderManager::initialize(Jpeg2000ReaderSource* source, bool takeOwnership, uint8_t gmlFlags) {
  m_gmlFlags = gmlFlags;
  const CV_STATUS started = CVXMLLibraryUse::hold(m_xml, nullptr);
  if (started != CV_OK) return started;
  m_initialized = true;
  m_root = nullptr;
  m_builder.reset();
  m_hasGML = false;
  CV_STATUS s = Jpeg2000ReaderManager::initialize(source, takeOwnership);
  if (s != CV_OK) return s;
  s = GMLJP2BoxTree(source).checkStructure();
  if (s != CV_OK) return s;
  s = loadGML();
  if (s != CV_OK) {
    m_root = nullptr;
    m_builder.reset();
    m_hasGML = false;
    return s == CV_GMLJP2_NO_GML_DATA ? CV_STATUS(CV_OK) : s;
  }
  m_hasGML = m_root != nullptr;
  return CV_OK;
}

CV_STATUS GMLJP2ReaderManager::loadGML() {
  try {
    GMLJPXInputSourceFactory factory(this, nullptr);
    if (factory.boxes().findGMLData() == nullptr) return CV_GMLJP2_NO_GML_DATA;
    if (m_builder == nullptr) {
      m_builder.reset(new (std::nothrow) GMLDocumentBuilder());
      if (m_builder == nullptr || !m_builder->isReady()) return CV_FAILURE;
    }
    m_builder->setFeature(FEATURE_SCHEMA_AWARE, false);
    m_builder->setFeature(FEATURE_SCHEMA_VALIDATION, false);
    m_builder->setFeature(FEATURE_GML_VALIDATION, false);
    if (m_gmlFlags & GML_SCHEMA_AWARE) m_builder->setFeature(FEATURE_SCHEMA_AWARE, true);
    if (m_gmlFlags & GML_SCHEMA_VALIDATION) m_builder->setFeature(FEATURE_SCHEMA_VALIDATION, true);
    if (m_gmlFlags & GML_VALIDATION) m_builder->setFeature(FEATURE_GML_VALIDATION, true);
    m_root = m_builder->parse(factory);
    return CV_OK;
  } catch (const std::bad_alloc&) {
    return CV_GMLJP2_NO_GML_DATA;
  } catch (...) {
    return CV_GMLJP2_NO_GML_DATA;
  }
}

CV_STATUS GMLJP2ReaderManager::createStage(int32_t index, CVIImageStage*& stage) {
  stage = nullptr;
  if (!m_initialized) return CV_GMLJP2_NOT_INITIALIZED;
  CV_STATUS s = Jpeg2000ReaderManager::createStage(index, stage);
  if (s != CV_OK) return s;
  if (!m_hasGML || getSource()->getWorldFileStream() != nullptr) return CV_OK;
  try {
    const GMLRectifiedGridCoverage coverage = GMLJP2Utils::findCoverage(m_root, index, m_gmlFlags != 0, nullptr);
    // This codestream keeps its boxes' georeferencing; the others still
    // get theirs from the root instance.
    if (!coverage) return CV_OK;
    CVIGeoCoord geo;
    GMLJPXInputSourceFactory factory(this, nullptr);
    s = GMLJP2Utils::coverageToGeoCoord(coverage, geo, &factory, nullptr);
    if (s == CV_OK) s = stage->setGeoCoord(geo);
  } catch (...) {
    // A failure of the GML layer leaves the stage as the boxes made it.
    return CV_OK;
  }
  if (s != CV_OK) {
    stage->release();
    stage = nullptr;
  }
  return s;
}

}  // namespace Corvane
