// The one way this system parses XML that comes from outside (files, boxes
// inside images, database rows, server answers): a DOM parser that never
// fetches or opens anything.
//
// The parser refuses any document with a document type declaration, so
// there is no external DTD to load, no external entity to resolve and no
// internal entity to expand (the "billion laughs" document is refused
// before its first declaration). On top of that it loads no external DTD,
// does no default entity resolution, refuses every resource request (schema
// locations, XInclude) and carries an entity-expansion limit, so that no
// later change of a single setting opens the door again. It does not
// validate; namespaces are on.
//
// A parser needs the XML library to be started (CVXMLPlatform.h); it holds
// a start of its own while it lives. Documents it returns belong to the
// caller (release them with DOMDocument::release) and must be released
// while the caller still holds a start.
#pragma once

#include <cstddef>
#include <string>

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMLSParser.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/SecurityManager.hpp>

#include "foundation/xml/CVXMLPlatform.h"

namespace Corvane {

class CVXMLSafeParser {
 public:
  // Entity expansions allowed in one document (only the predefined ones and
  // character references can occur, as a document type is refused).
  static constexpr XMLSize_t kEntityExpansionLimit = 1000;

  CVXMLSafeParser();
  ~CVXMLSafeParser();
  CVXMLSafeParser(const CVXMLSafeParser&) = delete;
  CVXMLSafeParser& operator=(const CVXMLSafeParser&) = delete;

  // False when the XML library could not be started or no parser made.
  bool isReady() const { return m_parser != nullptr; }

  // Parses the source; the caller owns the document. Null when the text is
  // not well-formed namespace XML, has a document type declaration, asks
  // for an outside resource, or the parser is not ready; error() then says
  // why.
  xercesc::DOMDocument* parse(const xercesc::InputSource& source);
  // The same over bytes in memory (copied by nobody: they must stay valid
  // during the call). systemId names the document in messages; may be null.
  xercesc::DOMDocument* parseBuffer(const void* bytes, size_t size, const XMLCh* systemId = nullptr);

  // UTF-8 text of the last failure ("" after a success).
  const std::string& error() const { return m_error; }

  // The configured Xerces parser, for callers that add settings of their
  // own (they must not loosen the ones above).
  xercesc::DOMLSParser* lsParser() const { return m_parser; }

 private:
  class Handlers;

  CVXMLLibraryUse m_use;
  Handlers* m_handlers = nullptr;
  xercesc::SecurityManager m_security;
  xercesc::DOMLSParser* m_parser = nullptr;
  std::string m_error;
};

}  // namespace Corvane
