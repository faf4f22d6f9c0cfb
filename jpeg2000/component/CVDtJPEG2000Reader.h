// The JPEG 2000 decoder component: a decode-stage base over the reader of
// codestream 0 of a JP2/JPX file or raw codestream, behind the alpha filter,
// or, for an image server's streaming source, over the JPEG scenes the
// server sends.
//
// Init opens the data source's bytes (its byte stream when it has one,
// else its local file with a world file next to it), makes the GMLJP2 reader
// manager (its GML georeferencing over the boxes' own) and the stage of
// codestream 0, and serves octave magnifications.
// A failed Init answers an error HRESULT and leaves the decoder
// uninitialised (a later Init starts again); a second Init after a success
// answers S_OK at once.
//
// Failures of the JPEG 2000 kit are logged with the kit's text.
#pragma once

#include <cstdint>

#include "foundation/com/CVInterfaces.h"
#include "imagepipeline/com/CVDtImageStageBase.h"

namespace Corvane {

class CVIImageStage;
class Jpeg2000ReaderManager;
class Jpeg2000ReaderStreamSource;
class JPCReader;

class CVDtJPEG2000Reader : public CVDtImageStageBase {
 public:
  // The class table's creator: E_INVALIDARG for a null out, E_OUTOFMEMORY,
  // E_FAIL when the post-construction check fails; else the non-delegating
  // unknown.
  static HRESULT create(IUnknown* outer, IUnknown** out);

  CVDtJPEG2000Reader();
  ~CVDtJPEG2000Reader() override;
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  HRESULT STDMETHODCALLTYPE Init() override;
  // Decode (the base's, which calls this) and DecodeBands: the streaming
  // decode for a streaming source (the band map is ignored), else the
  // base's decode through the alpha filter.
  HRESULT STDMETHODCALLTYPE DecodeBands(CVvDecodeBufConfig* config, int32_t quality, const uint16_t* bandMap,
                                        CVvDecodeProgress* reserved) override;

  // A scene from the streaming source: downloaded as a JPEG file, decoded
  // into the caller's buffer, the file deleted.
  HRESULT decodeFromStreamingSource(CVvDecodeBufConfig* config, int32_t quality, CVvDecodeProgress* progress);

  bool isStreaming() const { return m_isStreaming; }

 private:
  HRESULT openInput();
  HRESULT openStages();
  // What a failed Init made is released again.
  void releaseInput();
  // The reader of codestream 0, or null.
  JPCReader* codestreamReader() const;
  void logKitMessage(HRESULT result, const char* what);

  ICVStreamingDataSource* m_streamingSource = nullptr;  // held
  bool m_isStreaming = false;
  ICVStream* m_byteStream = nullptr;                    // held
  Jpeg2000ReaderManager* m_manager = nullptr;           // held
  Jpeg2000ReaderStreamSource* m_source = nullptr;       // owned
  CVIImageStage* m_codestreamStage = nullptr;           // held
};

}  // namespace Corvane
