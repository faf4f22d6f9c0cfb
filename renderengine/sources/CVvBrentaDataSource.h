// The data source of image-server URLs, dialect "CVCS 3.0": the schemes
// cvcs and cvcss, and http or https URLs whose query holds "cat"
// (CLSID_CVBrentaHttpDataSource, ...HttpsDataSource, ...CvcsDataSource,
// ...CvcssDataSource). It never delivers the image's bytes: it speaks the
// server's streaming protocol. Init asks for the image's raster properties
// and names "ptl" as the content's extension, so the engine hands the source
// to the Pintle decoder, which then fetches every scene it decodes with
// DownloadScene in the transport format set through ICVTransportFormat
// ("jpeg" unless changed).
//
// Requests. Every request starts from the base request URL: the given URL's
// scheme (cvcs becomes http, cvcss https), authority, path and file name,
// with the query reduced to cat (always), img (the item, else the img value)
// and bg (when not empty). The given URL is parsed first and each value is
// then decoded and encoded again (urlEncodeBytes), so names holding '&',
// '=', '%', '?', '#' or any other byte reach the server as one value.
//   info         <path>/browse?cat=..&img=..[&bg=..]&page=N
//   scene        <path>/<file>?cat=..&img=..&cp=X,Y&lev=L&wid=W&hei=H&oif=F
//   document     <path>/getdoc?cat=..&page=N&oif=pagix&doc=..
//   transaction  <path>/<file>?cat=..&img=..&txn=<bytes, encoded>&oif=pintle
//   content      <path>/<file>?cat=..&img=..
// Numbers are decimal; cp is the scene's normalised centre with six
// decimals, written the same under every process locale.
//
// Info answers are XML read with expat: the attributes of every element
// named exactly Image or Document fill the page's raster properties (width,
// height, numlevels, type, colorspace, samplesperpixel, bitspersample,
// numpages, size, georgn "x0,y0,x1,y1", srs); later elements win. Properties
// are fetched once per page and kept for the source's life.
//
// Downloads. Each download lands in a new temporary file whose path the
// caller receives in a memory object and owns from then on (it deletes the
// file). An answer whose HTTP status is 400 or more is a failure
// (CV_NET_E_HTTP_STATUS, 0x80650016): an error page never reaches a decoder.
// A failed download, and every info answer once read, leaves no file.
//
// Threads. The page cache and the fields info answers change are guarded by
// the source's lock; transfers run outside it, serialised by the
// connection's own transfer mutex, so several threads may call the
// operations at once. The connection is the one cached for the thread that
// ran Init; it is given back through its cache entry when the source goes,
// on whichever thread that happens. Texts the source hands out (extension,
// transport format, name) stay valid for the source's life.
//
// Log texts go to the writer of ICVLoggable2, under the source name
// "cvv_brentaDataSource", with passwords removed from URLs.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "foundation/com/CVComPtrUtil.h"
#include "foundation/com/CVComUnknown.h"
#include "foundation/com/CVInterfaces.h"
#include "renderengine/net/CVvNetConnection.h"
#include "renderengine/url/CVUrl.h"

namespace Corvane {

class CVvBrentaDataSource : public CVComUnknown,
                            public ICVStreamingDataSource,
                            public ICVGeoSpatialInfo,
                            public ICVContentType,
                            public ICVTransportFormat,
                            public ICVDataSourceInfo,
                            public ICVLoggable2 {
 public:
  CVvBrentaDataSource();
  ~CVvBrentaDataSource() override;
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  // ICVStreamingDataSource
  HRESULT STDMETHODCALLTYPE Init(const char* url, ICVMemoryObject** extension) override;
  // The base request URL as text.
  HRESULT STDMETHODCALLTYPE GetURL(ICVMemoryObject** url) override;
  // E_INVALIDARG for a null record or a page outside 0..count-1.
  HRESULT STDMETHODCALLTYPE GetInfo(CVvRasterProps* props, int32_t page) override;
  HRESULT STDMETHODCALLTYPE GetInfo(CVvRasterProps* props) override { return GetInfo(props, 0); }
  HRESULT STDMETHODCALLTYPE DownloadContent(ICVMemoryObject** path) override;
  HRESULT STDMETHODCALLTYPE DownloadScene(double x, double y, double width, double height, int32_t level,
                                          ICVMemoryObject** path) override;
  HRESULT STDMETHODCALLTYPE SendTransaction(const void* bytes, int32_t length, ICVMemoryObject** path) override;
  // The page is not checked against the page count.
  HRESULT STDMETHODCALLTYPE GetDocument(int32_t page, ICVMemoryObject** path) override;
  HRESULT STDMETHODCALLTYPE ReservedOperation(void*, void*) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE GetPageCount(int32_t* count) override;

  // ICVGeoSpatialInfo: page 0's info first (its failure is answered);
  // E_FAIL when the answers gave no georeferencing.
  HRESULT STDMETHODCALLTYPE GetSpatialDomain(CVvSpatialDomain* domain) override;
  HRESULT STDMETHODCALLTYPE GetSpatialReference(ICVGeoSpatialReference** reference) override;
  // ICVContentType
  const char* STDMETHODCALLTYPE GetMimeType() override;
  const char* STDMETHODCALLTYPE GetExtension() override;
  // ICVTransportFormat: null stores "jpeg"; always S_OK.
  HRESULT STDMETHODCALLTYPE SetTransportFormat(const char* format) override;
  const char* STDMETHODCALLTYPE GetTransportFormat() override;
  // ICVDataSourceInfo: the decoded URL, the size from the info answers; no
  // times (0 and E_NOTIMPL).
  const char* STDMETHODCALLTYPE GetName() override;
  HRESULT STDMETHODCALLTYPE GetSize(uint32_t* low, uint32_t* high) override;
  HRESULT STDMETHODCALLTYPE GetCreationTime(uint32_t* time) override;
  HRESULT STDMETHODCALLTYPE GetModificationTime(uint32_t* time) override;
  // ICVLoggable2
  HRESULT STDMETHODCALLTYPE SetLogWriter(ICVLogWriter* writer) override;
  ICVLogWriter* STDMETHODCALLTYPE GetLogWriter() override;

  // What one info answer says beyond the raster properties.
  struct InfoAnswer {
    CVvRasterProps props = {};
    bool hasPages = false;
    int32_t pages = 1;
    bool hasType = false;
    std::string type;
    bool hasSize = false;
    uint32_t size = 0;
    bool hasDomain = false;
    CVvSpatialDomain domain = {0, 0, 0, 0};
    bool hasSrs = false;  // with the domain only
    std::string srs;
  };
  // Reads an info answer from a file; false when it cannot be opened. Parse
  // errors end the reading: what was read before counts.
  static bool parseInfoFile(const CVFileSpec& file, InfoAnswer& answer);
  // The same for an answer in memory. Throws CVUtilException(8) when out of
  // memory, as parseInfoFile does.
  static void parseInfoText(const char* bytes, size_t length, InfoAnswer& answer);

 private:
  CVComRef<ICVLogWriter> logWriter() const;
  // A copy of the base request URL.
  CVUrl baseRequest() const;
  // Downloads request into a new temporary file whose path goes to *path.
  HRESULT getContentToFile(const CVUrl& request, ICVMemoryObject** path);
  // Keeps a text for the source's life and answers its stable copy.
  const std::string* keep(const std::string& text);

  mutable std::mutex m_lock;  // guards every field below
  std::string m_urlText;
  CVUrl m_base;
  std::map<int32_t, CVvRasterProps> m_pages;
  int32_t m_numPages = 1;
  CVvNetConnectionLease m_connection;
  bool m_hasDomain = false;
  CVvSpatialDomain m_domain = {0, 0, 0, 0};
  CVComRef<ICVGeoSpatialReference> m_reference;
  std::set<std::string> m_texts;  // every extension and format handed out
  const std::string* m_fileType;
  const std::string* m_transportFormat;
  uint32_t m_size = 0;
  CVComRef<ICVLogWriter> m_logWriter;
};

}  // namespace Corvane
