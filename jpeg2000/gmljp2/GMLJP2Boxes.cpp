#include "jpeg2000/gmljp2/GMLJP2Boxes.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "foundation/support/CVLogger.h"
#include "jpeg2000/boxes/Jpeg2000ReaderSource.h"
#include "jpeg2000/gmljp2/GMLJP2Constants.h"

namespace Corvane {

const char* boxLabel(const JPXBox* box) {
  if (box == nullptr || box->getKind() != JPXBox::KIND_LABEL) return nullptr;
  return static_cast<const JPXBoxLabel*>(box)->getText();
}

namespace {

bool isLabelled(const JPXBox* box, const char* label) {
  if (box == nullptr || box->getKind() != JPXBox::KIND_ASSOC) return false;
  const char* text = boxLabel(static_cast<const JPXBoxAssoc*>(box)->getFirstBox());
  return text != nullptr && std::strcmp(text, label) == 0;
}

}  // namespace

uint32_t GMLJP2BoxTree::getCount() const {
  if (m_source != nullptr) return m_source->getBoxCount();
  return m_list != nullptr ? m_list->getCount() : 0;
}

const JPXBox* GMLJP2BoxTree::get(uint32_t index) const {
  if (m_source != nullptr) return m_source->getBox(index);
  return m_list != nullptr ? m_list->get(index) : nullptr;
}

const JPXBoxAssoc* GMLJP2BoxTree::findGMLData() const {
  for (uint32_t i = 0; i < getCount(); ++i)
    if (isLabelled(get(i), GMLJP2Constants::GML_DATA_LABEL)) return static_cast<const JPXBoxAssoc*>(get(i));
  return nullptr;
}

CV_STATUS GMLJP2BoxTree::checkStructure() const {
  for (uint32_t i = 0; i < getCount(); ++i) {
    if (!isLabelled(get(i), GMLJP2Constants::GML_DATA_LABEL)) continue;
    const JPXBoxAssoc* data = static_cast<const JPXBoxAssoc*>(get(i));
    for (uint32_t c = 0; c < data->getChildCount(); ++c) {
      const JPXBox* child = data->getChild(c);
      if (child == nullptr || child->getKind() != JPXBox::KIND_ASSOC) return CV_GMLJP2_BAD_BOX_TREE;
      const JPXBoxAssoc* doc = static_cast<const JPXBoxAssoc*>(child);
      if (boxLabel(doc->getFirstBox()) == nullptr || doc->getChildCount() != 1) return CV_GMLJP2_BAD_BOX_TREE;
    }
  }
  return CV_OK;
}

const JPXBoxXML* GMLJP2BoxTree::findDocument(const char* uri, CVIOLogWriterInf* log) const {
  const CVLogger logger(log);
  const std::string text = uri != nullptr ? uri : "";
  const size_t prefix = text.find(GMLJP2Constants::XML_URI_PREFIX);
  std::string label =
      prefix == std::string::npos ? text : text.substr(prefix + std::strlen(GMLJP2Constants::XML_URI_PREFIX));
  label = label.substr(0, label.find('#'));
  if (label.empty()) {
    logger.error("invalid URI: %s", text.c_str());
    return nullptr;
  }
  const JPXBoxAssoc* data = findGMLData();
  if (data == nullptr) {
    logger.error("could not locate GML data box (%s)", GMLJP2Constants::GML_DATA_LABEL);
    return nullptr;
  }
  for (uint32_t c = 0; c < data->getChildCount(); ++c) {
    if (!isLabelled(data->getChild(c), label.c_str())) continue;
    const JPXBoxAssoc* doc = static_cast<const JPXBoxAssoc*>(data->getChild(c));
    const JPXBox* box = doc->getChild(0);
    if (box == nullptr) {
      logger.error("Missing XML box of ASOC box with label %s", label.c_str());
      return nullptr;
    }
    if (box->getKind() != JPXBox::KIND_XML) {
      logger.error("Second box of ASOC box with label %s is not XML box", label.c_str());
      return nullptr;
    }
    return static_cast<const JPXBoxXML*>(box);
  }
  logger.error("could not locate labeled ASOC box(%s)", label.c_str());
  return nullptr;
}

JPXBoxAssoc* makeLabelledAssoc(const char* label) {
  std::unique_ptr<JPXBoxAssoc> assoc(new (std::nothrow) JPXBoxAssoc());
  std::unique_ptr<JPXBoxLabel> name(new (std::nothrow) JPXBoxLabel());
  if (assoc == nullptr || name == nullptr) throw CVUtilException(CV_OUT_OF_MEMORY);
  name->setText(label);
  assoc->setFirstBox(name.release());
  return assoc.release();
}

JPXBoxAssoc* makeLabelledXMLBox(const char* label, const char* text, size_t length) {
  std::unique_ptr<JPXBoxAssoc> assoc(makeLabelledAssoc(label));
  std::unique_ptr<JPXBoxXML> xml(new (std::nothrow) JPXBoxXML());
  if (xml == nullptr) throw CVUtilException(CV_OUT_OF_MEMORY);
  xml->setData(reinterpret_cast<const uint8_t*>(text), length);
  assoc->addChild(xml.release());
  return assoc.release();
}

}  // namespace Corvane
