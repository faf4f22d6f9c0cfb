// A caller's filled decode request as an image stage, read in the request's
// own layout: pixel, line or band order, any stride, sample map and row
// bytes. With a content it also takes the content's geo coordinates for the
// request's scene and its background and no-data pixels.
#pragma once

#include <cstdint>

#include "foundation/com/CVInterfaces.h"
#include "foundation/com/CVvDecodeBufConfig.h"
#include "imagepipeline/core/CVIRawImageReader.h"

namespace Corvane {

class CVIOMemStream;

class CVvDecodeBufferReader : public CVIRawImageReader {
 public:
  // Count 1; null when out of memory.
  static CVvDecodeBufferReader* create();
  // A memory stream over the request's whole buffer (every plane of a
  // band-sequential one), or null without a buffer or when it cannot be
  // made.
  static CVIOMemStream* createBufferStream(const CVvDecodeBufConfig* request);

  // Keeps the request (not owned: it must outlive the reader) and the
  // content (with a reference, may be null). The image is the request's
  // whole-pixel width and height in the pixel properties of its layout.
  // 3001 without a request or buffer; the raw reader's statuses (50003
  // when the request's row bytes cannot hold its rows); a failure of the
  // content's background interface as the low 16 bits of its HRESULT.
  CV_STATUS initialize(const CVvDecodeBufConfig* request, ICVContentImp* content);

  // Reads the strip's part on the image from the request's buffer through
  // its layout.
  CV_STATUS decodeStrip(CVISceneBuffer& buffer, const CVIScene& strip) override;

  const CVvDecodeBufConfig* getRequest() const { return m_request; }
  ICVContentImp* getContent() const { return m_content; }

 protected:
  CVvDecodeBufferReader() {}
  ~CVvDecodeBufferReader() override;

 private:
  CV_STATUS loadGeoCoord();
  CV_STATUS loadPixels();

  const CVvDecodeBufConfig* m_request = nullptr;  // not owned
  ICVContentImp* m_content = nullptr;             // counted
};

}  // namespace Corvane
