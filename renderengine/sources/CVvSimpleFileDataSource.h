// The data source of local files (CLSID_CVFileDataSource, protocol "file",
// empty dialect). Decoders read the file by name (GetContent) or as a byte
// stream (GetByteStream), optionally through a page cache that the engine
// asks for before Init. The source also reports the file's extension, size,
// times and MIME type, and the georeferencing of a world file next to the
// image: for an extension of three or more characters its first and third
// character and 'w' (a.tif: a.tfw, x.ovx: x.oxw, y.jp2: y.j2w); when both
// characters are upper-case, 'W' next (B.TIF: B.TFw, then B.TFW).
//
// A world file's six numbers are kept whole. GetSpatialDomain can only say
// north-up placements (upper-left corner and pixel size), so it answers the
// domain only when both rotation terms are zero and E_FAIL for a rotated or
// sheared file; GetGeoTransform (ICVGeoTransformInfo) gives all six terms.
//
// Init takes a "file" URL (scheme written exactly so) or a path without a
// scheme, and answers -88 when no such file can be read. A path that starts
// with a drive letter parses with the letter as its scheme and is refused.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/com/CVComUnknown.h"
#include "foundation/com/CVInterfaces.h"
#include "foundation/io/CVFilePath.h"

namespace Corvane {

// Init's answer for a file that is missing or cannot be read.
constexpr HRESULT CVV_E_FILE_NOT_READABLE = (HRESULT)-88;

class CVvSimpleFileDataSource : public CVComUnknown,
                                public ICVBufferedByteAccessor,
                                public ICVSimpleDataSource,
                                public ICVGeoSpatialInfo,
                                public ICVContentType,
                                public ICVDataSourceInfo,
                                public ICVGeoTransformInfo {
 public:
  CVvSimpleFileDataSource() {}
  ~CVvSimpleFileDataSource() override;
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  // ICVSimpleDataSource
  HRESULT STDMETHODCALLTYPE Init(const char* url, ICVMemoryObject** extension) override;
  HRESULT STDMETHODCALLTYPE GetURL(ICVMemoryObject** url) override;
  HRESULT STDMETHODCALLTYPE GetContent(ICVMemoryObject** fileName) override;
  // ICVBufferedByteAccessor: a new stream on each call, not opened.
  HRESULT STDMETHODCALLTYPE GetByteStream(ICVStream** stream) override;
  HRESULT STDMETHODCALLTYPE SetPageDirectory(const char* directory) override;
  HRESULT STDMETHODCALLTYPE SetPageCache(uint32_t pageSize, uint32_t pageCount) override;
  // ICVGeoSpatialInfo
  HRESULT STDMETHODCALLTYPE GetSpatialDomain(CVvSpatialDomain* domain) override;
  HRESULT STDMETHODCALLTYPE GetSpatialReference(ICVGeoSpatialReference** reference) override;
  // ICVGeoTransformInfo
  HRESULT STDMETHODCALLTYPE GetGeoTransform(CVvGeoTransform* transform) override;
  // ICVContentType
  const char* STDMETHODCALLTYPE GetMimeType() override;
  const char* STDMETHODCALLTYPE GetExtension() override { return m_extension.c_str(); }
  // ICVDataSourceInfo
  const char* STDMETHODCALLTYPE GetName() override { return m_url.c_str(); }
  HRESULT STDMETHODCALLTYPE GetSize(uint32_t* low, uint32_t* high) override;
  HRESULT STDMETHODCALLTYPE GetCreationTime(uint32_t* time) override;
  HRESULT STDMETHODCALLTYPE GetModificationTime(uint32_t* time) override;

 private:
  void readWorldFile();

  std::string m_url;
  CVFileSpec m_file;  // under the process-wide guard: streams may be made on several threads
  std::string m_extension;
  uint32_t m_pageSize = 0;
  uint32_t m_pageCount = 0;
  std::string m_pageDirectory;
  bool m_hasPageDirectory = false;
  CVFileInfo m_info;
  bool m_hasTransform = false;
  CVvGeoTransform m_transform = {0, 0, 0, 0, 0, 0};
};

}  // namespace Corvane
