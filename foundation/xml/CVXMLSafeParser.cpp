#include "foundation/xml/CVXMLSafeParser.h"

#include <cstdlib>
#include <memory>

#include <xercesc/dom/DOMError.hpp>
#include <xercesc/dom/DOMLocator.hpp>
#include <xercesc/dom/DOMErrorHandler.hpp>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationLS.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/dom/DOMLSException.hpp>
#include <xercesc/dom/DOMLSResourceResolver.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

namespace Corvane {

using namespace xercesc;

namespace {

std::string utf8Of(const XMLCh* text) { return xmlUtf8String(text); }

}  // namespace

// Records the first fatal error and every resource the document asked for.
class CVXMLSafeParser::Handlers : public DOMErrorHandler, public DOMLSResourceResolver {
 public:
  bool handleError(const DOMError& e) override {
    if (e.getSeverity() == DOMError::DOM_SEVERITY_WARNING) return true;
    if (message.empty()) {
      message = utf8Of(e.getMessage());
      if (const DOMLocator* at = e.getLocation())
        message += " (line " + std::to_string((unsigned long long)at->getLineNumber()) + ", column " +
                   std::to_string((unsigned long long)at->getColumnNumber()) + ")";
    }
    return false;  // stop at the first error
  }
  DOMLSInput* resolveResource(const XMLCh* const, const XMLCh* const, const XMLCh* const,
                              const XMLCh* const systemId, const XMLCh* const) override {
    if (refused.empty()) refused = systemId ? utf8Of(systemId) : std::string("(no system identifier)");
    // An empty document stands in for the resource, so nothing is fetched;
    // the parse is then reported as failed.
    static const XMLByte nothing[1] = {0};
    return new Wrapper4InputSource(new MemBufInputSource(nothing, 0, u"refused", false, &xmlMemoryManager()),
                                   true, &xmlMemoryManager());
  }
  void reset() {
    message.clear();
    refused.clear();
  }

  std::string message;
  std::string refused;
};

CVXMLSafeParser::CVXMLSafeParser() {
  m_security.setEntityExpansionLimit(kEntityExpansionLimit);
  if (!m_use.isUp()) {
    m_error = "the XML library is not started";
    return;
  }
  try {
    DOMImplementation* impl = DOMImplementationRegistry::getDOMImplementation(u"LS");
    if (impl == nullptr) {
      m_error = "no DOM implementation";
      return;
    }
    m_handlers = new Handlers();
    m_parser = impl->createLSParser(DOMImplementationLS::MODE_SYNCHRONOUS, nullptr, &xmlMemoryManager());
    DOMConfiguration* c = m_parser->getDomConfig();
    c->setParameter(XMLUni::fgDOMNamespaces, true);
    c->setParameter(XMLUni::fgDOMValidate, false);
    c->setParameter(XMLUni::fgDOMValidateIfSchema, false);
    c->setParameter(XMLUni::fgXercesSchema, false);
    c->setParameter(XMLUni::fgXercesLoadSchema, false);
    c->setParameter(XMLUni::fgXercesSchemaFullChecking, false);
    c->setParameter(XMLUni::fgXercesDoXInclude, false);
    c->setParameter(XMLUni::fgDOMDisallowDoctype, true);
    c->setParameter(XMLUni::fgXercesLoadExternalDTD, false);
    c->setParameter(XMLUni::fgXercesDisableDefaultEntityResolution, true);
    c->setParameter(XMLUni::fgXercesSecurityManager, &m_security);
    c->setParameter(XMLUni::fgDOMEntities, false);
    c->setParameter(XMLUni::fgDOMComments, false);
    c->setParameter(XMLUni::fgDOMCDATASections, false);
    c->setParameter(XMLUni::fgXercesUserAdoptsDOMDocument, true);
    c->setParameter(XMLUni::fgDOMErrorHandler, static_cast<DOMErrorHandler*>(m_handlers));
    c->setParameter(XMLUni::fgDOMResourceResolver, static_cast<DOMLSResourceResolver*>(m_handlers));
  } catch (...) {
    if (m_parser) m_parser->release();
    m_parser = nullptr;
    m_error = "the XML parser cannot be made";
  }
}

CVXMLSafeParser::~CVXMLSafeParser() {
  if (m_parser) m_parser->release();
  delete m_handlers;
}

DOMDocument* CVXMLSafeParser::parse(const InputSource& source) {
  if (m_parser == nullptr) {
    if (m_error.empty()) m_error = "the XML parser is not ready";
    return nullptr;
  }
  m_error.clear();
  m_handlers->reset();
  DOMDocument* doc = nullptr;
  try {
    Wrapper4InputSource input(const_cast<InputSource*>(&source), false, &xmlMemoryManager());
    doc = m_parser->parse(&input);
  } catch (const OutOfMemoryException&) {
    m_error = "out of memory while parsing";
  } catch (const XMLException& e) {
    m_error = utf8Of(e.getMessage());
  } catch (const DOMLSException& e) {
    m_error = utf8Of(e.getMessage());
  } catch (const DOMException& e) {
    m_error = utf8Of(e.getMessage());
  } catch (const SAXException& e) {
    m_error = utf8Of(e.getMessage());
  } catch (...) {
    m_error = "the XML parser failed";
  }
  if (!m_handlers->refused.empty()) {
    m_error = "refused to load the outside resource " + m_handlers->refused;
  } else if (m_error.empty() && !m_handlers->message.empty()) {
    m_error = m_handlers->message;
  } else if (m_error.empty() && (doc == nullptr || doc->getDocumentElement() == nullptr)) {
    m_error = "no document element";
  }
  if (!m_error.empty()) {
    if (doc) doc->release();
    return nullptr;
  }
  return doc;
}

DOMDocument* CVXMLSafeParser::parseBuffer(const void* bytes, size_t size, const XMLCh* systemId) {
  static const XMLByte empty[1] = {0};
  MemBufInputSource source(bytes ? static_cast<const XMLByte*>(bytes) : empty, bytes ? size : 0,
                           systemId ? systemId : u"memory", false, &xmlMemoryManager());
  return parse(source);
}

}  // namespace Corvane
