// The decoder of images that an image server renders on request, through a
// streaming data source: it holds no image data of its own. Init asks the
// server for the image's raster properties; each Decode has the server
// render exactly the requested scene in the transport format, downloads it
// into a temporary file, decodes that file at magnification 1 into the
// caller's buffer (the TIFF reader for "tif" and "tiff", the JPEG reader for
// anything else) and deletes the file, after a failure too.
//
// The transport format starts as "quickest"; changing it resets the decoder
// (and runs Init again when it had been initialised). The state counter
// grows with every transport change and every decoded download, so a host
// can tell that what the content delivers may have changed.
//
// Log texts at the category levels 65792 (decode timing, "PTLDecode"),
// 65793 (download, "PTLDownload") and 65795 (call trace, "PTLTrace") reach
// only writers set to such a level. Init, SetLogWriter, SetTransportFormat
// and every decode take the decoder's mutex.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/com/CVInterfaces.h"
#include "waveletcodec/component/CVDtOrvixReader.h"

namespace Corvane {

enum : uint32_t {
  CV_LOG_PINTLE_DECODE = 65792,
  CV_LOG_PINTLE_DOWNLOAD = 65793,
  CV_LOG_PINTLE_TRACE = 65795,
};

class CVDtPintleReader : public CVDtOrvixReaderBase, public ICVContentState, public ICVTransportFormat {
 public:
  static HRESULT create(IUnknown* outer, IUnknown** out);

  CVDtPintleReader();
  ~CVDtPintleReader() override;
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  HRESULT STDMETHODCALLTYPE SetLogWriter(ICVLogWriter* writer) override;
  HRESULT STDMETHODCALLTYPE Init() override;
  // Decode (the base's, which calls this) and DecodeBands.
  HRESULT STDMETHODCALLTYPE DecodeBands(CVvDecodeBufConfig* config, int32_t quality, const uint16_t* bandMap,
                                        CVvDecodeProgress* reserved) override;

  // ICVContentState
  int32_t STDMETHODCALLTYPE GetState() override { return m_state; }
  // ICVTransportFormat: 1 to 255 characters, stored in lower case;
  // E_INVALIDARG otherwise. "native" and "quickest" are not handed to the
  // data source.
  HRESULT STDMETHODCALLTYPE SetTransportFormat(const char* format) override;
  const char* STDMETHODCALLTYPE GetTransportFormat() override { return m_format.c_str(); }

 private:
  HRESULT initLocked();
  HRESULT decodeScene(CVvDecodeBufConfig* config, int32_t quality, const uint16_t* bandMap,
                      CVvDecodeProgress* progress);
  HRESULT decodeDownloaded(const std::string& file, CVvDecodeBufConfig* config, int32_t quality,
                           const uint16_t* bandMap, CVvDecodeProgress* progress);
  void reset();

  ICVStreamingDataSource* m_streaming = nullptr;  // held
  int32_t m_state = 0;
  std::string m_format = "quickest";
  std::string m_url;
};

}  // namespace Corvane
