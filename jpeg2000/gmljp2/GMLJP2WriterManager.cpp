/*
 * Builds the GML part of a JPX file in memory while image stages go to the base writer, and joins
 * the two at write. Initialization starts the XML library, creates the root document and an
 * association box whose root-instance child has no XML yet. The overloads that record
 * georeferencing share one path: append the coverage to the root, encode a dictionary if one is
 * needed, run the base's addition, and take the coverage out again if that fails. At write,
 * schemas are copied first because that edits the root; then the root is serialized and the
 * association box passes to the base writer.
 */
#include "jpeg2000/gmljp2/GMLJP2WriterManager.h"

#include <new>
#include <vector>

#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNode.hpp>

#include "foundation/support/CVLogger.h"
#include "imagepipeline/core/CVIImageStage.h"
#include "jpeg2000/crs/CVCRSConfigurator.h"
#include "jpeg2000/gmljp2/GMLInputSources.h"
#include "jpeg2000/gmljp2/GMLJP2Boxes.h"
#include "jpeg2000/gmljp2/GMLJP2Constants.h"
#include "jpeg2000/gmljp2/GMLJP2URL.h"
#include "jpeg2000/gmljp2/GMLJP2Utils.h"
#include "jpeg2000/xml/CVTokenReader.h"
#include "platform/gmlkit/GMLNames.h"

namespace Corvane {

using namespace gmlkit;

namespace {

constexpr const char* kSource = "GMLJP2WriterManager";
// Schemas importing schemas deeper than this are refused.
constexpr uint32_t kMaxSchemaDepth = 32;
constexpr XMLCh kXMLSchemaNamespace[] = u"http://www.w3.org/2001/XMLSchema";

// The text goes to UTF-8 for splitXMLList and each item comes back as UTF-16, the form that the
// keys of m_embedded and the DOM calls need.
std::vector<std::u16string> blankSeparated(const XMLCh* text) {
  std::vector<std::u16string> items;
  for (const std::string& item : splitXMLList(xmlUtf8String(text))) items.push_back(xmlWideString(item.c_str()));
  return items;
}

// The document's text as the XML box holds it.
void addDocumentBox(JPXBoxAssoc& data, const std::string& label, const GMLDocument& document) {
  std::string text;
  // The status thrown here does not reach the caller of write: copySchema catches it and answers
  // CV_GMLJP2_SCHEMA_COPY.
  if (!document.serialize(text)) throw CVUtilException(CV_OUT_OF_MEMORY);
  data.addChild(makeLabelledXMLBox(label.c_str(), text.data(), text.size()));
}

}  // namespace

GMLJP2WriterManager::GMLJP2WriterManager(CVIOStreamInf* stream, bool ownsStream, CVIOLogWriterInf* logWriter)
    : JPXWriterManager(stream, ownsStream), m_logWriter(logWriter) {}

// The DOM tree in m_root has to be gone before m_xml gives up its hold on the XML library, so
// m_xml is reset last. m_rootAssoc is not deleted, since it belongs to m_gmlData.
GMLJP2WriterManager::~GMLJP2WriterManager() {
  m_embedded.clear();
  m_gmlData.reset();
  m_root.reset();
  m_xml.reset();
}

std::unique_ptr<GMLDocument> GMLJP2WriterManager::createGMLJP2Doc() { return GMLJP2Utils::createRootInstance(m_logWriter); }

CV_STATUS GMLJP2WriterManager::initialize() {
  // The library must be running before createGMLJP2Doc makes a DOM document. Any early return
  // leaves m_initialized false, so later adds and write answer CV_GMLJP2_NOT_INITIALIZED.
  const CV_STATUS started = CVXMLLibraryUse::hold(m_xml, m_logWriter);
  if (started != CV_OK) return started;
  CV_STATUS s = JPXWriterManager::initialize();
  if (s != CV_OK) return s;
  // The root and its boxes are made only here. If GML is off at this moment, switching it on later
  // does not create them, and addWithCoverage then adds stages without a coverage.
  if (m_writeGML) {
    // Without a root instance there is nothing to write the GML into.
    m_root = createGMLJP2Doc();
    if (m_root == nullptr) return CV_FAILURE;
    try {
      m_gmlData.reset(makeLabelledAssoc(GMLJP2Constants::GML_DATA_LABEL));
      // After addChild this is a plain pointer to a box that m_gmlData owns. Adding it now puts
      // the root instance ahead of the dictionary and schema boxes, while its XML waits until
      // write so that stages can still extend the document.
      m_rootAssoc = makeLabelledAssoc(GMLJP2Constants::ROOT_INSTANCE_LABEL);
      m_gmlData->addChild(m_rootAssoc);
    } catch (const CVUtilException& e) {
      return e.getStatus();
    } catch (const std::bad_alloc&) {
      return CV_OUT_OF_MEMORY;
    }
  }
  m_initialized = true;
  return CV_OK;
}

// Add is a callable that performs the base's addition and returns its status. It runs after the
// coverage and dictionary text have been made, because those can be undone here and an accepted
// stage cannot.
template <class Add>
CV_STATUS GMLJP2WriterManager::addWithCoverage(CVIImageStage* stage, int32_t codestreamNumber, Add add) {
  if (!m_initialized) return CV_GMLJP2_NOT_INITIALIZED;
  if (stage == nullptr) return CV_UTIL_NULL_POINTER;
  // Such a stage goes straight to the base and leaves m_coverageAdded as it was, so with GML on,
  // write still needs at least one other stage that produced a coverage.
  if (!m_writeGML || m_root == nullptr || m_gmlData == nullptr || stage->isGeoCoordImplicit()) return add();

  const CVLogger logger(m_logWriter);
  // Counts stored dictionaries, not stages, so a stage without one uses up no number. With
  // m_dictionaries at 1 the next name is crsdictionary2.gml with id crs2. It is fixed before the
  // coverage is built because the coverage's srsName refers to it.
  const GMLJP2DictionaryName dictionary = GMLJP2DictionaryName::forOrdinal(m_dictionaries + 1);
  std::unique_ptr<CVCoordinateReferenceSystem> crs;
  CV_STATUS s = GMLJP2Utils::insertCoverage(m_root.get(), stage, codestreamNumber, crs, m_useCRSDictionary,
                                            m_logWriter, dictionary);
  if (s != CV_OK) return s;
  // The featureMember just appended, taken out again when the stage fails.
  xercesc::DOMElement* inserted = m_root->root().element()->getLastElementChild();
  auto undo = [&] {
    // removeChild only detaches the element; release gives its memory back, which the document
    // would otherwise keep until it is destroyed.
    if (inserted != nullptr) m_root->root().element()->removeChild(inserted)->release();
  };

  std::unique_ptr<JPXBoxAssoc> dictionaryBox;
  // crs is set only when the srsName refers to a dictionary. A coverage named by a URN leaves it
  // null and gets no dictionary box.
  if (crs != nullptr) {
    std::unique_ptr<GMLDocument> doc;
    s = CVCRSConfigurator(nullptr).crsToGMLDictionaryDoc(*crs, doc, xmlWideString(dictionary.id.c_str()).c_str());
    if (s != CV_OK) {
      logger.logStatus(s, CV_LOG_CALL_FORMAT, "crsConfig.crsToGMLDictionaryDoc(*crs,crsDictionaryDoc,GMLJP2Constants::CRS_ID)",
                       kSource, __LINE__);
      undo();
      return s;
    }
    try {
      std::string text;
      if (!doc->serialize(text)) throw CVUtilException(CV_OUT_OF_MEMORY);
      dictionaryBox.reset(makeLabelledXMLBox(dictionary.label.c_str(), text.data(), text.size()));
    } catch (...) {
      undo();
      return CV_OUT_OF_MEMORY;
    }
  }
  s = add();
  if (s != CV_OK) {
    undo();
    return s;
  }
  // The box is attached and counted only after the stage was accepted, so a refused stage leaves
  // its ordinal free for the next one.
  if (dictionaryBox != nullptr) {
    try {
      m_gmlData->addChild(dictionaryBox.release());
    } catch (const CVUtilException& e) {
      return e.getStatus();
    }
    ++m_dictionaries;
  }
  m_coverageAdded = true;
  return CV_OK;
}

CV_STATUS GMLJP2WriterManager::addImageStage(int32_t codestreamNumber, CVIImageStage* stage) {
  // The base's one-argument overload takes no codestream number. The number only goes into the
  // coverage's gml:fileName, and a negative one leaves that element out.
  return addWithCoverage(stage, codestreamNumber, [&] { return JPXWriterManager::addImageStage(stage); });
}

CV_STATUS GMLJP2WriterManager::addMetadataEditStage(CVIImageStage* stage) {
  return addWithCoverage(stage, 0, [&] { return JPXWriterManager::addMetadataEditStage(stage); });
}

CV_STATUS GMLJP2WriterManager::addMultiCompStage(CVIImageStage* stage, CVIImageStage* alpha) {
  // The coverage is made from stage alone; alpha reaches only the base writer.
  return addWithCoverage(stage, 0, [&] { return JPXWriterManager::addMultiCompStage(stage, alpha); });
}

CV_STATUS GMLJP2WriterManager::write() {
  if (!m_initialized) return CV_GMLJP2_NOT_INITIALIZED;
  if (m_writeGML) {
    if (!m_coverageAdded) return CV_GMLJP2_NOT_GEOREFERENCED;
    if (m_gmlData == nullptr) return CV_FAILURE;  // written once already
    if (m_embedSchemas) {
      const CV_STATUS s = copySchemas();
      if (s != CV_OK) return s;
    }
    try {
      std::string text;
      if (!m_root->serialize(text)) return CV_OUT_OF_MEMORY;
      std::unique_ptr<JPXBoxXML> xml(new JPXBoxXML());
      xml->setData(reinterpret_cast<const uint8_t*>(text.data()), text.size());
      m_rootAssoc->addChild(xml.release());
    } catch (const CVUtilException& e) {
      return e.getStatus();
    } catch (const std::bad_alloc&) {
      return CV_OUT_OF_MEMORY;
    }
    // The release below gives the box tree away, so this pointer must not outlive it here.
    // m_gmlData stays null even when addBox fails, and a further write is then refused.
    m_rootAssoc = nullptr;
    const CV_STATUS s = addBox(m_gmlData.release());
    if (s != CV_OK) return s;
  }
  return JPXWriterManager::write();
}

// Records the label in m_labels and the URL in m_embedded. Numbers start at 2 and go before the
// last dot: with gml.xsd taken, the next is gml-2.xsd, then gml-3.xsd; a name without a dot gets
// the number at its end.
std::string GMLJP2WriterManager::labelFor(const std::u16string& url) {
  // The file name of the URL; another schema of the same file name gets a
  // number, so that no import is redirected to the wrong copy.
  GMLJP2URL parsed(url.c_str());
  std::string base = xmlUtf8String(parsed.lastPathSegment().c_str());
  if (base.empty()) base = "schema.xsd";
  std::string label = base;
  for (int n = 2; m_labels.count(label) != 0; ++n) {
    const size_t dot = base.rfind('.');
    label = dot == std::string::npos ? base + "-" + std::to_string(n)
                                     : base.substr(0, dot) + "-" + std::to_string(n) + base.substr(dot);
  }
  m_labels.insert(label);
  m_embedded[url] = label;
  return label;
}

CV_STATUS GMLJP2WriterManager::copySchemas() {
  try {
    GMLObject root = m_root->root();
    const std::vector<std::u16string> items = blankSeparated(root.attributeNS(XSI_NAMESPACE, u"schemaLocation"));
    std::u16string location;
    // Items are pairs of namespace and location. An unpaired last item is left out: five items
    // give two pairs.
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
      const CV_STATUS s = copySchema(items[i], items[i + 1], location, 0);
      if (s != CV_OK) return s;
    }
    // The attribute is replaced only after every copy has succeeded. The new list also names the
    // schemas reached through imports, since copySchema appends each one it copies.
    root.removeAttributeNS(XSI_NAMESPACE, u"schemaLocation");
    root.setAttributeNS(XSI_NAMESPACE, u"xsi:schemaLocation", location.c_str());
    return CV_OK;
  } catch (...) {
    return CV_GMLJP2_SCHEMA_COPY;
  }
}

// Copies one schema and, depth first, the schemas it imports. The label is registered before the
// fetch, which ends import cycles: if a.xsd imports b.xsd and b.xsd imports a.xsd, the second
// import finds the known URL and is only rewritten.
CV_STATUS GMLJP2WriterManager::copySchema(const std::u16string& ns, const std::u16string& url,
                                          std::u16string& location, uint32_t depth) {
  const CVLogger logger(m_logWriter);
  // Schemas named by the root have depth 0, so one at depth 32 is still copied and one at depth 33
  // fails the whole copy.
  if (depth > kMaxSchemaDepth) return CV_GMLJP2_SCHEMA_COPY;
  try {
    const std::string label = labelFor(url);
    if (!location.empty()) location += u' ';
    location += ns + u" gmljp2://xml/" + xmlWideString(label.c_str());

    URIInputSourceFactory factory(url.c_str(), m_logWriter);
    factory.setOutsideAccess(true);
    GMLDocumentBuilder builder;
    GMLDocument* schema = builder.parse(factory);
    if (schema == nullptr) {
      logger.error("%s - cannot copy the schema %s: %s", kSource, xmlUtf8String(url.c_str()).c_str(),
                   builder.lastError().c_str());
      return CV_GMLJP2_SCHEMA_COPY;
    }
    const GMLObject root = schema->root();
    // A server's error page parses as well; only a schema is copied.
    if (!root.hasName(kXMLSchemaNamespace, u"schema")) {
      logger.error("%s - %s is no XML schema", kSource, xmlUtf8String(url.c_str()).c_str());
      return CV_GMLJP2_SCHEMA_COPY;
    }
    for (GMLNode child : root.childElements()) {
      if (!child.hasName(kXMLSchemaNamespace, u"import")) continue;
      const XMLCh* importNs = child.attribute(u"namespace");
      const XMLCh* importLocation = child.attribute(u"schemaLocation");
      // An import may name just a namespace. There is nothing to fetch then, and it stays as it
      // is.
      if (importLocation == nullptr) continue;
      // A relative location is resolved against the importing schema's own URL, so schemas in
      // different folders that import the same file arrive at the same key.
      const std::u16string resolved = GMLJP2URL(url.c_str(), importLocation).getFullText();
      auto known = m_embedded.find(resolved);
      if (known == m_embedded.end()) {
        const CV_STATUS s = copySchema(importNs ? importNs : u"", resolved, location, depth + 1);
        if (s != CV_OK) return s;
        // The recursive call has registered the URL through labelFor, so this lookup finds it.
        known = m_embedded.find(resolved);
      }
      const std::u16string copy = u"gmljp2://xml/" + xmlWideString(known->second.c_str());
      child.setAttribute(u"schemaLocation", copy.c_str());
    }
    // Serialized after the loop so that the stored text has the rewritten locations. Newly copied
    // imports therefore come before the schema that imports them.
    addDocumentBox(*m_gmlData, label, *schema);
    return CV_OK;
  } catch (...) {
    return CV_GMLJP2_SCHEMA_COPY;
  }
}

}  // namespace Corvane
