// The input source factories through which the GML layer obtains documents
// by URI (gmlkit::GMLInputSourceFactory):
//
// - URIInputSourceFactory serves ordinary URIs through the XML library
//   (local files and http or ftp). GMLJP2 writing uses it to copy the
//   schemas a root instance names into the file, when asked to.
// - GMLJPXInputSourceFactory serves "gmljp2://xml/<label>" documents from
//   the labelled XML boxes of a file's "gml.data" association (the boxes of
//   a reader manager's source, or a box list built in memory). A relative
//   reference is taken relative to "gmljp2://xml/", so
//   "crsdictionary.gml#crs1" is the box labelled "crsdictionary.gml"; the
//   current document starts as the root instance.
//
// Outside documents: a factory fetches nothing from outside the file unless
// it is told to (setOutsideAccess). Without that, every URI that is not a
// document of the file is refused with a level-3 message and answers none,
// so a file that is read can make the process neither open a local file nor
// contact a host. Only the writer's schema copying turns outside access on.
//
// Input sources handed out belong to the caller. A memory source serves the
// box's bytes without copying them: the boxes must outlive the parse. The
// XML library must be started while a factory is used.
#pragma once

#include <string>

#include <xercesc/sax/InputSource.hpp>

#include "foundation/support/CVLogWriterInf.h"
#include "jpeg2000/boxes/JPXBox.h"
#include "jpeg2000/gmljp2/GMLJP2Boxes.h"
#include "platform/gmlkit/GMLInputSourceFactory.h"

namespace Corvane {

class Jpeg2000ReaderManager;

class URIInputSourceFactory : public gmlkit::GMLInputSourceFactory {
 public:
  // The current document (may be null), UTF-16 or UTF-8.
  URIInputSourceFactory(const XMLCh* currentDocument, CVIOLogWriterInf* logWriter);
  URIInputSourceFactory(const char* currentDocument, CVIOLogWriterInf* logWriter);
  ~URIInputSourceFactory() override;

  xercesc::InputSource* makeInputSource(const XMLCh* uri) override;
  // The current document: "file:///<path>" as a local file, anything else
  // as a URL.
  xercesc::InputSource* makeDefaultInputSource() override;
  xercesc::InputSource* makeInputSourceIgnoring(const XMLCh* ignored, const XMLCh* uri) override;
  xercesc::InputSource* makeRelativeInputSource(const XMLCh* base, const XMLCh* relative) override;
  xercesc::InputSource* makeRelativeInputSourceIgnoring(const XMLCh* ignored, const XMLCh* base,
                                                        const XMLCh* relative) override;
  // relative resolved against base (the current document when base is
  // null); a URL that cannot be resolved throws MalformedURLException.
  void setCurrentDocument(const XMLCh* base, const XMLCh* relative) override;
  void setCurrentDocument(const XMLCh* uri) override;
  xercesc::InputSource* makeInputSource(const XMLCh* uri, bool flag) override;

  // Null when there is none.
  const XMLCh* getCurrentDocument() const { return m_hasCurrent ? m_current.c_str() : nullptr; }
  // Whether documents outside the file (local files, http, ftp) may be
  // fetched; off unless set.
  void setOutsideAccess(bool allowed) { m_outsideAccess = allowed; }
  bool getOutsideAccess() const { return m_outsideAccess; }

  // The local path a "file:///" URI names: "file:///data/x.xsd" is
  // "/data/x.xsd", a drive path "file:///c:/data/x.xsd" is "c:/data/x.xsd".
  static std::u16string localPathOfFileURI(const std::u16string& uri);

 protected:
  void assignCurrentDocument(const XMLCh* uri);
  // The outside document as a local file or URL source, when allowed.
  xercesc::InputSource* makeOutsideSource(const std::u16string& text, bool localFile);
  CVIOLogWriterInf* logWriter() const { return m_logWriter; }

 private:
  CVIOLogWriterInf* m_logWriter;
  std::u16string m_current;
  bool m_hasCurrent = false;
  bool m_outsideAccess = false;
};

class GMLJPXInputSourceFactory : public URIInputSourceFactory {
 public:
  // The top-level boxes of the manager's source (the manager must outlive
  // the factory and the sources it hands out).
  GMLJPXInputSourceFactory(const Jpeg2000ReaderManager* manager, CVIOLogWriterInf* logWriter);
  // A box tree in memory (not owned).
  GMLJPXInputSourceFactory(const JPXBoxList* boxes, CVIOLogWriterInf* logWriter);

  // makeInputSource(uri), makeRelativeInputSource(base, relative) and
  // setCurrentDocument(uri) are the URI factory's, which end in this
  // class's operations below.
  using URIInputSourceFactory::makeInputSource;
  using URIInputSourceFactory::setCurrentDocument;
  // The XML box of the current document; none when it is missing or empty.
  xercesc::InputSource* makeDefaultInputSource() override;
  // uri as it is, without resolution.
  xercesc::InputSource* makeInputSourceIgnoring(const XMLCh* ignored, const XMLCh* uri) override;
  // relative resolved against base when it parses as relative, else as it
  // is.
  xercesc::InputSource* makeRelativeInputSourceIgnoring(const XMLCh* ignored, const XMLCh* base,
                                                        const XMLCh* relative) override;
  // Textually: base (or the current document) up to its last '/', then
  // relative.
  void setCurrentDocument(const XMLCh* base, const XMLCh* relative) override;
  // A relative uri is a document of the file ("gmljp2://xml/" + uri);
  // another "gmljp2://" text a box lookup; anything else the URI
  // factory's (outside documents, refused unless allowed).
  xercesc::InputSource* makeInputSource(const XMLCh* uri, bool flag) override;

  const GMLJP2BoxTree& boxes() const { return m_boxes; }

 private:
  // A memory source over the document box the gmljp2 text names.
  xercesc::InputSource* makeBoxSource(const std::u16string& text);

  GMLJP2BoxTree m_boxes;
};

}  // namespace Corvane
