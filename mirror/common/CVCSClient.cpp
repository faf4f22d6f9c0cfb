/*
 * Asks a catalog server for listings and image properties over HTTP and turns the XML answers into
 * records. A query composes its URL, transfer downloads it over the leased connection into a
 * memory stream, and after a check of the HTTP status the stream is rewound and fed to Expat,
 * whose callbacks fill the caller's list or record. init must have succeeded before a download can
 * work. Parse failures are shown to the user in a message box, which holds up the calling thread
 * until it is closed.
 */
#include "mirror/common/CVCSClient.h"

#include <expat.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "foundation/com/CVvCodes.h"
#include "foundation/support/CVLogger.h"
#include "foundation/support/CVNumberText.h"
#include "platform/win32/winuser.h"
#include "renderengine/url/CVUrl.h"

namespace Corvane {

// getList passes these texts on to the parser, which compares them with a ContentList's "type"
// attribute exactly, case included.
const char* const CVCS_TYPE_CATALOG = "catalog";
const char* const CVCS_TYPE_FOLDER = "folder";
const char* const CVCS_TYPE_IMAGE = "image";
const char* const CVCS_TYPE_DOCUMENT = "document";

namespace {

constexpr uint32_t kChunkBytes = 1024;
constexpr uint32_t kAnswerInitialBytes = 4096;
constexpr float kAnswerGrowth = 2.0f;
// No answer of the browse interface comes near this; a server that sends
// more fails the transfer (libcurl's write error) instead of filling memory.
constexpr size_t kMaxAnswerBytes = 64u << 20;
// libcurl's CURLE_HTTP_RETURNED_ERROR: the answer came with an error status.
constexpr CV_STATUS kHttpErrorStatus = 0x80650016u;

const char* attributeOf(const XML_Char** atts, const char* name) {
  for (const XML_Char** a = atts; a[0] != nullptr; a += 2)
    if (std::strcmp(a[0], name) == 0) return a[1];
  return nullptr;
}

// The leading decimal integer, held within the range of an int32_t.
int32_t leadingInt32(const char* text) {
  // Clamped in 64 bits before the cast, so 3000000000 becomes 2147483647 instead of wrapping to a
  // negative number.
  int64_t v = leadingInteger(text);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return (int32_t)v;
}

// Sizes read from the server; a negative one is no size.
uint32_t leadingSize(const char* text) {
  int32_t v = leadingInt32(text);
  return v < 0 ? 0u : (uint32_t)v;
}

// Control bytes: no request line may carry them raw.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// What a whole request URL cannot carry as it is; the query's '&', '=' and
// '?' are not among them.
bool requestMustEscape(unsigned char c) {
  // '%' is in the set, so a text that is already encoded would be encoded twice: "%20" becomes
  // "%2520".
  return c >= 0x80 || isControl(c) || std::strchr(" \"#%+<>[\\]^`{|}~", c) != nullptr;
}

// urlEncode leaves control bytes as they are, and makes none.
std::string encodedValue(const char* value) { return percentEncode(urlEncode(value).c_str(), isControl); }

// One answer in memory, refusing to grow beyond kMaxAnswerBytes.
class AnswerStream : public CVIODynamicMemStream {
 public:
  // 0, or the stream's status when it cannot be made.
  CV_STATUS start() {
    CV_STATUS status = initialize(kAnswerInitialBytes, kAnswerGrowth);
    return status == CV_OK ? open() : status;
  }
  uint32_t write(const uint8_t* src, uint32_t count) override {
    // The sum is taken in 64 bits so that it cannot wrap around before the comparison. Returning 0
    // for a non-empty piece tells the writer that nothing was taken, which stops the download.
    if ((uint64_t)tell() + count > kMaxAnswerBytes) return 0;
    return CVIODynamicMemStream::write(src, count);
  }
};

// Feeds the stream to the parser in pieces; false when the parser fails.
bool feedParser(XML_Parser parser, CVIOStreamInf& stream) {
  uint8_t chunk[kChunkBytes];
  for (;;) {
    uint32_t n = stream.read(chunk, kChunkBytes);
    // A short read counts as the end of the stream. An answer of exactly 2048 bytes takes three
    // rounds: two full pieces, then an empty one that only tells Expat that the document is
    // complete.
    bool last = n < kChunkBytes;
    if (XML_Parse(parser, reinterpret_cast<const char*>(chunk), (int)n, last ? 1 : 0) == XML_STATUS_ERROR)
      return false;
    if (last) return true;
  }
}

// Frees the Expat parser on every way out of the parse functions. Creation can fail, so callers
// test get() for null before using it.
class Parser {
 public:
  Parser() : m_parser(XML_ParserCreate(nullptr)) {}
  ~Parser() {
    if (m_parser != nullptr) XML_ParserFree(m_parser);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  XML_Parser get() const { return m_parser; }

 private:
  XML_Parser m_parser;
};

// -------------------------------------------------------------- list answers

struct ListContext {
  enum State { LOOKING, INSIDE, DONE };
  const char* type;
  State state = LOOKING;
  CVCSItemList* items;
};

void XMLCALL listStart(void* data, const XML_Char* name, const XML_Char** atts) {
  ListContext& ctx = *static_cast<ListContext*>(data);
  if (ctx.state == ListContext::LOOKING) {
    if (std::strcmp(name, "ContentList") != 0) return;
    const char* type = attributeOf(atts, "type");
    // A list of another type leaves the state at LOOKING, so its Items are passed over and a later
    // list can still match.
    if (type != nullptr && std::strcmp(type, ctx.type) == 0) ctx.state = ListContext::INSIDE;
  } else if (ctx.state == ListContext::INSIDE && std::strcmp(name, "Item") == 0) {
    CVCSItem item;
    const char* itemName = attributeOf(atts, "name");
    if (itemName != nullptr) item.name = itemName;
    for (const XML_Char** a = atts; a[0] != nullptr; a += 2) item.attributes[a[0]] = a[1];
    ctx.items->push_back(std::move(item));
  }
}

void XMLCALL listEnd(void* data, const XML_Char* name) {
  ListContext& ctx = *static_cast<ListContext*>(data);
  if (ctx.state == ListContext::INSIDE && std::strcmp(name, "ContentList") == 0) ctx.state = ListContext::DONE;
}

// ------------------------------------------------------------- image answers

void readColorSpace(const char* value, CVvRasterProps& props) {
  if (std::strcmp(value, "RGB") == 0 || std::strcmp(value, "rgb") == 0) {
    props.samples = 3;
    props.colorSpace = engineColorSpaceCode(CVvColorSpace::RGB);
  } else if (std::strcmp(value, "CMYK") == 0 || std::strcmp(value, "cmyk") == 0) {
    props.samples = 4;
    props.colorSpace = engineColorSpaceCode(CVvColorSpace::CMYK);
  } else {
    props.samples = 1;
    props.colorSpace = engineColorSpaceCode(CVvColorSpace::Grayscale);
  }
}

// "x0,y0,x1,y1": four numbers, each but the last followed at once by a comma.
bool readRegion(const char* text, double v[4]) {
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    const char* end = nullptr;
    if (!parseLeadingDouble(p, v[i], &end) || !std::isfinite(v[i])) return false;
    p = end;
    if (i < 3) {
      if (*p != ',') return false;
      ++p;
    }
  }
  return true;
}

// Runs for each Image element at any depth. A numeric attribute that is absent leaves its field
// alone, so with several Image elements the values of an earlier one can remain.
void XMLCALL imageStart(void* data, const XML_Char* name, const XML_Char** atts) {
  if (std::strcmp(name, "Image") != 0) return;
  CVCSImageInfo& info = *static_cast<CVCSImageInfo*>(data);
  CVvRasterProps& props = info.props;
  props.size = sizeof(CVvRasterProps);
  props.caps = 3;
  if (const char* v = attributeOf(atts, "width")) props.width = leadingSize(v);
  if (const char* v = attributeOf(atts, "height")) props.height = leadingSize(v);
  if (const char* v = attributeOf(atts, "bitspersample")) props.bitsPerSample = leadingInt32(v);
  if (const char* v = attributeOf(atts, "colorspace")) readColorSpace(v, props);
  if (const char* v = attributeOf(atts, "numlevels")) {
    int32_t n = leadingInt32(v);
    if (n >= 2) {
      props.maxMag = 16.0;
      // Each level halves the scale: 5 levels give a smallest magnification of 2^-4 = 0.0625.
      props.minMag = std::ldexp(1.0, -(n - 1));
    } else {
      props.minMag = 1.0;
    }
  }
  const char* type = attributeOf(atts, "type");
  info.type = type != nullptr ? type : "unknown";
  if (const char* v = attributeOf(atts, "size")) info.size = leadingInt32(v);
  if (const char* v = attributeOf(atts, "georgn")) {
    double r[4];
    if (readRegion(v, r)) {
      // Needs the width and height read above. With a width of 100 and a height of 50, the region
      // "0,50,10,0" gives xres 10 / 100 = 0.1 and yres -50 / 50 = -1. A zero dimension gives 0
      // instead of a division by zero.
      double xres = props.width > 0 ? (r[2] - r[0]) / props.width : 0.0;
      double yres = props.height > 0 ? (r[3] - r[1]) / props.height : 0.0;
      // Finite corners can still overflow when subtracted, for example 1e308 - (-1e308). The four
      // fields are set together or not at all.
      if (std::isfinite(xres) && std::isfinite(yres)) {
        info.x = r[0];
        info.y = r[1];
        info.xres = xres;
        info.yres = yres;
      }
    }
  }
  if (const char* v = attributeOf(atts, "srs")) {
    // The code is what follows the last colon, so "EPSG:4326" and "urn:ogc:def:crs:EPSG::4326"
    // both give 4326; a text without a colon is read from its start. A result of 0 leaves epsg as
    // it was.
    const char* colon = std::strrchr(v, ':');
    int32_t code = leadingInt32(colon != nullptr ? colon + 1 : v);
    if (code != 0) info.epsg = code;
  }
}

}  // namespace

void CVCSImageInfo::clear() {
  // Clearing by bytes requires CVvRasterProps to stay a plain structure without members that own
  // memory.
  std::memset(&props, 0, sizeof props);
  x = y = xres = yres = 0.0;
  type.clear();
  size = 0;
  epsg = 0;
}

// Appends to items without clearing them; getList does that beforehand. ctx lives on this stack
// frame, which is enough because the callbacks run only inside feedParser.
CV_STATUS parseContentList(CVIOStreamInf& stream, const char* type, CVCSItemList& items) {
  Parser parser;
  if (parser.get() == nullptr) return CV_FAILURE;
  ListContext ctx;
  ctx.type = type != nullptr ? type : "";
  ctx.items = &items;
  XML_SetUserData(parser.get(), &ctx);
  XML_SetElementHandler(parser.get(), listStart, listEnd);
  if (feedParser(parser.get(), stream)) return CV_OK;
  // The message is built while the parser still exists, since both the error code and the line
  // number are read from it.
  std::string text = std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) + " line#" +
                     std::to_string((unsigned long)XML_GetCurrentLineNumber(parser.get()));
  MessageBoxA(nullptr, text.c_str(), "Parse Error", MB_ICONWARNING | MB_OK);
  return CV_FAILURE;
}

// A well-formed answer without an Image element also succeeds and leaves info untouched.
CV_STATUS parseImageInfo(CVIOStreamInf& stream, CVCSImageInfo& info) {
  Parser parser;
  if (parser.get() == nullptr) return CV_FAILURE;
  XML_SetUserData(parser.get(), &info);
  XML_SetStartElementHandler(parser.get(), imageStart);
  return feedParser(parser.get(), stream) ? CV_OK : CV_FAILURE;
}

std::string encodeRequestUrl(const char* url) { return percentEncode(url, requestMustEscape); }

namespace {

std::string plainValue(const char* value) { return value; }

// The request of the values, each passed through value().
std::string composeBrowseUrl(const std::string& prefix, const char* catalog, const char* folder, const char* item,
                             int32_t page, const char* props, std::string (*value)(const char*)) {
  std::string url = prefix;
  if (catalog != nullptr) {
    url += "&cat=" + value(catalog);
    if (item != nullptr) {
      url += "&item=" + value(item);
      if (page >= 0) url += "&page=" + std::to_string(page);
    } else if (folder != nullptr) {
      url += "&folder=" + value(folder);
    }
  }
  if (props != nullptr) url += "&props=" + value(props);
  return url;
}

std::string browsePrefix(const std::string& host) { return "http://" + host + "/corvane/vexil/browse?style=none"; }

}  // namespace

std::string browseRequestUrl(const std::string& host, const char* catalog, const char* folder, const char* item,
                             int32_t page, const char* props) {
  // The prefix and the values are encoded separately. Encoding the finished URL instead would
  // escape the '%' signs of the values again and would leave a '&' inside a name to act as a
  // separator.
  return composeBrowseUrl(encodeRequestUrl(browsePrefix(host).c_str()), catalog, folder, item, page, props,
                          encodedValue);
}

// ---------------------------------------------------------------- the client

CVCSClient::CVCSClient() { initNetConnections(); }

CVCSClient::~CVCSClient() {
  // Released by hand because members are destroyed only after this body, which would be after the
  // network library has been stopped.
  m_connection.release();
  termNetConnections();
}

int32_t CVCSClient::init(const char* host, CVIOLogWriterInf* log) {
  m_log = log;
  CVLogger logger(log);
  logger.debug("checking for illegal reinitialization CVCSClient...");
  // Tested after m_log is set, so a repeated call still changes the log writer but keeps the host
  // and the connection.
  if (!m_host.empty() || m_connection) return 1;
  if (host == nullptr || *host == '\0') return 1;
  logger.debug("asking connection mgr to create connection...");
  try {
    m_connection = CVvNetConnectionLease(host);
  } catch (...) {
    return 1;
  }
  if (!m_connection || m_connection.get() == nullptr || !m_connection->hasHandle()) {
    // A lease without a usable handle is given back, so the client counts as uninitialised and
    // init can be tried again.
    m_connection.release();
    return 1;
  }
  // Stored last: a host that is not empty marks the client as initialised, so a failed attempt
  // must not leave one behind.
  m_host = host;
  return 0;
}

// Expects encodedUrl ready to send and does not encode it again; url serves the log only. Both are
// passed as arguments of a "%s" format, so '%' signs in them are not read as conversions.
CV_STATUS CVCSClient::transfer(const std::string& url, const std::string& encodedUrl, CVIOStreamInf* sink) {
  if (!m_connection) return CV_FAILURE;
  CVLogger logger(m_log);
  logger.debug("CVCSClient preparing to download %s...", url.c_str());
  logger.debug("CVCSClient - encoded url is %s", encodedUrl.c_str());
  return (CV_STATUS)m_connection->downloadToStream(encodedUrl.c_str(), sink);
}

CV_STATUS CVCSClient::download(const char* url, CVIOStreamInf* sink) {
  std::string text = url != nullptr ? url : "";
  return transfer(text, encodeRequestUrl(text.c_str()), sink);
}

CV_STATUS CVCSClient::browse(const char* catalog, const char* folder, const char* item, int32_t page,
                             const char* props, CVIOStreamInf* sink) {
  // The plain text for the log, the encoded one for the wire.
  std::string url = composeBrowseUrl(browsePrefix(m_host), catalog, folder, item, page, props, plainValue);
  return transfer(url, browseRequestUrl(m_host, catalog, folder, item, page, props), sink);
}

// A null catalog selects the listing of catalogs. The list is emptied first, so a failed transfer
// leaves it empty, while a parse error keeps the Items read before it.
CV_STATUS CVCSClient::getList(const char* catalog, const char* folder, const char* type, CVCSItemList& list) {
  list.clear();
  AnswerStream answer;
  CV_STATUS status = answer.start();
  if (status != CV_OK) return status;
  status = catalog == nullptr ? browseCatalogs(nullptr, &answer) : browseFolder(catalog, folder, nullptr, &answer);
  if (status != CV_OK) return status;
  long http = lastHttpStatus();
  // A transfer can succeed and still deliver an error page, which must not reach the parser as if
  // it were a listing.
  if (http < 200 || http > 299) {
    CVLogger(m_log).error("the server answered the listing of %s with HTTP status %ld",
                          catalog == nullptr ? "catalogs" : catalog, http);
    return kHttpErrorStatus;
  }
  // Writing left the position behind the last byte; without the rewind the parser would read
  // nothing.
  answer.seek(0, CVIO_SEEK_SET);
  return parseContentList(answer, type, list);
}

CV_STATUS CVCSClient::getCatalogs(CVCSItemList& list) { return getList(nullptr, nullptr, CVCS_TYPE_CATALOG, list); }

CV_STATUS CVCSClient::getSubfolders(const char* catalog, const char* folder, CVCSItemList& list) {
  // Has to be caught here, since getList would take a null catalog as a request for the list of
  // catalogs.
  if (catalog == nullptr) {
    list.clear();
    return CV_FAILURE;
  }
  return getList(catalog, folder, CVCS_TYPE_FOLDER, list);
}

CV_STATUS CVCSClient::getImages(const char* catalog, const char* folder, CVCSItemList& list) {
  if (catalog == nullptr) {
    list.clear();
    return CV_FAILURE;
  }
  return getList(catalog, folder, CVCS_TYPE_IMAGE, list);
}

CV_STATUS CVCSClient::getItemInfo(const char* catalog, const char* item, CVCSImageInfo& info) {
  // Returns before info is cleared, so null arguments leave the caller's record unchanged; later
  // failures leave it cleared or partly filled.
  if (catalog == nullptr || item == nullptr) return CV_FAILURE;
  info.clear();
  AnswerStream answer;
  CV_STATUS status = answer.start();
  if (status != CV_OK) return status;
  status = browseItem(catalog, item, nullptr, &answer);
  if (status != CV_OK) return status;
  long http = lastHttpStatus();
  if (http < 200 || http > 299) {
    CVLogger(m_log).error("the server answered the information of %s with HTTP status %ld", item, http);
    return kHttpErrorStatus;
  }
  answer.seek(0, CVIO_SEEK_SET);
  if (parseImageInfo(answer, info) == CV_OK) return CV_OK;
  std::string text = std::string("There was an error getting information for image \"") + item +
                     "\" in catalog \"" + catalog + "\".\nPerhaps the image is corrupt.\n\n" +
                     "Press \"OK\" to continue, or \"Cancel\" to cancel.";
  // Only IDCANCEL counts as a failure. With any other answer the caller gets CV_OK and whatever
  // was read before the error.
  return MessageBoxA(nullptr, text.c_str(), "Error ", MB_ICONWARNING | MB_OKCANCEL) == IDCANCEL ? CV_FAILURE
                                                                                                  : CV_OK;
}

}  // namespace Corvane
