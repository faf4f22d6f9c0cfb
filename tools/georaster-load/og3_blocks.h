// The generation-3 side of georaster-load: a wavelet file's properties, as
// its reader gives them, and its cut into raster-data-table blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "georaster/recompose/OG3BlockSplitter.h"
#include "imagepipeline/core/CVIGeoCoord.h"
#include "imagepipeline/core/CVIPixel.h"

namespace Corvane {

class CVIOFileStream;
class OG3FileSimpleContainer;
class OG3SingleImageReader;

class OG3BlockSource {
 public:
  OG3BlockSource();
  ~OG3BlockSource();

  // False when the file is no OG3 container; a container that its reader
  // refuses is a failure of the tool (message, exit status 1).
  bool open(const std::string& path);

  uint32_t width() const;
  uint32_t height() const;
  uint8_t levels() const;
  uint32_t subblockSide() const;
  const CVIPixel& pixel() const;
  // Null when the file carries no georeferencing.
  const CVIGeoCoord* geoCoord() const;

  CV_STATUS split(uint32_t blockWidth, uint32_t blockHeight, const OG3BlockSink& sink, OG3SplitSummary& summary);

 private:
  std::string m_path;
  std::unique_ptr<CVIOFileStream> m_file;
  OG3SingleImageReader* m_reader = nullptr;  // counted
};

}  // namespace Corvane
