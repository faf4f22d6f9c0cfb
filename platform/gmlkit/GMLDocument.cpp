/*
 * Creates, edits, searches and writes XML documents held as Xerces DOM trees, and parses new ones
 * through the builder. A document owns its tree and releases it in the destructor, while the
 * objects and properties it hands out only point into that tree. Each parse of a source or buffer
 * ends in keep, which either copies the parser's error or wraps the tree and stores it, so the
 * returned pointer stays the builder's. Editing turns DOM failures into GMLException, whereas
 * create and serialize report them by their result.
 */
#include "platform/gmlkit/GMLDocument.h"

#include <cstring>
#include <vector>

#include <xercesc/dom/DOMConfiguration.hpp>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationLS.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/dom/DOMLSOutput.hpp>
#include <xercesc/dom/DOMLSSerializer.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "platform/gmlkit/GMLException.h"
#include "platform/gmlkit/GMLNames.h"

namespace Corvane {
namespace gmlkit {

using namespace xercesc;

namespace {

// Asks for the LS feature because serialize casts the result to DOMImplementationLS.
DOMImplementation* implementation() { return DOMImplementationRegistry::getDOMImplementation(u"LS"); }

bool hasId(const DOMElement* e, const XMLCh* id) {
  const XMLCh* v = e->getAttributeNS(GML_NAMESPACE, u"id");
  return v && XMLString::equals(v, id);
}

}  // namespace

// The probe keeps the library started while the DOM implementation is used; the new GMLDocument
// has its own m_use before the probe is destroyed, so the library stays in use throughout.
std::unique_ptr<GMLDocument> GMLDocument::create() {
  CVXMLLibraryUse probe;
  if (!probe.isUp()) return nullptr;
  DOMImplementation* impl = implementation();
  if (impl == nullptr) return nullptr;
  DOMDocument* d = nullptr;
  try {
    d = impl->createDocument(&xmlMemoryManager());
  } catch (...) {
    return nullptr;
  }
  return std::unique_ptr<GMLDocument>(new GMLDocument(d));
}

std::unique_ptr<GMLDocument> GMLDocument::adopt(DOMDocument* document) {
  if (document == nullptr) return nullptr;
  return std::unique_ptr<GMLDocument>(new GMLDocument(document));
}

// The body runs before the members are destroyed, so the tree is released while m_use still keeps
// the library up.
GMLDocument::~GMLDocument() {
  if (m_document) m_document->release();
}

GMLObject GMLDocument::root() const { return GMLObject(m_document->getDocumentElement()); }

void GMLDocument::setRoot(const GMLObject& object) {
  if (!object) throw GMLException("no root element given");
  try {
    DOMElement* e = object.element();
    // A foreign element is copied deeply and its original stays where it was. One of this document
    // is detached first, which also covers the present root: once removed, it is no longer found
    // as the old root below and is simply appended again, instead of being replaced by itself and
    // released.
    if (e->getOwnerDocument() != m_document) e = static_cast<DOMElement*>(m_document->importNode(e, true));
    else if (DOMNode* p = e->getParentNode()) p->removeChild(e);
    // replaceChild returns the old root, which is released with its subtree; handles into it are
    // no longer valid.
    if (DOMElement* old = m_document->getDocumentElement()) m_document->replaceChild(e, old)->release();
    else m_document->appendChild(e);
  } catch (const DOMException& e) {
    throw GMLException("DOM error: " + toUtf8(e.getMessage()));
  } catch (const OutOfMemoryException&) {
    throw GMLException("out of memory in the XML library");
  }
}

GMLObject GMLDocument::createObject(const XMLCh* ns, const XMLCh* qualifiedName) {
  try {
    return GMLObject(m_document->createElementNS(ns, qualifiedName));
  } catch (const DOMException& e) {
    throw GMLException("DOM error: " + toUtf8(e.getMessage()));
  } catch (const OutOfMemoryException&) {
    throw GMLException("out of memory in the XML library");
  }
}

GMLProperty GMLDocument::createProperty(const XMLCh* ns, const XMLCh* qualifiedName) {
  return GMLProperty(createObject(ns, qualifiedName).element());
}

GMLObject GMLDocument::elementById(const XMLCh* id) const {
  if (id == nullptr) return GMLObject();
  // Without a schema no attribute is typed as an ID, so the lookup walks the
  // tree itself, iteratively: a deep document cannot exhaust the stack.
  DOMNode* n = m_document->getDocumentElement();
  while (n) {
    if (n->getNodeType() == DOMNode::ELEMENT_NODE && hasId(static_cast<DOMElement*>(n), id))
      return GMLObject(static_cast<DOMElement*>(n));
    if (DOMNode* c = n->getFirstChild()) {
      n = c;
      continue;
    }
    // Climbs out of a finished branch. For root(a(b), c), b has no sibling, so n rises to a, whose
    // sibling c comes next; from c it rises through root to the document, which ends the walk.
    while (n && n->getNextSibling() == nullptr) {
      n = n->getParentNode();
      if (n == m_document) n = nullptr;
    }
    if (n) n = n->getNextSibling();
  }
  return GMLObject();
}

bool GMLDocument::serialize(std::string& out) const {
  out.clear();
  DOMImplementation* impl = implementation();
  if (impl == nullptr) return false;
  // Both pointers live outside the try block so that the releases below run after success and
  // after an exception alike.
  DOMLSSerializer* writer = nullptr;
  DOMLSOutput* output = nullptr;
  bool ok = false;
  try {
    writer = static_cast<DOMImplementationLS*>(impl)->createLSSerializer(&xmlMemoryManager());
    DOMConfiguration* c = writer->getDomConfig();
    if (c->canSetParameter(XMLUni::fgDOMWRTFormatPrettyPrint, true))
      c->setParameter(XMLUni::fgDOMWRTFormatPrettyPrint, true);
    c->setParameter(XMLUni::fgDOMXMLDeclaration, true);
    MemBufFormatTarget target(1024, &xmlMemoryManager());
    output = static_cast<DOMImplementationLS*>(impl)->createLSOutput(&xmlMemoryManager());
    output->setByteStream(&target);
    output->setEncoding(u"UTF-8");
    ok = writer->write(m_document, output);
    if (ok) out.assign(reinterpret_cast<const char*>(target.getRawBuffer()), target.getLen());
  } catch (...) {
    ok = false;
  }
  if (output) output->release();
  if (writer) writer->release();
  if (!ok) out.clear();
  return ok;
}

GMLDocumentBuilder::GMLDocumentBuilder() {}

GMLDocumentBuilder::~GMLDocumentBuilder() { m_documents.clear(); }

namespace {

// Gives the slot in m_features, 0 to 2; -1 stands for null and unknown names, which both callers
// turn into an exception.
int featureIndex(const char* name) {
  if (name == nullptr) return -1;
  if (std::strcmp(name, FEATURE_SCHEMA_AWARE) == 0) return 0;
  if (std::strcmp(name, FEATURE_SCHEMA_VALIDATION) == 0) return 1;
  if (std::strcmp(name, FEATURE_GML_VALIDATION) == 0) return 2;
  return -1;
}

}  // namespace

void GMLDocumentBuilder::setFeature(const char* name, bool on) {
  const int i = featureIndex(name);
  if (i < 0) throw GMLException(std::string("unknown builder feature ") + (name ? name : "(null)"));
  m_features[i] = on;
}

bool GMLDocumentBuilder::getFeature(const char* name) const {
  const int i = featureIndex(name);
  if (i < 0) throw GMLException(std::string("unknown builder feature ") + (name ? name : "(null)"));
  return m_features[i];
}

// Each success adds an entry, and earlier documents remain until the builder goes. The vector
// holds pointers, so its growth does not move a document already handed out.
GMLDocument* GMLDocumentBuilder::keep(DOMDocument* document) {
  if (document == nullptr) {
    m_error = m_parser.error();
    return nullptr;
  }
  m_error.clear();
  m_documents.push_back(GMLDocument::adopt(document));
  return m_documents.back().get();
}

GMLDocument* GMLDocumentBuilder::parse(GMLInputSourceFactory& factory) {
  std::unique_ptr<InputSource> source(factory.makeDefaultInputSource());
  if (!source) {
    m_error = "the input source factory has no document";
    return nullptr;
  }
  return parse(*source);
}

GMLDocument* GMLDocumentBuilder::parse(const InputSource& source) { return keep(m_parser.parse(source)); }

GMLDocument* GMLDocumentBuilder::parseBuffer(const void* bytes, size_t size, const XMLCh* systemId) {
  return keep(m_parser.parseBuffer(bytes, size, systemId));
}

}  // namespace gmlkit
}  // namespace Corvane
