/*
 * Opens a generation-3 container, passes on the properties its reader gives, and hands the file to
 * the block splitter. open() has to succeed before the accessors or split() are used, since it
 * sets the reader that the accessors go through and the path that split() opens again. A file that
 * is no such container gives false, while a failure after that check ends the process.
 */
#include "tools/georaster-load/og3_blocks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "waveletcodec/component/OrvixImageReaders.h"
#include "waveletcodec/og3/OG3Container.h"

namespace Corvane {

OG3BlockSource::OG3BlockSource() {}

OG3BlockSource::~OG3BlockSource() {
  // Released in the destructor body, before the members go: the container under the reader was
  // built on m_file's raw pointer.
  if (m_reader != nullptr) m_reader->release();
}

bool OG3BlockSource::open(const std::string& path) {
  // "ovrm" and the first version byte 3 make a generation-3 container.
  uint8_t head[5] = {};
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    // The full five bytes are required, so an empty or shorter file is refused here too.
    if (n != sizeof head || std::memcmp(head, "ovrm", 4) != 0 || head[4] != 3) return false;
  } else {
    return false;
  }
  m_path = path;
  m_file.reset(new CVIOFileStream());
  CV_STATUS s = m_file->initialize(path.c_str(), "rb");
  if (s == CV_OK) s = m_file->open();
  OG3FileSimpleContainer* container = nullptr;
  if (s == CV_OK) {
    container = new OG3FileSimpleContainer(m_file.get(), 1);
    s = container->open();
  }
  if (s == CV_OK) {
    m_reader = OG3SingleImageReader::create();
    // With this the container belongs to the reader, so only the branch that never made a reader
    // deletes it; there the pointer may still be null, which delete accepts.
    m_reader->setOwnsContainer(true);
    s = m_reader->initialize(container, container->imageList().empty() ? 0 : container->imageList().front().imageId,
                             nullptr, 1, 1);
  } else {
    delete container;
  }
  if (s != CV_OK) {
    std::fprintf(stderr, "georaster-load: %s: the OG3 reader refuses it (status %u)\n", path.c_str(), (unsigned)s);
    std::exit(1);
  }
  return true;
}

uint32_t OG3BlockSource::width() const { return m_reader->getWidth(); }
uint32_t OG3BlockSource::height() const { return m_reader->getHeight(); }
uint8_t OG3BlockSource::levels() const { return m_reader->getNumLevels(); }
uint32_t OG3BlockSource::subblockSide() const { return m_reader->subblockSize(); }
const CVIPixel& OG3BlockSource::pixel() const { return m_reader->getPixelProps(); }
const CVIGeoCoord* OG3BlockSource::geoCoord() const {
  return m_reader->isGeoCoordImplicit() ? nullptr : &m_reader->getGeoCoord();
}

CV_STATUS OG3BlockSource::split(uint32_t blockWidth, uint32_t blockHeight, const OG3BlockSink& sink,
                                OG3SplitSummary& summary) {
  // A stream of its own: the reader keeps its position in the other.
  CVIOFileStream file;
  CV_STATUS s = file.initialize(m_path.c_str(), "rb");
  if (s == CV_OK) s = file.open();
  if (s != CV_OK) return s;
  return splitOG3IntoBlocks(file, blockWidth, blockHeight, sink, summary);
}

}  // namespace Corvane
