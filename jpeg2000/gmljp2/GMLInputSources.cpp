#include "jpeg2000/gmljp2/GMLInputSources.h"

#include <memory>

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/URLInputSource.hpp>
#include <xercesc/util/XMLURL.hpp>

#include "foundation/support/CVLogger.h"
#include "foundation/xml/CVXMLPlatform.h"
#include "jpeg2000/boxes/Jpeg2000ReaderSource.h"
#include "jpeg2000/codestream/Jpeg2000ReaderManager.h"
#include "jpeg2000/gmljp2/GMLJP2Constants.h"
#include "jpeg2000/gmljp2/GMLJP2URL.h"

namespace Corvane {

using namespace xercesc;

namespace {

constexpr const char* kURISource = "URIInputSourceFactory";

bool startsWith(const std::u16string& text, const char* prefix) {
  size_t i = 0;
  for (; prefix[i] != 0; ++i)
    if (i >= text.size() || text[i] != char16_t(static_cast<unsigned char>(prefix[i]))) return false;
  return true;
}

std::u16string wideOf(const char* text) { return text ? xmlWideString(text) : std::u16string(); }

// The URL made absolute against base, as text; throws MalformedURLException.
std::u16string resolved(const XMLCh* base, const XMLCh* relative) {
  GMLJP2URL url(relative);
  url.makeAbsolute(base);
  return url.getFullText();
}

// True when text parses as a relative URL.
bool parsesRelative(const XMLCh* text) {
  try {
    return GMLJP2URL(text).isRelative();
  } catch (const MalformedURLException&) {
    return false;
  }
}

}  // namespace

// ---------------------------------------------------------------- URIInputSourceFactory

URIInputSourceFactory::URIInputSourceFactory(const XMLCh* currentDocument, CVIOLogWriterInf* logWriter)
    : m_logWriter(logWriter) {
  assignCurrentDocument(currentDocument);
}

URIInputSourceFactory::URIInputSourceFactory(const char* currentDocument, CVIOLogWriterInf* logWriter)
    : m_logWriter(logWriter) {
  if (currentDocument != nullptr) assignCurrentDocument(wideOf(currentDocument).c_str());
}

URIInputSourceFactory::~URIInputSourceFactory() {}

void URIInputSourceFactory::assignCurrentDocument(const XMLCh* uri) {
  try {
    m_hasCurrent = uri != nullptr;
    m_current = uri != nullptr ? uri : u"";
  } catch (const std::bad_alloc&) {
    throw CVUtilException(CV_OUT_OF_MEMORY);
  }
}

std::u16string URIInputSourceFactory::localPathOfFileURI(const std::u16string& uri) {
  // "file://" is 7 characters; the path keeps its leading '/' unless a
  // drive letter follows it.
  std::u16string path = uri.size() > 7 ? uri.substr(7) : std::u16string();
  const bool drive = path.size() >= 3 && path[0] == u'/' &&
                     ((path[1] >= u'a' && path[1] <= u'z') || (path[1] >= u'A' && path[1] <= u'Z')) &&
                     (path[2] == u':' || path[2] == u'|');
  if (drive) path.erase(0, 1);
  return path;
}

InputSource* URIInputSourceFactory::makeOutsideSource(const std::u16string& text, bool localFile) {
  const CVLogger logger(m_logWriter);
  if (!m_outsideAccess) {
    logger.error("%s - documents outside the file are not read (%s)", kURISource, xmlUtf8String(text.c_str()).c_str());
    return nullptr;
  }
  try {
    if (localFile) return new LocalFileInputSource(localPathOfFileURI(text).c_str(), &xmlMemoryManager());
    XMLURL url(&xmlMemoryManager());
    if (!XMLURL::parse(text.c_str(), url)) return nullptr;
    return new URLInputSource(url, &xmlMemoryManager());
  } catch (...) {
    return nullptr;
  }
}

InputSource* URIInputSourceFactory::makeInputSource(const XMLCh* uri) { return makeInputSource(uri, true); }

InputSource* URIInputSourceFactory::makeDefaultInputSource() {
  if (!m_hasCurrent) return nullptr;
  return makeOutsideSource(m_current, startsWith(m_current, "file:///"));
}

InputSource* URIInputSourceFactory::makeInputSourceIgnoring(const XMLCh*, const XMLCh* uri) {
  if (uri == nullptr) return makeInputSource(uri, true);
  try {
    GMLJP2URL url(uri);
    if (url.isRelative() && m_hasCurrent) url.makeAbsolute(m_current.c_str());
    return makeInputSource(url.getFullText(), true);
  } catch (const MalformedURLException&) {
    return nullptr;
  }
}

InputSource* URIInputSourceFactory::makeRelativeInputSource(const XMLCh* base, const XMLCh* relative) {
  try {
    return makeInputSource(resolved(base, relative).c_str(), true);
  } catch (const MalformedURLException&) {
    return nullptr;
  }
}

InputSource* URIInputSourceFactory::makeRelativeInputSourceIgnoring(const XMLCh*, const XMLCh* base,
                                                                    const XMLCh* relative) {
  return makeRelativeInputSource(base, relative);
}

void URIInputSourceFactory::setCurrentDocument(const XMLCh* base, const XMLCh* relative) {
  const std::u16string full = resolved(base != nullptr ? base : getCurrentDocument(), relative);
  setCurrentDocument(full.c_str());
}

void URIInputSourceFactory::setCurrentDocument(const XMLCh* uri) {
  if (uri != nullptr && m_hasCurrent && parsesRelative(uri)) {
    const std::u16string current = m_current;
    setCurrentDocument(current.c_str(), uri);
    return;
  }
  assignCurrentDocument(uri);
}

InputSource* URIInputSourceFactory::makeInputSource(const XMLCh* uri, bool) {
  const CVLogger logger(m_logWriter);
  if (uri == nullptr) {
    logger.log(CV_LOG_CRITICAL, CV_LOG_NULL_POINTER_FORMAT, "uri", kURISource, __LINE__);
    return nullptr;
  }
  try {
    XMLURL url(&xmlMemoryManager());
    if (!XMLURL::parse(uri, url)) return nullptr;
    if (url.isRelative()) {
      if (!m_hasCurrent) return nullptr;
      url.makeRelativeTo(m_current.c_str());
    }
    const std::u16string full = url.getURLText();
    logger.debug("%s - using xerces to get %s", kURISource, xmlUtf8String(uri).c_str());
    return makeOutsideSource(full, false);
  } catch (...) {
    return nullptr;
  }
}

// ---------------------------------------------------------------- GMLJPXInputSourceFactory

GMLJPXInputSourceFactory::GMLJPXInputSourceFactory(const Jpeg2000ReaderManager* manager,
                                                   CVIOLogWriterInf* logWriter)
    : URIInputSourceFactory(GMLJP2Constants::ROOT_INSTANCE_URI, logWriter),
      m_boxes(manager != nullptr ? manager->getSource() : nullptr) {}

GMLJPXInputSourceFactory::GMLJPXInputSourceFactory(const JPXBoxList* boxes, CVIOLogWriterInf* logWriter)
    : URIInputSourceFactory(GMLJP2Constants::ROOT_INSTANCE_URI, logWriter), m_boxes(boxes) {}

InputSource* GMLJPXInputSourceFactory::makeBoxSource(const std::u16string& text) {
  const JPXBoxXML* box = m_boxes.findDocument(xmlUtf8String(text.c_str()).c_str(), logWriter());
  if (box == nullptr) return nullptr;
  // Writers may end the text with NULs, which are no XML.
  size_t length = box->getLength();
  while (length > 0 && box->getData()[length - 1] == 0) --length;
  if (length == 0) return nullptr;
  try {
    return new MemBufInputSource(box->getData(), length, text.c_str(), false, &xmlMemoryManager());
  } catch (...) {
    return nullptr;
  }
}

InputSource* GMLJPXInputSourceFactory::makeDefaultInputSource() {
  const XMLCh* current = getCurrentDocument();
  return current != nullptr ? makeBoxSource(current) : nullptr;
}

InputSource* GMLJPXInputSourceFactory::makeInputSourceIgnoring(const XMLCh*, const XMLCh* uri) {
  return makeInputSource(uri, true);
}

InputSource* GMLJPXInputSourceFactory::makeRelativeInputSourceIgnoring(const XMLCh*, const XMLCh* base,
                                                                       const XMLCh* relative) {
  if (relative == nullptr) return nullptr;
  std::u16string text = relative;
  try {
    GMLJP2URL url(relative);
    if (url.isRelative() && base != nullptr) {
      url.makeAbsolute(base);
      text = url.getFullText();
    }
  } catch (const MalformedURLException&) {
    text = relative;
  }
  return makeInputSource(text.c_str(), true);
}

void GMLJPXInputSourceFactory::setCurrentDocument(const XMLCh* base, const XMLCh* relative) {
  std::u16string from = base != nullptr ? base : (getCurrentDocument() ? getCurrentDocument() : u"");
  const size_t slash = from.rfind(u'/');
  from = slash == std::u16string::npos ? std::u16string() : from.substr(0, slash + 1);
  if (relative != nullptr) from += relative;
  assignCurrentDocument(from.c_str());
}

InputSource* GMLJPXInputSourceFactory::makeInputSource(const XMLCh* uri, bool flag) {
  if (uri == nullptr) return nullptr;
  std::u16string text = uri;
  const XMLCh* current = getCurrentDocument();
  if (parsesRelative(uri) && current != nullptr && startsWith(current, GMLJP2Constants::GMLJP2_SCHEME_PREFIX))
    text = std::u16string(u"gmljp2://xml/") + uri;
  if (!startsWith(text, GMLJP2Constants::GMLJP2_SCHEME_PREFIX))
    return URIInputSourceFactory::makeInputSource(text.c_str(), flag);
  return makeBoxSource(text);
}

}  // namespace Corvane
