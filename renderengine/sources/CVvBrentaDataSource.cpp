/*
 * Serves one remote image over HTTP. Init turns the given URL into a base request; the requests
 * that follow copy this base, add their own parameters and download the answer. Information
 * answers are XML read through expat: they fill a cache of raster properties by page, and also the
 * page count, file type, size and spatial data that the getters hand out. Content requests meet in
 * getContentToFile, which leaves a temporary file on disk and answers its path. Nothing can be
 * sent until Init has taken a connection. Shared members are read and replaced under m_lock, which
 * is not held during a transfer.
 */
#include "renderengine/sources/CVvBrentaDataSource.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/com/CVvGeoSpatialRefInst.h"
#include "foundation/com/CVvNavigator.h"
#include "foundation/io/CVTextHelpers.h"
#include "foundation/support/CVLogger.h"
#include "foundation/support/CVUrlRedact.h"
#include "renderengine/com/CVvMemoryObject.h"
#include "renderengine/lookup/RengUtils.h"
#include "renderengine/sources/CVvDownloadFile.h"

namespace Corvane {

namespace {

const char kSource[] = "cvv_brentaDataSource";
const char kDefaultFormat[] = "jpeg";
// Pieces of an info answer handed to the parser at a time.
constexpr size_t kParsePiece = 2048;

// Macros, so that __LINE__ names the line that reports the problem and not a line of a shared
// helper.
#define BRENTA_NULL_POINTER(logger, what) (logger).log(CV_LOG_CRITICAL, CV_LOG_NULL_POINTER_FORMAT, (what), kSource, __LINE__)
#define BRENTA_RESULT(logger, hr, call) (logger).logResult((hr), CV_LOG_CALL_FORMAT, (call), kSource, __LINE__)

// A decimal number of an attribute, as the C library reads it (0 when the
// text holds none), kept inside the field's range.
long long attributeNumber(const char* text, long long low, long long high) {
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  if (end == text) v = 0;
  // strtoll saturates on overflow, so overlong numbers also end at a limit. For width (0 to
  // 4294967295) "5000000000" gives 4294967295 and "-3" gives 0. Text without digits starts as 0
  // and is then raised to the low bound, so numpages="x" counts as 1.
  return v < low ? low : (v > high ? high : v);
}

// "x0,y0,x1,y1" in the C locale; false unless all four are there.
bool parseRegion(const char* text, double v[4]) {
  // Spaces are skipped after a number, before the comma is checked. "0,0,10" fails at the missing
  // third comma; by then v already holds the numbers read so far, so callers must not use v after
  // false.
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    char* end = nullptr;
    v[i] = parseDoubleC(p, &end);
    if (end == p) return false;
    p = end;
    while (*p == ' ') ++p;
    if (i < 3) {
      if (*p != ',') return false;
      ++p;
    }
  }
  return true;
}

// Names are compared with a lower-cased attribute, so they must be written in lower case here. A
// sample count of 0, as for multispectral, means that the name alone does not settle it and
// samplesperpixel has to.
struct ColorSpaceName {
  const char* name;
  CVvColorSpace space;
  int32_t samples;
};
const ColorSpaceName kColorSpaces[] = {
    {"rgb", CVvColorSpace::RGB, 3},        {"cmyk", CVvColorSpace::CMYK, 4},
    {"gs", CVvColorSpace::Grayscale, 1},   {"grayscale", CVvColorSpace::Grayscale, 1},
    {"rgbk", CVvColorSpace::RGBK, 4},      {"yiq", CVvColorSpace::YIQ, 3},
    {"yiqk", CVvColorSpace::YIQK, 4},      {"multispectral", CVvColorSpace::Multispectral, 0},
};

// Expat calls this at each opening tag, with the attributes as name and value pointers in turn,
// ended by a null name. The region and the reference system are just noted in the loop and settled
// after it, because width and height may come later in the same tag.
void XMLCALL startElement(void* data, const XML_Char* name, const XML_Char** attributes) {
  if (std::strcmp(name, "Image") != 0 && std::strcmp(name, "Document") != 0) return;
  auto& answer = *static_cast<CVvBrentaDataSource::InfoAnswer*>(data);
  CVvRasterProps& p = answer.props;
  bool region = false;
  double r[4] = {0, 0, 0, 0};
  const char* srs = nullptr;
  for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
    const char* key = a[0];
    const char* value = a[1];
    if (std::strcmp(key, "width") == 0) {
      p.width = (uint32_t)attributeNumber(value, 0, UINT32_MAX);
    } else if (std::strcmp(key, "height") == 0) {
      p.height = (uint32_t)attributeNumber(value, 0, UINT32_MAX);
    } else if (std::strcmp(key, "numlevels") == 0) {
      long long n = attributeNumber(value, INT32_MIN, INT32_MAX);
      if (n < 1) n = 1;
      // Each level halves the image, so n levels reach down to 2^-(n-1): 6 levels give 0.03125 and
      // 1 level gives 1.0. At the exponent limit of 1100 the result has already underflowed to 0.
      p.minMag = std::ldexp(1.0, -(int)(n - 1 > 1100 ? 1100 : n - 1));
      p.maxMag = 16.0;  // servers magnify up to 2^4, always
    } else if (std::strcmp(key, "type") == 0) {
      answer.hasType = true;
      answer.type = value;
    } else if (std::strcmp(key, "colorspace") == 0) {
      const std::string lower = toLowerString(value);
      // Set before the search, so a name that is not in the table ends as Unknown with 0 samples.
      p.colorSpace = engineColorSpaceCode(CVvColorSpace::Unknown);
      p.samples = 0;
      for (const ColorSpaceName& c : kColorSpaces)
        if (lower == c.name) {
          p.colorSpace = engineColorSpaceCode(c.space);
          p.samples = c.samples;
          break;
        }
    } else if (std::strcmp(key, "samplesperpixel") == 0) {
      p.samples = (int32_t)attributeNumber(value, INT32_MIN, INT32_MAX);
    } else if (std::strcmp(key, "bitspersample") == 0) {
      p.bitsPerSample = (int32_t)attributeNumber(value, INT32_MIN, INT32_MAX);
    } else if (std::strcmp(key, "numpages") == 0) {
      answer.hasPages = true;
      // Page 0 was answered, so there is at least one.
      answer.pages = (int32_t)attributeNumber(value, 1, INT32_MAX);
    } else if (std::strcmp(key, "size") == 0) {
      answer.hasSize = true;
      answer.size = (uint32_t)attributeNumber(value, 0, UINT32_MAX);
    } else if (std::strcmp(key, "georgn") == 0) {
      region = parseRegion(value, r);  // anything but four numbers is ignored
    } else if (std::strcmp(key, "srs") == 0) {
      srs = value;
    }
  }
  // A domain needs an extent in both directions and a known pixel size, which also keeps the
  // divisions from dividing by zero. The region "100,50,300,150" on a 400 by 200 image gives 100,
  // 50, 0.5, 0.5: the first corner, then the step per pixel. A region that runs downwards gets a
  // negative step.
  if (region && r[2] - r[0] != 0.0 && r[3] - r[1] != 0.0 && p.width != 0 && p.height != 0) {
    answer.hasDomain = true;
    answer.domain = {r[0], r[1], (r[2] - r[0]) / p.width, (r[3] - r[1]) / p.height};
    // Only an element that places the image names its reference system.
    if (srs != nullptr) {
      answer.hasSrs = true;
      answer.srs = srs;
    }
  }
  // Also the sign that an Image or Document element was seen: InfoParser zeroes the properties
  // first, and GetInfo refuses an answer whose size is still 0.
  p.size = sizeof(CVvRasterProps);
  p.caps = 0x23;  // sub-scenes, octave magnifications, scenes beyond the image
}

void XMLCALL endElement(void*, const XML_Char*) {}

// The normalised centre as "%f,%f" gives it in the C locale.
std::string formatCentre(double x, double y) {
  char text[128];
  char* p = text;
  char* end = text + sizeof text;
  for (double v : {x, y}) {
    if (p != text) *p++ = ',';
    // to_chars ignores the locale, so the decimal sign stays a point: 0.5 and 0.25 give
    // "0.500000,0.250000". One byte is held back for the comma before the second number. On
    // failure the buffer's bytes are unspecified, so p stays where the number would have begun.
    auto r = std::to_chars(p, end - 1, v, std::chars_format::fixed, 6);
    p = r.ec == std::errc() ? r.ptr : p;
  }
  return std::string(text, p);
}

std::string decimal(int32_t v) { return std::to_string(v); }

// floor(v + 0.5) as a request number.
int32_t roundedPixels(double v) {
  const double r = std::floor(v + 0.5);
  // Written as a negated comparison so that NaN ends here too. Casting NaN or a value outside the
  // range of int32_t would be undefined. In range, 2.5 gives 3 and -2.5 gives -2.
  if (!(r > INT32_MIN)) return INT32_MIN;
  return r < INT32_MAX ? (int32_t)r : INT32_MAX;
}

}  // namespace

// Both text pointers are set from the start, because the getters dereference them without a null
// check, even before Init.
CVvBrentaDataSource::CVvBrentaDataSource() {
  m_fileType = keep("");
  m_transportFormat = keep(kDefaultFormat);
}

CVvBrentaDataSource::~CVvBrentaDataSource() {}

HRESULT CVvBrentaDataSource::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  // Each cast selects the base subobject whose virtual table the caller will use, so the interface
  // named in the cast must fit the identifier tested. The two identifiers here share one pointer.
  if (IsEqualIID(iid, IID_ICVStreamingDataSource) || IsEqualIID(iid, IID_ICVDataSourceBase))
    return answer(static_cast<ICVStreamingDataSource*>(this), out);
  if (IsEqualIID(iid, IID_ICVGeoSpatialInfo)) return answer(static_cast<ICVGeoSpatialInfo*>(this), out);
  if (IsEqualIID(iid, IID_ICVContentType)) return answer(static_cast<ICVContentType*>(this), out);
  if (IsEqualIID(iid, IID_ICVTransportFormat)) return answer(static_cast<ICVTransportFormat*>(this), out);
  if (IsEqualIID(iid, IID_ICVDataSourceInfo)) return answer(static_cast<ICVDataSourceInfo*>(this), out);
  if (IsEqualIID(iid, IID_ICVLoggable2)) return answer(static_cast<ICVLoggable2*>(this), out);
  return E_NOINTERFACE;
}

// Equal texts share one entry, and nothing here removes an entry. GetExtension and
// GetTransportFormat rely on this: their pointers outlive the lock and a later change of the
// current text. The container must therefore not move its elements. Call it with m_lock held,
// except in the constructor.
const std::string* CVvBrentaDataSource::keep(const std::string& text) { return &*m_texts.insert(text).first; }

CVComRef<ICVLogWriter> CVvBrentaDataSource::logWriter() const {
  std::lock_guard<std::mutex> g(m_lock);
  ICVLogWriter* w = m_logWriter.get();
  // Counted while the lock is held, so SetLogWriter on another thread cannot release the writer
  // between reading and using it. The returned holder takes over this reference.
  if (w != nullptr) w->AddRef();
  return CVComRef<ICVLogWriter>(w);
}

// Answers a copy, so callers can add parameters outside the lock without changing the shared base.
CVUrl CVvBrentaDataSource::baseRequest() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_base;
}

// Works in stages: build the base request, store it and drop the old URL's state, take a
// connection, then fetch page 0. A failure in a later stage does not restore the previous URL. The
// extension object is made last, and just for callers that ask for it.
HRESULT CVvBrentaDataSource::Init(const char* url, ICVMemoryObject** extension) {
  if (extension != nullptr) *extension = nullptr;
  const CVComRef<ICVLogWriter> writer = logWriter();
  const CVLogger logger(writer.get());
  if (url == nullptr) {
    BRENTA_NULL_POINTER(logger, "pInitURL");
    return E_INVALIDARG;
  }
  logger.log(CV_LOG_DEBUG, "CVvBrentaDataSource::Init(%s)", redactUrlPassword(url).c_str());
  std::string host;
  try {
    // Parsed before anything is decoded, so an encoded '&' or '=' stays
    // inside its value.
    CVUrl given(url);
    given.normalizeParameterNames(true);
    auto value = [&given](const char* name) { return urlDecode(given.getParameter(name)); };
    CVUrl base(url);
    // The base starts without parameters and gets back cat, img and bg alone; other parameters of
    // the given URL are not sent. Values are decoded and encoded again, so "a%26b" is handled as
    // "a&b" and leaves as one value.
    base.clearParameters();
    base.addParameter("cat", urlEncodeBytes(value("cat")));
    // item wins over img when both are given; either way the base carries the image as img.
    std::string image = value("item");
    if (image.empty()) image = value("img");
    std::string fileType;
    if (!image.empty()) {
      base.addParameter("img", urlEncodeBytes(image));
      // The text after the last dot serves as file type until an information answer brings a type
      // attribute: "a.b.tif" gives "tif", a name without a dot gives an empty type.
      const size_t dot = image.rfind('.');
      fileType = dot == std::string::npos ? std::string() : image.substr(dot + 1);
    }
    const std::string bg = value("bg");
    if (!bg.empty()) base.addParameter("bg", urlEncodeBytes(bg));
    // Saved here and set again after the scheme change, so the base keeps the URL's own separator
    // whatever setScheme does to it.
    const std::string separator = base.getSeparator();
    if (base.getScheme() == "cvcs") base.setScheme("http");
    else if (base.getScheme() == "cvcss") base.setScheme("https");
    base.setSeparator(separator.c_str());
    host = base.getHost();

    std::lock_guard<std::mutex> g(m_lock);
    m_urlText = urlDecode(url);
    m_base = base;
    m_fileType = keep(fileType);
    // A new URL: nothing known of the earlier one holds.
    m_pages.clear();
    // Page 0 must pass the range check of GetInfo below, whose answer then brings the real count.
    // With 0 here the first request would be refused.
    m_numPages = 1;
    m_hasDomain = false;
    m_reference.reset();
    m_size = 0;
    // The new lease is taken before the assignment gives back the old one. For the same host on
    // the same thread the entry's count goes from 1 to 2 and back to 1, so the connection and its
    // open sessions survive a second Init.
    m_connection = CVvNetConnectionLease(host.c_str());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const CVUtilException&) {
    // A lease reports lack of memory with this exception, so it gets the same answer as bad_alloc.
    return E_OUTOFMEMORY;
  }
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_connection.get() == nullptr) {
      logger.log(CV_LOG_ERROR, "CVvBrentaDataSource::Init() failed to establish connection to host %s",
                 host.c_str());
      return E_FAIL;
    }
  }
  CVvRasterProps tInfo;
  // Asked for its side effects as much as for tInfo: it proves that the server answers, and it
  // fills the page 0 cache entry that DownloadScene and the spatial getters use later.
  HRESULT hr = GetInfo(&tInfo, 0);
  BRENTA_RESULT(logger, hr, "GetInfo( &tInfo )");
  if (FAILED(hr)) return hr;
  if (extension == nullptr) return hr;
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Replaces the type that GetInfo has just stored, so GetExtension and GetMimeType go by "ptl"
    // from here on. Callers that pass no extension keep the image's own type.
    m_fileType = keep("ptl");
  }
  CVComRef<ICVMemoryObject> object;
  hr = CVComAdaptor::CreateInstance(CLSID_CVMemoryObject, nullptr, IID_ICVMemoryObject, object.outVoid());
  BRENTA_RESULT(logger, hr,
                "CVComAdaptor::CreateInstance( CLSID_CVMemoryObject, NULL, IID_ICVMemoryObject, (void**)ppIResultExt )");
  if (FAILED(hr)) return hr;
  if (!object) return E_FAIL;
  static const char kPtl[] = "ptl";
  // sizeof counts the terminating zero, so 4 bytes are stored and can be read as a C string. The
  // object is handed out after this succeeds; until then extension stays null and the holder
  // releases the object on failure.
  hr = object->SetData(kPtl, sizeof kPtl);
  BRENTA_RESULT(logger, hr, "(*ppIResultExt)->SetData( (cv_uint8*) m_fileType.c_str(), m_fileType.length() + 1 )");
  if (FAILED(hr)) return hr;
  *extension = object.detach();
  return hr;
}

HRESULT CVvBrentaDataSource::GetURL(ICVMemoryObject** url) {
  if (url == nullptr) return E_INVALIDARG;
  *url = nullptr;
  std::string text;
  try {
    text = baseRequest().toString();
  } catch (const std::bad_alloc&) {
    return E_FAIL;
  }
  // The text is the base request as Init rebuilt it, not the URL as given, which GetName answers.
  // Every failure, lack of memory included, becomes E_FAIL.
  HRESULT hr = CVvMemoryObject::createTextByClassId(text.c_str(), url);
  return SUCCEEDED(hr) ? S_OK : E_FAIL;
}

namespace {

// One info answer through expat, piece by piece.
class InfoParser {
 public:
  explicit InfoParser(CVvBrentaDataSource::InfoAnswer& answer) : m_parser(XML_ParserCreate(nullptr)) {
    // A throwing constructor gets no destructor call, and at this point there is nothing to free.
    if (m_parser == nullptr) throw CVUtilException(CV_OUT_OF_MEMORY);
    // Clears the size field that serves as the sign of a found element. The bytewise fill requires
    // CVvRasterProps to stay a plain structure.
    std::memset(&answer.props, 0, sizeof answer.props);
    // Expat keeps this address and passes it to startElement, so the answer must outlive the
    // parser.
    XML_SetUserData(m_parser, &answer);
    XML_SetElementHandler(m_parser, &startElement, &endElement);
  }
  ~InfoParser() { XML_ParserFree(m_parser); }
  // A copy would free the same expat parser twice.
  InfoParser(const InfoParser&) = delete;
  InfoParser& operator=(const InfoParser&) = delete;
  // False once the text is not well-formed: what the handlers saw before
  // counts, the rest is dropped.
  bool feed(const char* bytes, size_t length, bool last) {
    // The cast cannot overflow, as both callers pass at most kParsePiece bytes. The last flag
    // tells expat that the text ends here, so an element still open becomes an error.
    return XML_Parse(m_parser, bytes, (int)length, last ? 1 : 0) != XML_STATUS_ERROR;
  }

 private:
  XML_Parser m_parser;
};

}  // namespace

// True means that the file could be opened and was fed to the parser, not that it was well-formed
// or held an element; GetInfo checks the latter itself.
bool CVvBrentaDataSource::parseInfoFile(const CVFileSpec& file, InfoAnswer& answer) {
  FILE* f = openFile(file, "rb");
  if (f == nullptr) return false;
  try {
    InfoParser parser(answer);
    char piece[kParsePiece];
    for (;;) {
      const size_t n = std::fread(piece, 1, sizeof piece, f);
      // A short read marks the end. A file of exactly 4096 bytes therefore takes three rounds, the
      // third with 0 bytes and last set, which expat accepts.
      const bool last = n < sizeof piece;
      if (!parser.feed(piece, n, last) || last) break;
    }
  } catch (...) {
    std::fclose(f);
    throw;
  }
  std::fclose(f);
  return true;
}

void CVvBrentaDataSource::parseInfoText(const char* bytes, size_t length, InfoAnswer& answer) {
  InfoParser parser(answer);
  for (size_t at = 0;;) {
    // A text of 5000 bytes goes in as 2048, 2048 and 904. An empty text still makes one call with
    // last set, so the parser is always told of the end.
    const size_t n = std::min(kParsePiece, length - at);
    const bool last = at + n == length;
    if (!parser.feed(bytes + at, n, last) || last) break;
    at += n;
  }
}

// Takes the lock twice: first to check the page, try the cache and copy what the request needs,
// then to store the answer. The download and the parsing in between leave other callers free to
// work.
HRESULT CVvBrentaDataSource::GetInfo(CVvRasterProps* props, int32_t page) {
  const CVComRef<ICVLogWriter> writer = logWriter();
  const CVLogger logger(writer.get());
  if (props == nullptr) {
    BRENTA_NULL_POINTER(logger, "pInfo");
    return E_INVALIDARG;
  }
  CVUrl myURL;
  CVvNetConnectionCurl* connection = nullptr;
  try {
    std::lock_guard<std::mutex> g(m_lock);
    // The limit is the count known so far: page 3 passes only after an answer gave numpages of 4
    // or more.
    if (page < 0 || page >= m_numPages) {
      logger.log(CV_LOG_ERROR, "%s (%s)", "invalid page num", "(page>=0 && page<m_numPages)");
      return E_INVALIDARG;
    }
    auto cached = m_pages.find(page);
    if (cached != m_pages.end()) {
      logger.log(CV_LOG_DEBUG, "CVvBrentaDataSource::GetInfo() found raster props from cache");
      *props = cached->second;
      return S_OK;
    }
    myURL = m_base;
    connection = m_connection.get();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (connection == nullptr) {
    BRENTA_NULL_POINTER(logger, "m_pConnect");
    return E_FAIL;
  }
  InfoAnswer answer;
  try {
    // The base names the image and the file name picks the server's operation: browse here, getdoc
    // in GetDocument. Init left no page parameter in the base, so the one added next stands alone.
    myURL.setFileName("browse");
    myURL.addParameter("page", decimal(page));
    CVFileSpec myFile;
    const std::string request = myURL.toString();
    HRESULT hr = downloadToNewFile(*connection, request.c_str(), myFile, logger.writer(), nullptr);
    BRENTA_RESULT(logger, hr, "m_pConnect->handleURL( myURL.toString().c_str(), myFile, m_logWriter )");
    if (FAILED(hr)) return hr;
    bool read = false;
    try {
      read = parseInfoFile(myFile, answer);
    } catch (...) {
      // The temporary file goes whether parsing ends normally or throws, since nobody else learns
      // its path.
      deleteFile(myFile);
      throw;
    }
    deleteFile(myFile);
    if (!read || answer.props.size == 0) return E_FAIL;  // no Image or Document element
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const CVUtilException&) {
    return E_OUTOFMEMORY;
  }
  CVComRef<ICVGeoSpatialReference> reference;
  // Made before anything is stored, so a failure leaves the members as they were, and outside the
  // lock, so the creation does not hold up other threads.
  if (answer.hasSrs && FAILED(CVvGeoSpatialRefInst::create(answer.srs.c_str(), nullptr, reference.out())))
    return E_OUTOFMEMORY;
  try {
    std::lock_guard<std::mutex> g(m_lock);
    // Just the attributes that were present replace a member, so an answer for a later page that
    // lacks numpages or size keeps the earlier value.
    if (answer.hasPages) m_numPages = answer.pages;
    if (answer.hasType) m_fileType = keep(answer.type);
    if (answer.hasSize) m_size = answer.size;
    if (answer.hasDomain) {
      m_hasDomain = true;
      m_domain = answer.domain;
      if (answer.hasSrs) m_reference = std::move(reference);
    }
    // Another thread may have fetched the page meanwhile: the first stays.
    *props = m_pages.emplace(page, answer.props).first->second;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// The common end of the download operations. On success the temporary file stays on disk and
// belongs to whoever receives its path; on failure path, when given, is null.
HRESULT CVvBrentaDataSource::getContentToFile(const CVUrl& request, ICVMemoryObject** path) {
  const CVComRef<ICVLogWriter> writer = logWriter();
  const CVLogger logger(writer.get());
  std::string text;
  try {
    text = request.toString();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  logger.log(CV_LOG_DEBUG, "CVvBrentaDataSource::getContentToFile(%s)", redactUrlPassword(text.c_str()).c_str());
  if (path == nullptr) {
    BRENTA_NULL_POINTER(logger, "ppIResult");
    return E_INVALIDARG;
  }
  *path = nullptr;
  CVvNetConnectionCurl* connection = nullptr;
  {
    std::lock_guard<std::mutex> g(m_lock);
    connection = m_connection.get();
  }
  if (connection == nullptr) {
    BRENTA_NULL_POINTER(logger, "m_pConnect");
    return E_FAIL;
  }
  CVFileSpec file;
  HRESULT hr;
  try {
    // Runs without m_lock, so getters do not wait for the network. Transfers that share the
    // connection queue on its own mutex.
    hr = downloadToNewFile(*connection, text.c_str(), file, logger.writer(), nullptr);
  } catch (const CVUtilException&) {
    hr = E_OUTOFMEMORY;
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) {
    logger.logResult(hr, "getting %s from connection mgr", redactUrlPassword(text.c_str()).c_str());
    return hr;
  }
  const char* name = file.getPath();
  hr = CVvMemoryObject::createTextByClassId(name, path);
  // A path nobody receives would stay on disk for ever.
  if (FAILED(hr)) deleteFile(file);
  return hr;
}

HRESULT CVvBrentaDataSource::DownloadContent(ICVMemoryObject** path) {
  try {
    return getContentToFile(baseRequest(), path);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CVvBrentaDataSource::DownloadScene(double x, double y, double width, double height, int32_t level,
                                           ICVMemoryObject** path) {
  // The navigator needs the image's dimensions to turn normalised values into pixels. After a
  // successful Init this comes from the cache.
  CVvRasterProps props;
  HRESULT hr = GetInfo(&props, 0);
  if (FAILED(hr)) {
    if (path != nullptr) *path = nullptr;
    return hr;
  }
  CVvNavigator navigator;
  navigator.init(props);
  navigator.setRect({x, y, width, height}, CVV_SPACE_NORMALIZED);
  // 2^-level; the navigator keeps it inside the image's range anyway.
  const int exponent = level < -64 ? 64 : (level > 1100 ? -1100 : -level);
  // Level 3 gives 0.125 and level -2 gives 4. The limits on the exponent also avoid negating
  // INT32_MIN, which would overflow.
  navigator.setMag(std::ldexp(1.0, exponent), CVV_SPACE_NORMALIZED, 0.5);
  CVvSceneRecord scene;
  // Read back after both rectangle and magnification are set, so the request carries the
  // navigator's centre and size rather than the raw arguments.
  navigator.getScene(scene, CVV_SPACE_MAG, false);
  double cx = 0, cy = 0;
  navigator.getCenter(cx, cy, CVV_SPACE_NORMALIZED);
  try {
    CVUrl request = baseRequest();
    std::string format;
    {
      std::lock_guard<std::mutex> g(m_lock);
      format = *m_transportFormat;
    }
    request.addParameter("cp", formatCentre(cx, cy));
    request.addParameter("lev", decimal(level));
    request.addParameter("wid", decimal(roundedPixels(scene.width)));
    request.addParameter("hei", decimal(roundedPixels(scene.height)));
    request.addParameter("oif", urlEncodeBytes(format));
    return getContentToFile(request, path);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CVvBrentaDataSource::SendTransaction(const void* bytes, int32_t length, ICVMemoryObject** path) {
  // A null pointer is accepted with length 0 and sends an empty value. A negative length must stop
  // here, because the cast to size_t below would make it huge.
  if (length < 0 || (bytes == nullptr && length != 0)) {
    if (path != nullptr) *path = nullptr;
    return E_INVALIDARG;
  }
  try {
    CVUrl request = baseRequest();
    // Encoded, so that the bytes stay one value whatever they hold.
    request.addParameter("txn", urlEncodeBytes(bytes, (size_t)length));
    // The answer format is fixed here, as in GetDocument; the format set by SetTransportFormat
    // applies to DownloadScene.
    request.addParameter("oif", "pintle");
    return getContentToFile(request, path);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CVvBrentaDataSource::GetDocument(int32_t page, ICVMemoryObject** path) {
  try {
    CVUrl request = baseRequest();
    request.removeParameter("page");
    request.addParameter("page", decimal(page));
    request.addParameter("oif", "pagix");
    request.setFileName("getdoc");
    std::string image;
    for (const char* name : {"img", "item", "doc"}) {
      const char* v = request.getParameter(name);
      if (v != nullptr && *v != '\0') {
        // Copied into image because v comes from the request, whose parameters are removed below.
        image = v;  // already encoded in the base request
        break;
      }
    }
    if (!image.empty()) {
      // Moves the image to the name doc: img=a%20b.tif leaves as doc=a%20b.tif, with no second
      // name for it in the request. It is not encoded again, which would turn %20 into %2520.
      for (const char* name : {"item", "img", "doc"}) request.removeParameter(name);
      request.addParameter("doc", image);
    }
    return getContentToFile(request, path);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CVvBrentaDataSource::GetPageCount(int32_t* count) {
  if (count == nullptr) return E_INVALIDARG;
  // Stays 1 until an information answer carries numpages.
  std::lock_guard<std::mutex> g(m_lock);
  *count = m_numPages;
  return S_OK;
}

HRESULT CVvBrentaDataSource::GetSpatialDomain(CVvSpatialDomain* domain) {
  if (domain == nullptr) return E_INVALIDARG;
  CVvRasterProps props;
  // Called for the domain it stores. It must come before the lock, because GetInfo takes m_lock
  // itself and a std::mutex cannot be locked twice by one thread.
  HRESULT hr = GetInfo(&props, 0);
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> g(m_lock);
  if (!m_hasDomain) return E_FAIL;
  *domain = m_domain;
  return S_OK;
}

HRESULT CVvBrentaDataSource::GetSpatialReference(ICVGeoSpatialReference** reference) {
  if (reference == nullptr) return E_INVALIDARG;
  *reference = nullptr;
  CVvRasterProps props;
  HRESULT hr = GetInfo(&props, 0);
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> g(m_lock);
  // An image can have a domain and still no reference, when its element carried georgn without
  // srs.
  if (!m_reference) return E_FAIL;
  // Counted under the lock for the caller, who has to release it.
  m_reference->AddRef();
  *reference = m_reference.get();
  return S_OK;
}

const char* CVvBrentaDataSource::GetMimeType() { return RengUtils::ExtToMimeType(GetExtension()); }

const char* CVvBrentaDataSource::GetExtension() {
  std::lock_guard<std::mutex> g(m_lock);
  // The pointer stays good after the lock is gone because m_texts keeps the text.
  return m_fileType->c_str();
}

HRESULT CVvBrentaDataSource::SetTransportFormat(const char* format) {
  try {
    std::lock_guard<std::mutex> g(m_lock);
    // Null restores jpeg. The text is not checked here; it goes encoded into the next scene
    // request.
    m_transportFormat = keep(format != nullptr ? format : kDefaultFormat);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

const char* CVvBrentaDataSource::GetTransportFormat() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_transportFormat->c_str();
}

const char* CVvBrentaDataSource::GetName() {
  std::lock_guard<std::mutex> g(m_lock);
  // Points into m_urlText itself, so it holds until the next Init assigns a new text.
  return m_urlText.c_str();
}

HRESULT CVvBrentaDataSource::GetSize(uint32_t* low, uint32_t* high) {
  if (low == nullptr || high == nullptr) return E_INVALIDARG;
  // The size attribute is limited to 32 bits when read, so the high half is 0; the low half is 0
  // when the server named no size.
  std::lock_guard<std::mutex> g(m_lock);
  *low = m_size;
  *high = 0;
  return S_OK;
}

HRESULT CVvBrentaDataSource::GetCreationTime(uint32_t* time) {
  if (time != nullptr) *time = 0;
  return E_NOTIMPL;
}

HRESULT CVvBrentaDataSource::GetModificationTime(uint32_t* time) {
  if (time != nullptr) *time = 0;
  return E_NOTIMPL;
}

HRESULT CVvBrentaDataSource::SetLogWriter(ICVLogWriter* writer) {
  // Counted before the old reference goes, so setting the same writer again cannot destroy it in
  // between.
  if (writer != nullptr) writer->AddRef();
  CVComRef<ICVLogWriter> old;
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Moves the old reference into the local holder without changing its count.
    old.reset(m_logWriter.detach());
    m_logWriter.reset(writer);
  }
  return S_OK;  // the old writer is released outside the lock
}

ICVLogWriter* CVvBrentaDataSource::GetLogWriter() {
  std::lock_guard<std::mutex> g(m_lock);
  // Lent without a new reference, unlike logWriter: the caller must not release it, and it lasts
  // as long as the writer stays set or is held elsewhere.
  return m_logWriter.get();
}

}  // namespace Corvane
