// Any content as an image stage: library code (writers, filters) pulls
// pixels from a COM content through it. Properties come from the content's
// raster properties, geo coordinates from its spatial interfaces, the
// background and no-data pixels from ICVBackgroundColor, its metadata
// records from ICVOG2MetaData (so that an export keeps them), and each strip
// is decoded at best quality into a native-layout request and imported.
#pragma once

#include <cstdint>

#include "foundation/com/CVInterfaces.h"
#include "imagepipeline/core/CVIImageReader.h"

namespace Corvane {

enum : CV_STATUS {
  CV_CONTENT_READER_NO_CONTENT = 54101,
  CV_CONTENT_READER_BITS = 54102,         // more than 16 bits per sample
  CV_CONTENT_READER_COLOR_SPACE = 54103,  // a colour space the library cannot carry
};

class CVvContentImpImageReader : public CVIGeoImageReader {
 public:
  // Count 1; null when out of memory.
  static CVvContentImpImageReader* create();

  // Keeps the content (with a reference) and takes its properties: 54101
  // without a content, the content's failure as it is, 54102 and 54103 for
  // what the library cannot carry. The content's background and no-data
  // pixels become the reader's (the type's minimum when the content says it
  // has none; none at all when it offers no ICVBackgroundColor). A content
  // with a spatial domain gives geo coordinates, with the WKT (or else the
  // SRS text) of its spatial reference when it has one. The content's
  // metadata records become the reader's, less the image-property tags
  // (the reader's own properties stand for them).
  CV_STATUS initialize(ICVContentImp* content);

  CV_STATUS decodeBegin(const CVIScene&) override { return CV_OK; }
  // Decode of the strip into a native-layout request, imported into the
  // buffer; the content's failure is returned as it is.
  CV_STATUS decodeStrip(CVISceneBuffer& buffer, const CVIScene& strip) override;
  CV_STATUS decodeEnd() override { return CV_OK; }

  ICVContentImp* getContent() const { return m_content; }

  // Reads the background and then the no-data pixel of the content: 1 when
  // it offers no ICVBackgroundColor, else the content's failure or the
  // status of setting them.
  CV_STATUS loadBackgroundPixels(const CVvRasterProps& props);

 protected:
  CVvContentImpImageReader() {}
  ~CVvContentImpImageReader() override;

 private:
  CV_STATUS loadGeoCoord();
  CV_STATUS loadMetadata();

  ICVContentImp* m_content = nullptr;       // counted
  CVvDecodeProgress* m_reserved = nullptr;  // passed to every Decode
};

}  // namespace Corvane
