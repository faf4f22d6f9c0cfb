// A GML document (owning its DOM document) and the builder that parses GML
// from input sources.
//
// Both hold a start of the XML library while they live (CVXMLPlatform.h),
// so documents and builders may outlive the component object that made
// them without Xerces being terminated underneath.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/sax/InputSource.hpp>

#include "foundation/xml/CVXMLPlatform.h"
#include "foundation/xml/CVXMLSafeParser.h"
#include "platform/gmlkit/GMLInputSourceFactory.h"
#include "platform/gmlkit/GMLNodes.h"

namespace Corvane {
namespace gmlkit {

class GMLDocument {
 public:
  // A new document without a root; null when the XML library cannot be
  // started.
  static std::unique_ptr<GMLDocument> create();
  // Takes ownership of a DOM document (parsed by CVXMLSafeParser).
  static std::unique_ptr<GMLDocument> adopt(xercesc::DOMDocument* document);
  ~GMLDocument();
  GMLDocument(const GMLDocument&) = delete;
  GMLDocument& operator=(const GMLDocument&) = delete;

  GMLObject root() const;
  // Makes object the root element, replacing the old one. An object of
  // another document is copied in.
  void setRoot(const GMLObject& object);

  // New elements of this document, not yet placed in its tree.
  GMLObject createObject(const XMLCh* ns, const XMLCh* qualifiedName);
  GMLProperty createProperty(const XMLCh* ns, const XMLCh* qualifiedName);

  // The element whose gml:id is id (document order), or none.
  GMLObject elementById(const XMLCh* id) const;

  // The document as UTF-8 XML with its declaration, indented. False (and
  // out empty) when the library cannot write it.
  bool serialize(std::string& out) const;

  xercesc::DOMDocument* dom() const { return m_document; }

 private:
  explicit GMLDocument(xercesc::DOMDocument* document) : m_document(document) {}

  CVXMLLibraryUse m_use;  // first member: the library outlives the document
  xercesc::DOMDocument* m_document;
};

class GMLDocumentBuilder {
 public:
  GMLDocumentBuilder();
  ~GMLDocumentBuilder();
  GMLDocumentBuilder(const GMLDocumentBuilder&) = delete;
  GMLDocumentBuilder& operator=(const GMLDocumentBuilder&) = delete;

  bool isReady() const { return m_parser.isReady(); }

  // The three features of GMLNames.h; any other name throws GMLException.
  // The layer records them for its callers (schema awareness selects the
  // feature accessors); it never validates, because validation would need
  // schemas from outside the document.
  void setFeature(const char* name, bool on);
  bool getFeature(const char* name) const;

  // Parses the factory's default input source. The document belongs to the
  // builder and lives as long as it does; null on failure (lastError says
  // why).
  GMLDocument* parse(GMLInputSourceFactory& factory);
  GMLDocument* parse(const xercesc::InputSource& source);
  GMLDocument* parseBuffer(const void* bytes, size_t size, const XMLCh* systemId = nullptr);

  const std::string& lastError() const { return m_error; }

 private:
  GMLDocument* keep(xercesc::DOMDocument* document);

  CVXMLSafeParser m_parser;
  bool m_features[3] = {false, false, false};
  std::vector<std::unique_ptr<GMLDocument>> m_documents;
  std::string m_error;
};

}  // namespace gmlkit
}  // namespace Corvane
