/*
 * Turns a folder of generation-2 block streams into a sorted list of files with their block keys.
 * The names give level, row and column; the header block, row 0 and column 0 of the coarsest
 * level, is opened with an image reader that supplies the size, pixel type and georeferencing. The
 * accessors use that reader, so they may be called only after open has returned true.
 */
#include "tools/georaster-load/og2_blocks.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>

#include "georaster/recompose/OG2BlockSource.h"
#include "waveletcodec/component/OrvixImageReaders.h"

namespace Corvane {

OG2BlockFiles::~OG2BlockFiles() {
  if (m_reader != nullptr) m_reader->release();
}

bool OG2BlockFiles::open(const std::string& folder, std::string& error) {
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) {
    error = "cannot read the folder " + folder;
    return false;
  }
  int64_t top = -1;
  while (dirent* e = readdir(d)) {
    long long level, row, column;
    // One byte longer than %7s can fill, leaving room for the terminating zero. "2_0_13.og2" is
    // accepted, while "2_0_13.og2x" is skipped because its tail differs.
    char tail[8] = {};
    if (std::sscanf(e->d_name, "%lld_%lld_%lld.%7s", &level, &row, &column, tail) != 4 ||
        std::string(tail) != "og2" || level < 0 || row < 0 || column < 0)
      continue;
    File f;
    f.path = folder + "/" + e->d_name;
    f.key = {row, column, 0, level, CV_NO_RECT_X0, CV_NO_RECT_Y0, CV_NO_RECT_X1, CV_NO_RECT_Y1};
    m_files.push_back(f);
    top = std::max<int64_t>(top, level);
  }
  closedir(d);
  std::sort(m_files.begin(), m_files.end(), [](const File& a, const File& b) { return a.path < b.path; });
  const auto header = std::find_if(m_files.begin(), m_files.end(), [&](const File& f) {
    return f.key.pyramidLevel == top && f.key.rowBlockNumber == 0 && f.key.columnBlockNumber == 0;
  });
  if (header == m_files.end()) {
    error = "no header block LEVEL_0_0.og2 of the coarsest level in " + folder;
    return false;
  }
  CVIOFileStream* stream = new CVIOFileStream();
  CV_STATUS s = stream->initialize(header->path.c_str(), "rb");
  std::vector<OG2BlockGrid> grids;
  if (s == CV_OK) s = stream->open();
  if (s == CV_OK) s = readBlockGrids(*stream, grids);
  if (s == CV_OK) {
    // From here the reader owns the stream, even if its initialize fails; the other branch has no
    // reader and deletes the stream itself.
    m_reader = OG2ImageReader::create();
    m_reader->setOwnsStream(true);
    s = m_reader->initialize(stream, nullptr, 1, 1);
  } else {
    delete stream;
  }
  if (s != CV_OK) {
    error = header->path + ": the generation-2 reader refuses it (status " + std::to_string(s) + ")";
    return false;
  }
  if ((int64_t)m_reader->getNumLevels() != top || (!grids.empty() && grids.size() != (size_t)top + 1)) {
    error = "the header block's levels and grid table do not match the block files";
    return false;
  }
  // Each block's rectangle from its level's grid (a header without one is
  // stored as it is; the decoder refuses it).
  for (File& f : m_files) {
    if (grids.empty()) break;
    // Grids run from the coarsest level to the finest: with top 5, level 5 uses grid 0 and level 0
    // uses grid 5.
    const OG2BlockGrid& g = grids[(size_t)(top - f.key.pyramidLevel)];
    const uint64_t r = (uint64_t)f.key.rowBlockNumber, c = (uint64_t)f.key.columnBlockNumber;
    if (r >= g.rowCount || c >= g.colCount) {
      error = f.path + ": outside its level's block grid";
      return false;
    }
    f.key.x0 = (int32_t)g.colEdges[c];
    f.key.y0 = (int32_t)g.rowEdges[r];
    // An edge is where the next block starts, while the key holds the last column included: edges
    // 0, 256, 512 give column block 1 the range 256 to 511.
    f.key.x1 = (int32_t)g.colEdges[c + 1] - 1;
    f.key.y1 = (int32_t)g.rowEdges[r + 1] - 1;
  }
  return true;
}

uint32_t OG2BlockFiles::width() const { return m_reader->getWidth(); }
uint32_t OG2BlockFiles::height() const { return m_reader->getHeight(); }
uint8_t OG2BlockFiles::levels() const { return m_reader->getNumLevels(); }
const CVIPixel& OG2BlockFiles::pixel() const { return m_reader->getPixelProps(); }
const CVIGeoCoord* OG2BlockFiles::geoCoord() const {
  return m_reader->isGeoCoordImplicit() ? nullptr : &m_reader->getGeoCoord();
}

}  // namespace Corvane
