/*
 * Lets pipeline code read a COM content strip by strip. initialize retains the content, rejects
 * sample widths and colour spaces it cannot carry, then copies size, pixel properties, background
 * pixels, magnifications, geo coordinates and metadata into the reader. The pixel properties have
 * to be set before the background pixels, which are built from them. decodeStrip then asks the
 * content for its raster properties again, decodes the strip into a temporary request and imports
 * that into the caller's buffer. A content that lacks one of the optional interfaces is still
 * accepted.
 */
#include "imagepipeline/com/CVvContentImpImageReader.h"

#include <cstring>
#include <new>
#include <vector>

#include "foundation/com/CVComPtrUtil.h"
#include "foundation/com/CVvUserProperties.h"
#include "foundation/com/CVvDecodeBufConfig.h"
#include "imagepipeline/core/CVICodeMaps.h"
#include "imagepipeline/core/CVIGeoCoord.h"
#include "imagepipeline/core/CVIMetadataAccessor.h"
#include "imagepipeline/core/CVIMetadataDatabase.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "imagepipeline/core/CVvDecodeBufConfigImage.h"

namespace Corvane {

namespace {

// Colour spaces a content reports, as the library's; Invalid for others.
CVIColorSpace imageColorSpaceOf(int32_t code) {
  CVvColorSpace cs;
  // An unknown code stops here, so cs is not read when the lookup has not filled it.
  if (!engineColorSpaceFromCode(code, cs)) return CVIColorSpace::Invalid;
  return toImageColorSpace(cs);
}

}  // namespace

CVvContentImpImageReader* CVvContentImpImageReader::create() {
  return new (std::nothrow) CVvContentImpImageReader();
}

CVvContentImpImageReader::~CVvContentImpImageReader() {
  if (m_content) m_content->Release();
  m_content = nullptr;
}

CV_STATUS CVvContentImpImageReader::initialize(ICVContentImp* content) {
  // The new content is retained before the old one is released, so passing the content already
  // held cannot drop its last reference in between.
  if (content) content->AddRef();
  if (m_content) m_content->Release();
  m_content = content;
  // This runs for a null content too; by the time the no-content status is returned, the previous
  // content has been let go and m_content is null.
  CV_STATUS s = init(false);
  if (s != CV_OK) return s;
  if (content == nullptr) return CV_CONTENT_READER_NO_CONTENT;

  CVvRasterProps props;
  std::memset(&props, 0, sizeof props);
  props.size = sizeof props;
  HRESULT hr = content->GetRasterProps(&props);
  if (FAILED(hr)) return (CV_STATUS)hr;
  if ((s = setDimensions(props.width, props.height)) != CV_OK) return s;

  CVIDataType type;
  // Only unsigned integer types come out of this: up to 8 bits give Uint8 and 9 to 16 give Uint16,
  // so a 12-bit content is carried in 16-bit samples.
  if (props.bitsPerSample <= 8)
    type = CVIDataType::Uint8;
  else if (props.bitsPerSample <= 16)
    type = CVIDataType::Uint16;
  else
    return CV_CONTENT_READER_BITS;
  const CVIColorSpace cs = imageColorSpaceOf(props.colorSpace);
  if (cs == CVIColorSpace::Invalid) return CV_CONTENT_READER_COLOR_SPACE;
  // The range is tested before the casts to uint16_t below; without it a count of 65537 would wrap
  // to 1 and be taken for a single sample.
  if (props.samples < 1 || props.samples > CVV_MAX_SAMPLES) return CV_IMG_BAND_COUNT_MISMATCH;
  if ((s = CVIPixel::checkSampleCount(cs, (uint16_t)props.samples)) != CV_OK) return s;
  try {
    if ((s = setPixelProps(CVIPixel(cs, (uint16_t)props.samples, type))) != CV_OK) return s;
  } catch (const CVUtilException& e) {
    return e.getStatus();
  }
  // Set first as a fallback: loadGeoCoord returns CV_OK without setting anything when the content
  // offers no spatial interface or domain, and these coordinates then remain.
  if ((s = setDefaultGeoCoord()) != CV_OK) return s;

  // A content without the interface simply has no such pixels: refusing it
  // would make it impossible to export.
  s = loadBackgroundPixels(props);
  if (s != CV_OK && s != CV_FAILURE) return s;
  if ((s = setMagnification(props.minMag, props.maxMag)) != CV_OK) return s;
  if ((s = loadGeoCoord()) != CV_OK) return s;
  return loadMetadata();
}

// Copies the content's records into the reader's database, text through GetMetadataScalar and
// numbers element by element. A return inside the callback drops only the record at hand, so an
// unknown type, an excessive size or a failed read does not fail the reader.
CV_STATUS CVvContentImpImageReader::loadMetadata() {
  CVComRef<ICVOG2MetaData> records;
  if (FAILED(m_content->FindInterface(IID_ICVOG2MetaData, records.outVoid())) || !records) {
    records.detach();  // a failed call leaves nothing of ours there
    return CV_OK;
  }
  CVIMetadataDatabase* database = metadataDatabase();
  if (database == nullptr) return CV_OK;
  try {
    visitMetadataRecords(records.get(), [&](const char* name, uint32_t first, uint32_t second, int32_t code) {
      const CVIMetadataDataType type = metadataTypeFromClassicalType((uint32_t)code);
      if (type == CVIMetadataDataType::Invalid) return;  // nothing a record here can hold
      CVvMetadataValue value;
      if (type == CVIMetadataDataType::Ascii) {
        std::memset(&value, 0, sizeof value);
        if (SUCCEEDED(records->GetMetadataScalar(&value)) && value.value.text != nullptr) {
          const char* text = value.value.text;
          database->add(CVIMetadataRecord(name, type, &text));
        }
        return;
      }
      const uint32_t size = metadataElementSize(type);
      const uint64_t count = (uint64_t)first * second;
      // The count is a 64-bit product and the limit is divided, not multiplied, so neither side
      // overflows. With 8-byte elements up to 8388608 of them pass, which is 64 MiB.
      if (size == 0 || first == 0 || second == 0 || count > (64u << 20) / size) return;
      std::vector<uint8_t> data((size_t)(count * size));
      for (uint32_t j = 0; j < second; ++j)
        for (uint32_t i = 0; i < first; ++i) {
          std::memset(&value, 0, sizeof value);
          // Leaving before add means a record with one unreadable element is dropped whole, not
          // stored half filled.
          if (FAILED(records->GetMetadataElement(&value, j, i))) return;
          // The first dimension runs fastest: with first = 3, the element at i = 2, j = 1 goes to
          // slot 1 * 3 + 2 = 5.
          std::memcpy(data.data() + ((uint64_t)j * first + i) * size, value.value.bytes, size);
        }
      const uint32_t sizes[2] = {first, second};
      // A second dimension of 1 makes a one-dimensional record, so 5 x 1 is stored as a vector and
      // 3 x 4 as a table.
      database->add(CVIMetadataRecord(name, type, data.data(), second > 1 ? 2u : 1u, sizes));
    });
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  // This has to follow the copy, because it removes tags from what the database holds by then.
  return CVIMetadataWriteAccessor(database).removeImageProperties();
}

CV_STATUS CVvContentImpImageReader::loadBackgroundPixels(const CVvRasterProps& props) {
  CVComRef<ICVBackgroundColor> colors;
  if (FAILED(m_content->FindInterface(IID_ICVBackgroundColor, colors.outVoid())) ||
      !colors) {
    colors.detach();  // a failed call leaves nothing of ours there
    return CV_FAILURE;
  }
  // Pass 0 handles the background pixel and pass 1 the no-data pixel; each decodes into its own 1
  // x 1 request laid out from the content's properties.
  for (int which = 0; which < 2; ++which) {
    CVvDecodeBufConfig request;
    request.init({0.0, 0.0, 1.0, 1.0, 1.0}, props, false);
    if (request.alloc() == 0) return CV_OUT_OF_MEMORY;
    int32_t present = 0;
    HRESULT hr = which == 0 ? colors->GetBackgroundPixel(&present, &request)
                            : colors->GetNoDataPixel(&present, &request);
    if (FAILED(hr)) return (CV_STATUS)hr;
    CV_STATUS s;
    try {
      CVIPixel pixel(getPixelProps());
      for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
        CVISample& sample = pixel.getSample(b);
        const uint8_t* at = present ? request.getSamplePtr(b, 0, 0) : nullptr;
        // setValueBytes gets a bare pointer and no length, so the request's sample size must equal
        // the reader's. A mismatch ends in the minimum, just as an absent pixel does.
        if (at != nullptr && CVvDecodeBufConfig::getSampleSize(request.layout.dataType) == sample.getBytesPerSample())
          sample.setValueBytes(at);
        else
          sample.setToMin();
      }
      s = which == 0 ? setBackgroundPixel(&pixel) : setNoDataPixel(&pixel);
    } catch (const CVUtilException& e) {
      s = e.getStatus();
    }
    if (s != CV_OK) return s;
  }
  return CV_OK;
}

CV_STATUS CVvContentImpImageReader::loadGeoCoord() {
  CVComRef<ICVGeoSpatialInfo> info;
  if (FAILED(m_content->FindInterface(IID_ICVGeoSpatialInfo, info.outVoid())) ||
      !info) {
    info.detach();  // a failed call leaves nothing of ours there
    return CV_OK;
  }
  CVvSpatialDomain domain;
  if (FAILED(info->GetSpatialDomain(&domain))) return CV_OK;
  CVComRef<ICVGeoSpatialReference> reference;
  const char* text = nullptr;
  if (SUCCEEDED(info->GetSpatialReference(reference.out())) && reference) {
    // The WKT is preferred and the SRS text is used when it is null or empty. reference is
    // declared outside the if, so it is still held when text is used below.
    text = reference->GetWKT();
    if (text == nullptr || *text == '\0') text = reference->GetSRS();
  } else {
    reference.detach();  // a failed call leaves nothing of ours there
  }
  try {
    return setGeoCoord(CVIGeoCoord(domain.upperLeftX, domain.upperLeftY, domain.resolutionX, domain.resolutionY,
                                   0.0, 0.0, text));
  } catch (const CVUtilException& e) {
    return e.getStatus();
  }
}

CV_STATUS CVvContentImpImageReader::decodeStrip(CVISceneBuffer& buffer, const CVIScene& strip) {
  if (m_content == nullptr) return CV_CONTENT_READER_NO_CONTENT;
  // The properties are fetched for each strip because request.init needs them to lay out the
  // buffer.
  CVvRasterProps props;
  std::memset(&props, 0, sizeof props);
  props.size = sizeof props;
  HRESULT hr = m_content->GetRasterProps(&props);
  if (FAILED(hr)) return (CV_STATUS)hr;
  CVvDecodeBufConfig request;  // frees its buffer on every path
  request.init({(double)strip.getCol(), (double)strip.getRow(), (double)strip.getNumCols(),
                (double)strip.getNumRows(), strip.getMagnification()},
               props, false);
  if (request.alloc() == 0) return CV_OUT_OF_MEMORY;
  hr = m_content->Decode(&request, CVV_BEST_QUALITY, m_reserved);
  // Stricter than FAILED: a success code other than S_OK, such as S_FALSE, also ends here, so the
  // buffer is imported only after a plain S_OK.
  if (hr != S_OK) return (CV_STATUS)hr;
  return importFromDecodeBuf(buffer, request);
}

}  // namespace Corvane
