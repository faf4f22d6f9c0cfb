// The catalog client: the only code of the mirror tools that talks to a
// Tessel Server. It asks, over plain HTTP, for the server's catalogs, for the
// subfolders and images of a folder and for the properties of one image, and
// turns the XML answers into simple records.
//
// The browse interface, as the client speaks it (host as the user gave it,
// "name" or "name:port"):
//   catalogs:    http://HOST/corvane/vexil/browse?style=none
//   folder:      ...?style=none&cat=CATALOG&folder=/PATH   (subfolders and images)
//   image:       ...?style=none&cat=CATALOG&item=/PATH/NAME[&page=N]
//   (each may end in &props=PROPS)
// Each value is percent-encoded on its own (what urlEncode escapes, '&', '='
// and '?' included), so a name can never add or change a parameter. Answers
// are ContentList documents (Item elements, of type "catalog", "folder" or
// "image") and Image documents (one element with the image's attributes).
//
// Callers' contract:
// - A client is made, initialised once with a host, used and destroyed on one
//   thread: it holds that thread's connection to the host from the network
//   connection cache.
// - A failed transfer answers the connection's result (0x80650000 plus the
//   libcurl code); an answer that came with an HTTP error status (an error
//   page) answers 0x80650016 (libcurl's "HTTP returned error"); a listing
//   that is not well-formed XML answers 1 after the "Parse Error" box. The
//   image information call shows its OK/Cancel box for an answer it cannot
//   read (Cancel answers 1). An answer of more than 64 MiB is refused as
//   the transfer's write error (0x80650017).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/com/CVvRasterProps.h"
#include "foundation/io/CVIOStream.h"
#include "foundation/support/CVLogWriterInf.h"
#include "foundation/support/CVStatus.h"
#include "renderengine/net/CVvNetConnection.h"

namespace Corvane {

// One Item of a list answer: its "name" (empty when it has none) and every
// attribute, name included.
struct CVCSItem {
  std::string name;
  std::map<std::string, std::string> attributes;
  bool hasAttribute(const char* attribute) const { return attributes.count(attribute) != 0; }
};
typedef std::vector<CVCSItem> CVCSItemList;

// The properties of one image; all zero (type empty) before an answer
// fills them.
struct CVCSImageInfo {
  CVvRasterProps props;  // size 48, capabilities 3 (sub-scenes, octaves)
  // The centre of the upper-left pixel, and the pixel size (y negative for
  // north-up images), from the answer's "georgn".
  double x;
  double y;
  double xres;
  double yres;
  std::string type;  // "unknown" when the answer names none
  int32_t size;
  int32_t epsg;      // 0 when unknown

  CVCSImageInfo() { clear(); }
  void clear();
};

// The texts of the content-list types.
extern const char* const CVCS_TYPE_CATALOG;  // "catalog"
extern const char* const CVCS_TYPE_FOLDER;   // "folder"
extern const char* const CVCS_TYPE_IMAGE;    // "image"
extern const char* const CVCS_TYPE_DOCUMENT; // "document"

// The Items of the first ContentList of the wanted type in the stream (read
// from its current position in 1024-byte pieces). 0; 1 after a parse error,
// with the "Parse Error" box shown and the Items read until then kept.
CV_STATUS parseContentList(CVIOStreamInf& stream, const char* type, CVCSItemList& items);
// The attributes of the last Image element; 0, or 1 when the answer is not
// well-formed (no box). info is not cleared first.
CV_STATUS parseImageInfo(CVIOStreamInf& stream, CVCSImageInfo& info);

// The request URL: each value percent-encoded by urlEncode. Null values and
// a negative page are left out; item and page are sent only with a catalog,
// and folder only with a catalog and without an item.
std::string browseRequestUrl(const std::string& host, const char* catalog, const char* folder, const char* item,
                             int32_t page, const char* props);
// A whole URL text made safe to send: bytes of 0x80 and above, controls and
// space " # % + < > [ \ ] ^ ` { | } ~ become '%' and two upper-case hex
// digits; '&', '=', '?' and ':' stay, so the query keeps its parameters.
std::string encodeRequestUrl(const char* url);

class CVCSClient {
 public:
  // Starts the network library once more.
  CVCSClient();
  // Gives the connection back, then stops the network library once.
  virtual ~CVCSClient();
  CVCSClient(const CVCSClient&) = delete;
  CVCSClient& operator=(const CVCSClient&) = delete;

  // 0, or 1 when already initialised (the first host stays; the log writer
  // is taken anyway), for an empty host, or when no connection can be had.
  int32_t init(const char* host, CVIOLogWriterInf* log);
  const std::string& getHost() const { return m_host; }

  // Downloads url, made safe by encodeRequestUrl, into sink: 0, 1 without a
  // connection, or the connection's result.
  CV_STATUS download(const char* url, CVIOStreamInf* sink);
  // Downloads the browse request of the values (see browseRequestUrl).
  CV_STATUS browse(const char* catalog, const char* folder, const char* item, int32_t page, const char* props,
                   CVIOStreamInf* sink);
  CV_STATUS browseCatalogs(const char* props, CVIOStreamInf* sink) {
    return browse(nullptr, nullptr, nullptr, -1, props, sink);
  }
  CV_STATUS browseFolder(const char* catalog, const char* folder, const char* props, CVIOStreamInf* sink) {
    return browse(catalog, folder, nullptr, -1, props, sink);
  }
  CV_STATUS browseItem(const char* catalog, const char* item, const char* props, CVIOStreamInf* sink) {
    return browse(catalog, nullptr, item, -1, props, sink);
  }

  // The lists, each cleared first. 0; the transfer's result; 0x80650016 for
  // an HTTP error status; 1 when the answer cannot be parsed (the Items read
  // until then are kept).
  CV_STATUS getCatalogs(CVCSItemList& list);
  CV_STATUS getSubfolders(const char* catalog, const char* folder, CVCSItemList& list);
  CV_STATUS getImages(const char* catalog, const char* folder, CVCSItemList& list);
  // The properties of one image: 1 for a null catalog or item; the
  // transfer's result; 0x80650016 for an HTTP error status; else 0, also
  // when the answer could not be read and the user chose OK in the box (info
  // then holds what was read), or 1 for Cancel.
  CV_STATUS getItemInfo(const char* catalog, const char* item, CVCSImageInfo& info);

 private:
  // Logs the request and downloads encodedUrl into sink.
  CV_STATUS transfer(const std::string& url, const std::string& encodedUrl, CVIOStreamInf* sink);
  CV_STATUS getList(const char* catalog, const char* folder, const char* type, CVCSItemList& list);

  CVvNetConnectionLease m_connection;
  std::string m_host;
  CVIOLogWriterInf* m_log = nullptr;
};

}  // namespace Corvane
