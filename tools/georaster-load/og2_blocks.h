// The generation-2 side of georaster-load: generation-2 block streams made
// elsewhere (a folder of files named LEVEL_ROW_COLUMN.og2, as the test-only
// generation-2 writer's block cutter leaves them), stored as "CV-OG2"
// blocks. The header block (level L, row 0, column 0) is read as a
// generation-2 file for the object's properties, and its block-grid table
// gives each block's rectangle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "georaster/blocks/StreamDelegate.h"
#include "imagepipeline/core/CVIGeoCoord.h"
#include "imagepipeline/core/CVIPixel.h"

namespace Corvane {

class OG2ImageReader;

class OG2BlockFiles {
 public:
  struct File {
    std::string path;
    RasterBlockKey key;
  };

  OG2BlockFiles() {}
  ~OG2BlockFiles();

  // False (with a message) when the folder holds no such files or its
  // header block does not read.
  bool open(const std::string& folder, std::string& error);

  uint32_t width() const;
  uint32_t height() const;
  uint8_t levels() const;
  const CVIPixel& pixel() const;
  const CVIGeoCoord* geoCoord() const;
  const std::vector<File>& files() const { return m_files; }

 private:
  std::vector<File> m_files;
  CVIOStreamInf* m_header = nullptr;  // owned by the reader
  OG2ImageReader* m_reader = nullptr;  // counted
};

}  // namespace Corvane
