// The image stages through which the format front reads one wavelet image,
// and their extractor forms, which also answer remote clients.
//
//   OG2ImageReader     a generation-2 file (or one embedded in a container,
//                      handed over as a window stream): metadata from the
//                      classical block behind the file's FF D0 record, the
//                      image database, and the strip decoder made at the
//                      first decode, after the lock check
//   OG3SingleImageReader  one image of a generation-3 container, decoded by
//                      the container's decoder tool, made at the first decode
//   OG2ImageExtractor, OG3SingleImageExtractor  the same, with the
//                      generation-2 extract messages or the generation-3
//                      server tool behind writeDescription and handleRequests
//
// Keys: a reader is given the provider of the decoder that opened it
// (setKeyProvider). A locked generation-2 image is checked against that
// provider, or the registered one of the image's provider type when the
// decoder has none; generation-3 locks get the provider through the
// container. A reader refuses to decode until a key passes; the check runs
// again at every decode until one does.
//
// Caller's contract: a reader is created by its create function (count 1),
// initialised once, then read any number of times. The container and the
// stream handed to initialize must outlive the reader unless the reader
// owns them; setOwner makes the reader hold a reference to whatever owns
// them (the stage manager), so that the reader may outlive its maker.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/support/CVSharedPtr.h"
#include "imagepipeline/core/CVIImageReader.h"
#include "waveletcodec/component/OrvixReaderInterface.h"
#include "waveletcodec/keys/CVKeyProvider.h"

namespace Corvane {

class Encryption;
class OG2Decoder;
class OG2ExtractorCore;
class OG2FileDBInfo;
class OG2DBInfo;
class OG3FileSimpleContainer;
class OG3ImageInfo;
class OG3FileSimpleDecoderTool;
class OG3FileSimpleImageSource;
class OG3FileSimplePlaneSource;
class OG3MessageReader;
class OG3MessageWriter;
class OG3ServerTool;

// The 32 bytes that a locked generation-2 image's signature deciphers to
// under the right key; every writer of locked generation-2 files enciphers
// this text as the image's IMAGE::SIGNATURE.
constexpr const char* OG2_LOCK_KNOWN_TEXT = "Corvane generation-2 lock text 1";
constexpr size_t OG2_LOCK_KNOWN_TEXT_SIZE = 32;

// The signature of the metadata deciphered by the cipher's key begins with
// the known text. A missing or short signature is not valid.
bool isOG2KeyValid(const CVIMetadataDatabase& metadata, Encryption& encryption);
// Gives the cipher the image's key: 0 when it holds it already or now does;
// the lookup status of the provider type, 4011 without a provider, 4005 for
// an empty key text, 4009 for one the cipher cannot take, 4006 for a key
// that does not open the image (the provider's fail is called). Never
// throws. preferred is the decoder's own provider (may be empty).
CV_STATUS unlockOG2Image(const CVIMetadataDatabase& metadata, Encryption& encryption,
                         const CVSharedPtr<KeyProvider>& preferred);

// What both readers share: the key provider and the owner reference.
class OrvixSingleReaderBase : public CVIGeoImageReader, public OrvixImageReaderInterface {
 public:
  void setKeyProvider(const CVSharedPtr<KeyProvider>& provider) { m_keyProvider = provider; }
  const CVSharedPtr<KeyProvider>& keyProvider() const { return m_keyProvider; }
  // Retained until the reader goes (null allowed).
  void setOwner(CVIReferenceCountedObject* owner);

 protected:
  OrvixSingleReaderBase();
  ~OrvixSingleReaderBase() override;
  // The world file's numbers replace the geo coordinates when stream is given.
  CV_STATUS applyWorldFile(CVIOStreamInf* stream);

  CVSharedPtr<KeyProvider> m_keyProvider;

 private:
  CVIReferenceCountedObject* m_owner = nullptr;  // counted
};

// ---------------------------------------------------------------------------
// Generation 2
// ---------------------------------------------------------------------------

class OG2ImageReader : public OrvixSingleReaderBase {
 public:
  static OG2ImageReader* create();

  // Opens the stream when it is closed, reads the metadata and the image
  // database, and takes the image's properties: 50605 when the metadata
  // cannot be positioned, 50601 for a band count without a colour space, 8
  // out of memory, 50603 for an unknown failure of the database; statuses
  // of the database and the metadata accessors pass through.
  CV_STATUS initialize(CVIOStreamInf* stream, CVIOStreamInf* worldFile, int32_t memoryModel, int32_t streamMode);
  // The destructor closes and deletes an owned stream.
  void setOwnsStream(bool owns) { m_ownsStream = owns; }

  uint8_t getNumLevels() const override;
  bool isLocked() const override { return m_locked; }
  void getVersion(uint8_t& major, uint8_t& minor, uint8_t& revision, uint8_t& fourth) const override;

  // The database's size at the level of mag; always 0.
  CV_STATUS getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override;
  // The lock check (at the first decode), then the strip decoder over the
  // scene's rectangle at its level; 8117 for a scene outside the image.
  CV_STATUS decodeBegin(const CVIScene& scene) override;
  CV_STATUS decodeStrip(CVISceneBuffer& buffer, const CVIScene& strip) override;
  CV_STATUS decodeEnd() override;

  OG2FileDBInfo* database() const { return m_fileDb; }
  Encryption* encryption() const { return m_encryption.get(); }
  // The metadata database as read, before the image-property tags were
  // taken into the reader's properties.
  const CVIMetadataDatabase& fileMetadata() const { return *m_fileMetadata; }
  // Whether the reader stored its stream's own name as IMAGE::INPUT_NAME.
  bool addedInputName() const { return m_addedInputName; }

 protected:
  OG2ImageReader();
  ~OG2ImageReader() override;
  // The database the decoder reads from the next decode on (not owned;
  // null: the stream's own); the decoder is made anew.
  void useDatabase(OG2DBInfo* db);
  // False when the image's metadata asks for no dither.
  bool dither() const { return m_dither; }

 private:
  CV_STATUS readMetadata();
  CV_STATUS setupImageProperties();

  std::unique_ptr<Encryption> m_encryption;
  bool m_dither = true;
  bool m_locked = false;
  std::unique_ptr<OG2Decoder> m_decoder;
  OG2FileDBInfo* m_fileDb = nullptr;  // owned
  OG2DBInfo* m_db = nullptr;          // the decoder's view of m_fileDb
  CVIOStreamInf* m_stream = nullptr;
  bool m_ownsStream = false;
  std::unique_ptr<CVIMetadataDatabase> m_fileMetadata;
  bool m_addedInputName = false;
};

class OG2ImageExtractor : public OG2ImageReader, public OrvixImageExtractorBase {
 public:
  static OG2ImageExtractor* create();

  // The reader's initialize, then the extractor core over a copy of the
  // metadata with the image's properties written into it. brief leaves the
  // second group of tags out of image-info messages.
  CV_STATUS initialize(CVIOStreamInf* stream, CVIOStreamInf* worldFile, int32_t memoryModel, int32_t streamMode,
                       bool brief);

  // The image-info message; replies to the extract request at the request
  // stream's position. The database is accessed and locked around each.
  CV_STATUS writeImageInfo(CVIOStreamInf& out);
  CV_STATUS answerRequest(CVIOStreamInf& request, CVIOStreamInf& reply);
  CV_STATUS writeDescription(CVIOStreamInf& out) override { return writeImageInfo(out); }
  CV_STATUS handleRequests(CVIOStreamInf& requests, CVIOStreamInf& replies) override {
    return answerRequest(requests, replies);
  }

 protected:
  OG2ImageExtractor();
  ~OG2ImageExtractor() override;

 private:
  template <class Work>
  CV_STATUS withDatabase(Work work);

  std::unique_ptr<OG2ExtractorCore> m_core;
};

// ---------------------------------------------------------------------------
// Generation 3
// ---------------------------------------------------------------------------

class OG3SingleImageReader : public OrvixSingleReaderBase {
 public:
  static OG3SingleImageReader* create();

  // Image imageId of the container (not owned unless setOwnsContainer):
  // its metadata block, image source and properties. 50605 when the
  // metadata cannot be copied, 50601 and 50602 for colour models and sample
  // types without a pixel type; statuses of the sources and the metadata
  // reader pass through.
  CV_STATUS initialize(OG3FileSimpleContainer* container, int32_t imageId, CVIOStreamInf* worldFile,
                       int32_t memoryModel, int32_t streamMode);
  void setOwnsContainer(bool owns) { m_ownsContainer = owns; }

  uint8_t getNumLevels() const override;
  bool isLocked() const override;
  void getVersion(uint8_t& major, uint8_t& minor, uint8_t& revision, uint8_t& fourth) const override;
  // Chunks carry distortion words; the side of a subblock.
  bool hasChunkWords() const;
  uint16_t subblockSize() const;

  CV_STATUS getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override;
  void setProgressDelegate(CVIProgressDelegate* delegate) override;
  void setInterruptDelegate(CVIInterruptDelegate* delegate) override;
  // The decoder tool is made at the first decode (50603 for a memory model
  // it does not know), given this reader's strip height, and read.
  CV_STATUS decodeBegin(const CVIScene& scene) override;
  CV_STATUS decodeStrip(CVISceneBuffer& buffer, const CVIScene& strip) override;
  CV_STATUS decodeEnd() override;

  OG3FileSimpleContainer* container() const { return m_container; }
  int32_t imageId() const { return m_imageId; }
  // The image record of the open image source (null before initialize).
  const OG3ImageInfo* imageInfo() const;

 protected:
  OG3SingleImageReader();
  ~OG3SingleImageReader() override;
  // Drops the decoder tool and the plane source, and with them every copy
  // of the container's stream they hold; the image source stays.
  void discardDecoding();
  // Drops the decoding parts, the image source and the container (deleted
  // when owned), then reads the same image of the new container (owned from
  // here on, also on failure) into a new image source. The properties set
  // at initialize stay.
  CV_STATUS replaceContainer(OG3FileSimpleContainer* container);
  virtual CV_STATUS createImageSource();
  virtual CV_STATUS createDecoderTool();

 private:
  CV_STATUS readMetadata();
  CV_STATUS setupImageProperties();

  OG3FileSimpleContainer* m_container = nullptr;
  bool m_ownsContainer = false;
  std::unique_ptr<OG3FileSimpleImageSource> m_imageSource;
  std::unique_ptr<OG3FileSimplePlaneSource> m_planeSource;
  OG3FileSimpleDecoderTool* m_tool = nullptr;  // counted
  int32_t m_imageId = 0;
};

class OG3SingleImageExtractor : public OG3SingleImageReader, public OrvixImageExtractorBase {
 public:
  static OG3SingleImageExtractor* create();

  // The reader's initialize, then the server tool of the image.
  CV_STATUS initialize(OG3FileSimpleContainer* container, int32_t imageId, CVIOStreamInf* worldFile,
                       int32_t memoryModel, int32_t streamMode);

  // The description messages (version, header, metadata and security
  // packets), and the replies to a whole request stream.
  CV_STATUS writeImageInfo(CVIOStreamInf& out);
  CV_STATUS answerRequest(CVIOStreamInf& request, CVIOStreamInf& reply);
  CV_STATUS writeDescription(CVIOStreamInf& out) override { return writeImageInfo(out); }
  CV_STATUS handleRequests(CVIOStreamInf& requests, CVIOStreamInf& replies) override {
    return answerRequest(requests, replies);
  }
  // Inside a stream of several images' messages: this image's description
  // (the version message only for the first image), and the answer to the
  // reader's current message.
  CV_STATUS writeDescriptionMessages(OG3MessageWriter& writer, bool first);
  CV_STATUS answerMessage(OG3MessageReader& reader, OG3MessageWriter& writer);

 protected:
  OG3SingleImageExtractor();
  ~OG3SingleImageExtractor() override;

 private:
  std::unique_ptr<OG3ServerTool> m_server;
};

}  // namespace Corvane
