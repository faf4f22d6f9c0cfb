#include "foundation/xml/CVXMLPlatform.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>

namespace Corvane {

using namespace xercesc;

void* CVNEWXercesMemoryManager::allocate(XMLSize_t size) {
  void* block = std::malloc(size ? size : 1);
  if (block == nullptr) throw OutOfMemoryException();
  return block;
}

void CVNEWXercesMemoryManager::deallocate(void* block) { std::free(block); }

CVNEWXercesMemoryManager& xmlMemoryManager() {
  // Deliberately leaked: Xerces objects made with it may be released by the
  // last users at process exit, after static destructors have run.
  static CVNEWXercesMemoryManager* manager = new CVNEWXercesMemoryManager();
  return *manager;
}

namespace {

struct XMLLibraryState {
  std::mutex lock;
  uint32_t count = 0;
  bool up = false;  // our Initialize succeeded and the transcoder exists
  uint32_t initialisations = 0;
  XMLTranscoder* transcoder = nullptr;
};

XMLLibraryState& state() {
  static XMLLibraryState* s = new XMLLibraryState();  // outlives static destructors
  return *s;
}

CV_STATUS initialise(XMLLibraryState& s, const CVLogger& log) {
  xmlMemoryManager();
  try {
    XMLPlatformUtils::Initialize("en_US", nullptr, nullptr, nullptr);
  } catch (const XMLException&) {
    log.error("Error during Xerces initialization");
    return CV_FAILURE;
  } catch (...) {
    log.error("Error during Xerces initialization");
    return CV_FAILURE;
  }
  ++s.initialisations;
  XMLTransService::Codes code = XMLTransService::Ok;
  XMLTranscoder* t = nullptr;
  try {
    t = XMLPlatformUtils::fgTransService->makeNewTranscoderFor("UTF-8", code, 64, &xmlMemoryManager());
  } catch (...) {
    t = nullptr;
  }
  if (t == nullptr) {
    XMLPlatformUtils::Terminate();
    return CV_OUT_OF_MEMORY;
  }
  s.transcoder = t;
  s.up = true;
  return CV_OK;
}

CV_STATUS terminate(XMLLibraryState& s, const CVLogger& log) {
  s.up = false;
  delete s.transcoder;
  s.transcoder = nullptr;
  try {
    XMLPlatformUtils::Terminate();
  } catch (...) {
    log.error("Error during Xerces uninitialization");
    return CV_FAILURE;
  }
  return CV_OK;
}

}  // namespace

CV_STATUS xmlLibraryStart(CVIOLogWriterInf* logWriter) {
  XMLLibraryState& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  CV_STATUS status = CV_OK;
  if (s.count == 0) status = initialise(s, CVLogger(logWriter));
  ++s.count;
  return status;
}

CV_STATUS xmlLibraryStop(CVIOLogWriterInf* logWriter) {
  XMLLibraryState& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.count == 0) return CV_OK;
  if (--s.count != 0 || !s.up) return CV_OK;
  return terminate(s, CVLogger(logWriter));
}

bool xmlLibraryIsUp() {
  XMLLibraryState& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.up;
}

uint32_t xmlLibraryStartCount() {
  XMLLibraryState& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.count;
}

uint32_t xmlLibraryInitialisations() {
  XMLLibraryState& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.initialisations;
}

XMLTranscoder* xmlUtf8Transcoder() {
  XMLLibraryState& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.transcoder;
}

XMLCh* xmlUtf8ToWide(const char* text) {
  XMLTranscoder* t = xmlUtf8Transcoder();
  if (t == nullptr || text == nullptr || *text == '\0') return nullptr;
  const size_t bytes = std::strlen(text);
  // One UTF-16 unit per byte at most, plus the terminator.
  XMLCh* out = static_cast<XMLCh*>(std::calloc(bytes + 1, sizeof(XMLCh)));
  unsigned char* sizes = static_cast<unsigned char*>(std::malloc(bytes + 1));
  if (out == nullptr || sizes == nullptr) {
    std::free(out);
    std::free(sizes);
    throw CVUtilException(CV_OUT_OF_MEMORY);
  }
  XMLSize_t produced = 0, eaten = 0;
  bool ok = true;
  try {
    // The UTF-8 transcoder keeps no state between calls; the loop takes the
    // text in as many passes as its block size needs.
    while (eaten < bytes && ok) {
      XMLSize_t used = 0;
      const XMLSize_t n = t->transcodeFrom(reinterpret_cast<const XMLByte*>(text) + eaten, bytes - eaten,
                                           out + produced, bytes - produced, used, sizes);
      if (used == 0) ok = false;
      eaten += used;
      produced += n;
    }
  } catch (const OutOfMemoryException&) {
    std::free(out);
    std::free(sizes);
    throw CVUtilException(CV_OUT_OF_MEMORY);
  } catch (...) {
    ok = false;
  }
  std::free(sizes);
  if (!ok) {
    std::free(out);
    return nullptr;
  }
  out[produced] = 0;
  return out;
}

char* xmlWideToUtf8(const XMLCh* text) {
  XMLTranscoder* t = xmlUtf8Transcoder();
  if (t == nullptr || text == nullptr) return nullptr;
  const XMLSize_t count = XMLString::stringLen(text);
  // An unpaired surrogate has no UTF-8 form (the transcoder would write an
  // ill-formed sequence for it).
  for (XMLSize_t i = 0; i < count; ++i) {
    const XMLCh c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        ++i;
        continue;
      }
      return nullptr;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) return nullptr;
  }
  XMLSize_t size = (count + 1) + 1;
  for (int attempt = 0; attempt < 4; ++attempt, size *= 2) {
    char* out = static_cast<char*>(std::calloc(size, 1));
    if (out == nullptr) throw CVUtilException(CV_OUT_OF_MEMORY);
    XMLSize_t eaten = 0, written = 0;
    bool failed = false;
    try {
      written = t->transcodeTo(text, count, reinterpret_cast<XMLByte*>(out), size - 1, eaten,
                               XMLTranscoder::UnRep_Throw);
    } catch (const OutOfMemoryException&) {
      std::free(out);
      throw CVUtilException(CV_OUT_OF_MEMORY);
    } catch (...) {
      failed = true;
    }
    if (failed) {
      std::free(out);
      return nullptr;
    }
    if (eaten == count) {
      out[written] = '\0';
      return out;
    }
    std::free(out);
  }
  return nullptr;
}

std::u16string xmlWideString(const char* utf8) {
  std::unique_ptr<XMLCh, void (*)(void*)> w(xmlUtf8ToWide(utf8), std::free);
  return w ? std::u16string(w.get()) : std::u16string();
}

std::string xmlUtf8String(const XMLCh* text) {
  std::unique_ptr<char, void (*)(void*)> n(xmlWideToUtf8(text), std::free);
  return n ? std::string(n.get()) : std::string();
}

}  // namespace Corvane
