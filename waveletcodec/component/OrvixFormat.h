// The entry to both generations of the Orvix format: a file is known by its
// magic "ovrm" and its version byte (1 or 2: a generation-2 file; 3: a
// generation-3 container). The stage manager lists the file's images (one
// for a generation-2 file; for a container, its generation-3 images and its
// embedded generation-2 files) and makes a reader for each on request. The
// front's reader presents the whole file as one image stage: the single
// image itself, or a mosaic of all of them.
//
// The extractor form also serves the file's compressed data to remote
// clients: a description of every image, and replies to request messages.
// With one image that is the image's own extract format; with several, the
// generation-3 message stream, each message tagged with its image id, the
// generation-2 parts carried as foreign messages (11 descriptions, 13
// replies).
//
// Requests come from remote clients: the hexadecimal text form is parsed
// strictly (pairs of hex digits; anything else is refused with 1), and a
// request naming an image the file does not hold is skipped.
//
// Keys: setKeyProvider gives every reader the provider of the decoder that
// opens the file (see OrvixImageReaders.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "foundation/io/CVFilePath.h"
#include "foundation/support/CVSharedPtr.h"
#include "imagepipeline/filters/CVIImageFilter.h"
#include "imagepipeline/readers/CVIImageStageManager.h"
#include "waveletcodec/component/OrvixReaderInterface.h"
#include "waveletcodec/keys/CVKeyProvider.h"
#include "waveletcodec/og3/OG3Container.h"

namespace Corvane {

class CVIMosaicFilter;

// The magic and the four version bytes behind it; the stream is left at 0.
// 50607 for a short read or another magic.
CV_STATUS readMagic(CVIOStreamInf& stream, uint8_t version[4]);

enum : int32_t {
  ORVIX_IMAGE_OG2 = 1,
  ORVIX_IMAGE_OG3 = 2,
};

// One image of the file.
struct OrvixImageRecord {
  int32_t imageId = 0;  // 0 in a generation-2 file
  int32_t kind = 0;     // ORVIX_IMAGE_*
  uint8_t levels = 0;   // known once a reader was made
  uint8_t locked = 0;
  uint8_t chunkWords = 0;     // generation 3: chunks carry distortion words
  int32_t subblockSize = 0;   // generation 3: the side of a subblock
};

class OrvixImageStageManager : public CVIImageStageManager {
 public:
  static OrvixImageStageManager* create();

  // readMagic, then (version 3) the container over the stream and its image
  // list. The stream is open and not owned. 50607 for another version, 8
  // out of memory; the container's statuses pass through.
  CV_STATUS openStream(CVIOStreamInf* stream, int32_t memoryModel, int32_t streamMode);
  // The file opened for reading (50613 when it cannot be, with its path as
  // status data), then openStream; the manager owns that stream.
  CV_STATUS openFile(const CVFileSpec& file, int32_t memoryModel, int32_t streamMode);
  // The provider of the decoder that opens the file (before openStream).
  void setKeyProvider(const CVSharedPtr<KeyProvider>& provider) { m_keyProvider = provider; }

  // The reader of image index (count 1 for the caller): 3 for an index
  // beyond the file's images, 50612 for an unknown kind. The image's record
  // takes the reader's level count and lock flag.
  CV_STATUS createImageStage(int32_t index, CVIImageStage*& stage) override { return createStage(index, stage); }
  virtual CV_STATUS createStage(int32_t index, CVIImageStage*& out);
  // Memory model 1 becomes 2 when the container's generation-3 images need
  // more than 2^28 bytes of tables.
  virtual CV_STATUS adjustMemoryModel();
  virtual CV_STATUS createOG2Reader(int32_t imageId, CVIImageStage*& out);
  virtual CV_STATUS createOG3Reader(int32_t imageId, CVIImageStage*& out);

  const std::vector<OrvixImageRecord>& records() const { return m_records; }
  // The index of the image with that id, or -1.
  int32_t indexOf(int32_t imageId) const;
  const uint8_t* version() const { return m_version; }
  int32_t memoryModel() const { return m_memoryModel; }
  int32_t streamMode() const { return m_streamMode; }
  OG3FileSimpleContainer* container() const { return m_container.get(); }
  CVIOStreamInf* stream() const { return m_stream; }
  bool hasOG2Images() const { return m_hasOG2; }
  bool hasOG3Images() const { return m_hasOG3; }

 protected:
  OrvixImageStageManager() {}
  ~OrvixImageStageManager() override;
  CV_STATUS listImages(int32_t count, int32_t memoryModel, int32_t streamMode);

  CVSharedPtr<KeyProvider> m_keyProvider;

 private:
  CVIOStreamInf* m_stream = nullptr;
  bool m_ownsStream = false;
  int32_t m_memoryModel = ORVIX_MEMORY_DEFAULT;
  int32_t m_streamMode = ORVIX_STREAM_REOPEN;
  uint8_t m_version[4] = {0, 0, 0, 0};
  std::unique_ptr<OG3FileSimpleContainer> m_container;
  std::vector<OrvixImageRecord> m_records;
  bool m_hasOG2 = false;
  bool m_hasOG3 = false;
};

// A manager whose readers are extractors.
class PintleExtractorManager : public OrvixImageStageManager {
 public:
  static PintleExtractorManager* create();
  CV_STATUS createOG2Reader(int32_t imageId, CVIImageStage*& out) override;
  CV_STATUS createOG3Reader(int32_t imageId, CVIImageStage*& out) override;

 protected:
  PintleExtractorManager() {}
};

class OrvixImageReader : public CVIImageFilter, public OrvixImageReaderInterface {
 public:
  static OrvixImageReader* create();

  // Over the manager (retained): image 0 as the source, or, with several
  // images, a mosaic of all of them (closing unused tiles unless the flag is
  // false and the memory model is 4). The world file's numbers, when one is
  // given and readable, replace the geo coordinates. 8 out of memory; the
  // statuses of the readers and the mosaic pass through.
  CV_STATUS initialize(OrvixImageStageManager* manager, CVIOStreamInf* worldFile, bool mosaicFlag);

  // The largest over the images.
  uint8_t getNumLevels() const override { return m_levels; }
  bool isLocked() const override { return m_anyLocked; }
  // The file's version bytes.
  void getVersion(uint8_t& major, uint8_t& minor, uint8_t& revision, uint8_t& fourth) const override;

  bool hasMosaic() const { return m_mosaic != nullptr; }
  OrvixImageStageManager* manager() const { return m_manager; }

 protected:
  OrvixImageReader() {}
  ~OrvixImageReader() override;

  OrvixImageStageManager* m_manager = nullptr;  // counted
  CVIMosaicFilter* m_mosaic = nullptr;          // the source, held through the filter base
  CVIImageStage* m_single = nullptr;            // the source, held through the filter base
  uint8_t m_levels = 0;
  bool m_anyLocked = false;
};

class OrvixImageExtractor : public OrvixImageReader, public OrvixImageExtractorBase {
 public:
  static OrvixImageExtractor* create();

  // Must be called before initialize.
  void setKeyProvider(const CVSharedPtr<KeyProvider>& provider) { m_keyProvider = provider; }
  // A file by name, with the world file next to it when useWorldFile is
  // set; or a stream the caller opened (and keeps), with an optional world
  // file stream. Statuses of the manager and the reader pass through.
  CV_STATUS initialize(const CVFileSpec& file, bool useWorldFile, int32_t memoryModel, int32_t streamMode);
  CV_STATUS initialize(CVIOStreamInf* stream, CVIOStreamInf* worldFile, int32_t memoryModel, int32_t streamMode);

  // 4 without an image; the statuses of the image extractors and of the
  // message framing pass through.
  CV_STATUS writeDescription(CVIOStreamInf& out) override;
  CV_STATUS handleRequests(CVIOStreamInf& requests, CVIOStreamInf& replies) override;
  // Requests as text of hexadecimal digit pairs: 1 for any other character
  // or an odd count of digits (nothing is answered then).
  CV_STATUS handleRequestText(CVIOStreamInf& text, CVIOStreamInf& replies);

 protected:
  OrvixImageExtractor() {}
  ~OrvixImageExtractor() override;

 private:
  CV_STATUS initializeManager(bool fromFile, const CVFileSpec* file, CVIOStreamInf* stream, CVIOStreamInf* worldFile,
                              bool useWorldFile, int32_t memoryModel, int32_t streamMode);
  // The extractor of image index, made once and kept (no new reference).
  CV_STATUS extractorAt(int32_t index, OrvixImageExtractorBase*& out);

  CVSharedPtr<KeyProvider> m_keyProvider;
  std::map<int32_t, CVIImageStage*> m_extractors;  // counted, by image index
};

// The world file next to file (its extension replaced), opened for reading;
// null unless use is set and the file exists. The caller deletes it.
CVIOStreamInf* openWorldFileStream(const CVFileSpec& file, bool use);

// Hexadecimal digit pairs of text into bytes: false for anything else.
bool decodeHexPairs(const uint8_t* text, size_t length, std::vector<uint8_t>& bytes);

}  // namespace Corvane
