// The process-wide start and stop of the XML library (Xerces-C), shared by
// every component that parses or writes XML (the JPEG 2000 component's GML
// layer, the GeoRaster metadata documents).
//
// Contract
// --------
// - Every user brackets its use of Xerces with xmlLibraryStart and
//   xmlLibraryStop (or holds a CVXMLLibraryUse). The count lives under a
//   mutex, so starts and stops may come from any thread; the library is
//   initialised by the first start and terminated by the last stop, never
//   while another start is outstanding. A stop without a matching start
//   does nothing.
// - Xerces keeps a count of its own across the process (other libraries,
//   GDAL among them, start it too): it stays up until every one of them has
//   stopped. Because any of them may then still be allocating, Xerces' global
//   memory manager is its own (it lives in libxerces-c and so outlives every
//   module), never one of ours. Our CVNEWXercesMemoryManager serves the
//   transcoder and the parsers we make, and lives for the whole process: it
//   is never deleted, so no object Xerces hands back can outlive it.
// - A failed initialisation still counts: later starts do not retry it
//   until every start has been stopped, and the conversions answer null
//   meanwhile.
#pragma once

#include <memory>
#include <new>
#include <string>

#include <xercesc/framework/MemoryManager.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XercesDefs.hpp>

#include "foundation/support/CVLogger.h"
#include "foundation/support/CVStatus.h"

namespace Corvane {

// The XML library's memory-manager interface over the C heap. allocate
// throws Xerces' OutOfMemoryException when the heap fails; deallocate of
// null does nothing.
class CVNEWXercesMemoryManager : public xercesc::MemoryManager {
 public:
  CVNEWXercesMemoryManager() {}
  ~CVNEWXercesMemoryManager() override {}
  void* allocate(XMLSize_t size) override;
  void deallocate(void* block) override;
  xercesc::MemoryManager* getExceptionMemoryManager() override { return this; }
};

// The process's one instance (constructed on first use, never destroyed).
CVNEWXercesMemoryManager& xmlMemoryManager();

// Counted start: initialises Xerces when the count is 0, then counts.
// 0; 1 when Xerces threw while initialising ("Error during Xerces
// initialization" logged at level 3); 8 when the transcoder cannot be made.
// Later starts answer 0 and do not retry a failed initialisation.
CV_STATUS xmlLibraryStart(CVIOLogWriterInf* logWriter);
// Counted stop: terminates Xerces when the last start is stopped. 0, or 1
// when Xerces threw while terminating ("Error during Xerces
// uninitialization").
CV_STATUS xmlLibraryStop(CVIOLogWriterInf* logWriter);
// True while at least one start is outstanding and the initialisation
// succeeded.
bool xmlLibraryIsUp();
// The number of outstanding starts (for diagnostics and tests).
uint32_t xmlLibraryStartCount();
// How often Xerces has been initialised by us in this process.
uint32_t xmlLibraryInitialisations();

// The UTF-8 transcoder made at initialisation (block size 64), or null when
// the library is not up.
xercesc::XMLTranscoder* xmlUtf8Transcoder();

// UTF-8 to the library's wide text (UTF-16): a new block the caller frees
// with free. Null when the library is not up, for null or empty text, and
// for text that is not UTF-8. Throws CVUtilException(8) when out of memory.
XMLCh* xmlUtf8ToWide(const char* text);
// Wide text to UTF-8: a new block freed with free. Null when the library is
// not up, for null text, and for text that does not convert (an unpaired
// surrogate). Throws CVUtilException(8) when out of memory.
char* xmlWideToUtf8(const XMLCh* text);

// The same as strings: "" for null, empty or unconvertible text.
std::u16string xmlWideString(const char* utf8);
std::string xmlUtf8String(const XMLCh* text);

// Holds one start for its lifetime. Objects that keep Xerces data (parsers,
// documents) hold one, so the library cannot be terminated under them.
class CVXMLLibraryUse {
 public:
  explicit CVXMLLibraryUse(CVIOLogWriterInf* logWriter = nullptr)
      : m_logWriter(logWriter), m_status(xmlLibraryStart(logWriter)) {}
  ~CVXMLLibraryUse() { xmlLibraryStop(m_logWriter); }
  CVXMLLibraryUse(const CVXMLLibraryUse&) = delete;
  CVXMLLibraryUse& operator=(const CVXMLLibraryUse&) = delete;
  // The status of the start; the library may still be down after a start
  // that answered 0 (an earlier failure), so users test isUp.
  CV_STATUS status() const { return m_status; }
  bool isUp() const { return xmlLibraryIsUp(); }

  // For objects that start the library in their initialisation: use gets a
  // start unless it holds one. The start's failure (use then stays empty),
  // or 8 when out of memory.
  static CV_STATUS hold(std::unique_ptr<CVXMLLibraryUse>& use, CVIOLogWriterInf* logWriter) {
    if (use != nullptr) return CV_OK;
    use.reset(new (std::nothrow) CVXMLLibraryUse(logWriter));
    if (use == nullptr) return CV_OUT_OF_MEMORY;
    const CV_STATUS s = use->status();
    if (s != CV_OK) use.reset();
    return s;
  }

 private:
  CVIOLogWriterInf* m_logWriter;
  CV_STATUS m_status;
};

}  // namespace Corvane
