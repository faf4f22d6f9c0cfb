/*
 * Presents pixels already held in a decode request's buffer as an image stage. initialize keeps
 * the request pointer, sets up the raw reader base on a memory stream over that buffer, which
 * checks the sizes, and then takes geo coordinates and background pixels from the content if there
 * is one. decodeStrip does not go through the stream: it clips the strip to the image and copies
 * from the request by its own layout. The request and its buffer must therefore stay valid as long
 * as strips are read.
 */
#include "imagepipeline/com/CVvDecodeBufferReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/com/CVComPtrUtil.h"
#include "foundation/com/CVvNavigator.h"
#include "foundation/io/CVIOStream.h"
#include "imagepipeline/core/CVIGeoCoord.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "imagepipeline/core/CVvDecodeBufConfigImage.h"

namespace Corvane {

namespace {

int64_t wholePixels(double v) {
  // Rounds halves up and clamps to 0 to 2147483647: 99.5 gives 100, 99.4 gives 99 and -3 gives 0.
  // The negated test below also catches NaN, which fails every comparison, and turns it into 0.
  const double r = std::floor(v + 0.5);
  if (!(r > 0.0)) return 0;
  return r > 2147483647.0 ? 2147483647 : (int64_t)r;
}

}  // namespace

CVvDecodeBufferReader* CVvDecodeBufferReader::create() { return new (std::nothrow) CVvDecodeBufferReader(); }

CVvDecodeBufferReader::~CVvDecodeBufferReader() {
  if (m_content) m_content->Release();
  m_content = nullptr;
}

CVIOMemStream* CVvDecodeBufferReader::createBufferStream(const CVvDecodeBufConfig* request) {
  if (request == nullptr || request->buffer == nullptr) return nullptr;
  // Every byte of the buffer: for band order that is all the planes, not
  // one plane's height x row bytes.
  const uint64_t bytes = request->getBufferSize();
  // The upper limit keeps the cast to uint32_t below from losing bits. The stream returned at the
  // end belongs to the caller.
  if (bytes == 0 || bytes > 0x7FFFFFFFu) return nullptr;
  CVIOMemStream* stream = new (std::nothrow) CVIOMemStream();
  if (stream == nullptr) return nullptr;
  if (stream->initialize(request->buffer, (uint32_t)bytes) != CV_OK || stream->open() != CV_OK) {
    delete stream;
    return nullptr;
  }
  return stream;
}

CV_STATUS CVvDecodeBufferReader::initialize(const CVvDecodeBufConfig* request, ICVContentImp* content) {
  if (content) content->AddRef();
  if (m_content) m_content->Release();
  m_content = content;
  // Stored even when null, so that a later decodeStrip finds no request and returns
  // CV_IO_NOT_INITIALIZED.
  m_request = request;
  if (request == nullptr) return CV_UTIL_NULL_POINTER;

  CVIPixel* props = nullptr;
  CV_STATUS s = pixelPropsOf(*request, props);
  if (s != CV_OK) return s;
  std::unique_ptr<CVIPixel> owned(props);
  // A null stream is not refused here; it goes on to the raw reader's initialize, whose status is
  // returned.
  CVIOMemStream* stream = createBufferStream(request);
  const int64_t width = wholePixels(request->width), height = wholePixels(request->height);
  // The raw reader sees the buffer as its rows, whatever their order; the
  // strips are then read through the request's own layout. Its checks make
  // sure the row bytes hold a row of every sample and that the rows are
  // exactly the buffer.
  setLayout(LAYOUT_PIXEL_INTERLEAVED);
  setHeaderSize(0);
  setTrailerSize(0);
  // For band order this is the bytes of one row across all planes: 3 planes of 100 rows of 200
  // bytes make 60000 bytes, hence 600 per row. The height test avoids a division by zero.
  if (stream != nullptr && height > 0) setRowBytes((uint32_t)(request->getBufferSize() / (uint64_t)height));
  setOwnsStream(true);
  s = CVIRawImageReader::initialize(stream, *props, (uint32_t)width, (uint32_t)height, false);
  if (s != CV_OK) {
    // getStream tells who holds the stream after a failure. Once the base has taken it, the
    // ownership flag set above makes it the base's to free, and deleting it here would free it
    // twice.
    if (getStream() != stream) delete stream;  // the raw reader never took it
    return s;
  }
  if (content == nullptr) return CV_OK;
  if ((s = loadGeoCoord()) != CV_OK) return s;
  return loadPixels();
}

// Computes coordinates for the request's scene, not for the whole content: the navigator combines
// the content's properties with the request's magnification and rectangle and the spatial domain.
CV_STATUS CVvDecodeBufferReader::loadGeoCoord() {
  CVComRef<ICVGeoSpatialInfo> info;
  if (FAILED(m_content->FindInterface(IID_ICVGeoSpatialInfo, info.outVoid())) ||
      !info) {
    info.detach();  // a failed call leaves nothing of ours there
    return CV_OK;
  }
  CVvRasterProps props;
  std::memset(&props, 0, sizeof props);
  props.size = sizeof props;
  if (FAILED(m_content->GetRasterProps(&props))) return CV_OK;
  // Used when GetSpatialDomain fails: one unit per pixel with y falling down the rows, so in a
  // request 200 high the top edge is at y = 200 and row 50 at y = 150. The call below fills a
  // separate variable, so a failure cannot overwrite part of this default.
  CVvSpatialDomain domain = {0.0, m_request->height, 1.0, -1.0};
  CVvSpatialDomain given;
  if (SUCCEEDED(info->GetSpatialDomain(&given))) domain = given;
  CVvGeoNavigator navigator;
  navigator.init(props);
  navigator.setMag(m_request->mag, CVV_SPACE_NORMALIZED, 0.5);
  navigator.setRect({m_request->x, m_request->y, m_request->width, m_request->height}, CVV_SPACE_MAG);
  navigator.setSpatialDomain(domain.upperLeftX, domain.upperLeftY, domain.resolutionX, domain.resolutionY);
  CVComRef<ICVGeoSpatialReference> reference;
  const char* wkt = nullptr;
  if (SUCCEEDED(info->GetSpatialReference(reference.out())) && reference)
    wkt = reference->GetWKT();
  else
    reference.detach();  // a failed call leaves nothing of ours there
  try {
    return setGeoCoord(sceneGeoCoord(navigator, wkt));
  } catch (const CVUtilException& e) {
    return e.getStatus();
  }
}

CV_STATUS CVvDecodeBufferReader::loadPixels() {
  CVComRef<ICVBackgroundColor> colors;
  if (FAILED(m_content->FindInterface(IID_ICVBackgroundColor, colors.outVoid())) ||
      !colors) {
    colors.detach();  // a failed call leaves nothing of ours there
    return CV_OK;
  }
  // Describes a 1 x 1 image in the request's layout, not the content's, so the pixels come back in
  // the same colour space and sample type as the buffer they belong to.
  CVvRasterProps one;
  std::memset(&one, 0, sizeof one);
  one.size = sizeof one;
  one.width = one.height = 1;
  one.colorSpace = m_request->layout.colorSpace;
  one.samples = m_request->layout.samples;
  one.bitsPerSample = m_request->layout.bitsPerSample;
  one.minMag = one.maxMag = 1.0;
  for (int which = 0; which < 2; ++which) {
    CVvDecodeBufConfig pixelRequest;
    pixelRequest.init({0.0, 0.0, 1.0, 1.0, 1.0}, one, false);
    // The request's own sample type (the properties alone cannot say float).
    pixelRequest.setDataType(m_request->layout.dataType);
    if (pixelRequest.alloc() == 0) return CV_OUT_OF_MEMORY;
    int32_t present = 0;
    HRESULT hr = which == 0 ? colors->GetBackgroundPixel(&present, &pixelRequest)
                            : colors->GetNoDataPixel(&present, &pixelRequest);
    if (FAILED(hr)) return hresultToStatus(hr);
    // An absent pixel is skipped and nothing is set for it, unlike in the reader over a content,
    // which sets the type's minimum.
    if (!present) continue;
    CV_STATUS s;
    try {
      CVIPixel pixel(getPixelProps());
      for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
        const uint8_t* at = pixelRequest.getSamplePtr(b, 0, 0);
        if (at != nullptr) pixel.getSample(b).setValueBytes(at);
      }
      s = which == 0 ? setBackgroundPixel(&pixel) : setNoDataPixel(&pixel);
    } catch (const CVUtilException& e) {
      s = e.getStatus();
    }
    if (s != CV_OK) return s;
  }
  return CV_OK;
}

CV_STATUS CVvDecodeBufferReader::decodeStrip(CVISceneBuffer& buffer, const CVIScene& strip) {
  if (m_request == nullptr || m_request->buffer == nullptr) return CV_IO_NOT_INITIALIZED;
  const int64_t c = strip.getCol(), r = strip.getRow();
  // Clips the strip to the image. A strip at column -10, 64 wide, on an image 40 wide gives c0 = 0
  // and c1 = 40, so the window below starts at buffer column 10 and is 40 wide.
  const int64_t c0 = std::max<int64_t>(c, 0), r0 = std::max<int64_t>(r, 0);
  const int64_t c1 = std::min<int64_t>(c + strip.getNumCols(), getWidth());
  const int64_t r1 = std::min<int64_t>(r + strip.getNumRows(), getHeight());
  // A strip wholly off the image succeeds and leaves the buffer untouched.
  if (c1 <= c0 || r1 <= r0) return CV_OK;
  // The buffer has to reach the last image column counted from the strip's start, 50 in the
  // example above, not the strip's full width of 64.
  if (c1 - c > (int64_t)buffer.getNumCols() || r1 - r > (int64_t)buffer.getNumRows())
    return CV_IMG_SCENE_BUFFER_SIZE;
  try {
    CVISceneBuffer window(buffer, (uint32_t)(c0 - c), (uint32_t)(r0 - r), (uint32_t)(c1 - c0), (uint32_t)(r1 - r0));
    return importFromDecodeBuf(window, *m_request, (uint32_t)c0, (uint32_t)r0);
  } catch (const CVUtilException& e) {
    return e.getStatus();
  }
}

}  // namespace Corvane
