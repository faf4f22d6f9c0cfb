// The codec's view of one generation-3 file: the container opens it and lists
// its images; an image source presents one image (record, size, levels,
// georeferencing and pixel record); a plane source prepares the image's
// planeset for decoding (memory model, plane store, location table) and hands
// out store clients, each with its own plane reader and stream copy.
// OG3MetadataSupport lists the metadata blocks of a file and queues blocks to
// add when a file is written.
//
// Caller's contract:
//   - The file stream belongs to the caller and must outlive the container.
//     With keepOpen 1 it stays open between operations; otherwise every
//     operation that needs it opens it and closes it again.
//   - Image and plane sources borrow packets from the container and must not
//     outlive it.
//   - Every query of the packet database runs inside the container's critical
//     section, so clients on several threads may load packets at once. Open,
//     the memory-model decision and metadata actions run on one thread.
//   - setKeyProvider gives the locks of the container's images the provider
//     of the decoder that opened it (see waveletcodec/keys/CVKeyProvider.h).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "foundation/io/CVIOStream.h"
#include "foundation/support/CVSharedPtr.h"
#include "foundation/support/CVStatus.h"
#include "foundation/support/CVUtils.h"
#include "waveletcodec/keys/CVKeyProvider.h"
#include "waveletcodec/og3/OG3ImageInfo.h"
#include "waveletcodec/og3/OG3PacketDB.h"
#include "waveletcodec/og3/OG3PlaneStore.h"

namespace Corvane {

// ---------------------------------------------------------------------------
// Image list and metadata descriptions
// ---------------------------------------------------------------------------

enum : int32_t {
  OG3_IMAGE_OG3 = 2,  // made from an image header packet
  OG3_IMAGE_OG2 = 3,  // an embedded generation-2 file
};

struct OG3ImageDesc {
  int32_t imageId = 0;
  int32_t kind = 0;
};

struct OG3MetadataDesc {
  uint32_t kind = 0;   // key1
  uint32_t index = 0;  // key2
  int32_t imageId = 0;
  bool operator==(const OG3MetadataDesc& o) const { return kind == o.kind && index == o.index && imageId == o.imageId; }
};

// Writes one metadata block for a file being written.
class OG3MetadataAdderDelegate {
 public:
  virtual ~OG3MetadataAdderDelegate() {}
  virtual CV_STATUS write(const OG3MetadataDesc& desc, CVIOStreamInf& stream) = 0;
  // Whether the block is stored with a uint32 length in front.
  virtual bool lengthPrefixed() const { return true; }
};

// What metadata actions need of a packet writer.
class OG3MetadataPacketWriter {
 public:
  virtual ~OG3MetadataPacketWriter() {}
  virtual CV_STATUS writeMetadataPacket(OG3MetadataPacket& packet) = 0;
};

class OG3Container;

class OG3MetadataSupport {
 public:
  class Action {
   public:
    virtual ~Action() {}
    virtual CV_STATUS apply(OG3MetadataPacketWriter& writer) = 0;
    virtual CV_STATUS applyTo(DB& db) = 0;
  };
  class AddAction : public Action {
   public:
    AddAction(const OG3MetadataDesc& d, std::shared_ptr<OG3MetadataAdderDelegate> delegate)
        : m_desc(d), m_delegate(std::move(delegate)) {}
    // The block into a packet (kind 2, key1 the kind, key2 the index).
    CV_STATUS apply(OG3MetadataPacketWriter& writer) override;
    CV_STATUS applyTo(DB& db) override;

   private:
    OG3MetadataDesc m_desc;
    std::shared_ptr<OG3MetadataAdderDelegate> m_delegate;
  };

  // container null for a file written from scratch.
  explicit OG3MetadataSupport(OG3Container* container) : m_container(container) {}
  // Loads every metadata packet of the container and records them.
  CV_STATUS init();
  bool contains(const OG3MetadataDesc& d) const;
  bool isAdded(const OG3MetadataDesc& d) const;
  // 2009 when already added.
  CV_STATUS add(const OG3MetadataDesc& d, std::shared_ptr<OG3MetadataAdderDelegate> delegate);
  // The whole block into stream; 2009 when the file has none.
  CV_STATUS readBlock(const OG3MetadataDesc& d, CVIOStreamInf& stream);
  // Every pending action in order, each removed once applied.
  CV_STATUS applyActions(OG3MetadataPacketWriter& writer);
  // The georeferencing and pixel record (metadata kind 3, index 0) of an
  // image; found false when the file has none.
  CV_STATUS readProperties(int32_t imageId, OG3GeoPixelRecord& record, uint32_t colorModel, bool& found);

  const std::list<OG3MetadataDesc>& found() const { return m_found; }

 private:
  std::list<std::unique_ptr<Action>> m_actions;
  OG3Container* m_container;
  std::list<OG3MetadataDesc> m_found;
  std::list<OG3MetadataDesc> m_added;
};

// Writes a queued block (with its length prefix) as the body of an entry added
// to a database.
class OG3MetadataInternalAdderDelegate : public DBIndirectStreamDelegate {
 public:
  OG3MetadataInternalAdderDelegate(const OG3MetadataDesc& d, std::shared_ptr<OG3MetadataAdderDelegate> delegate)
      : m_desc(d), m_delegate(std::move(delegate)) {}
  // 2002 when the block is 4 GiB or more (nothing is written then).
  CV_STATUS writeBody(CVIOStreamInf& stream) override;

 private:
  OG3MetadataDesc m_desc;
  std::shared_ptr<OG3MetadataAdderDelegate> m_delegate;
};

// ---------------------------------------------------------------------------
// Containers
// ---------------------------------------------------------------------------

class OG3Container {
 public:
  OG3Container() {}
  virtual ~OG3Container();
  OG3Container(const OG3Container&) = delete;
  OG3Container& operator=(const OG3Container&) = delete;

  // Indexes the file and lists its images; 2010 when already opened.
  virtual CV_STATUS open();
  virtual CV_STATUS readPackets() = 0;

  CV_STATUS findPackets(const OG3PacketType& query, std::vector<DBObject*>& out);
  CV_STATUS findPacket(const OG3PacketType& query, DBObject*& out);
  // The first image with that id; 2009 when there is none.
  CV_STATUS findImage(int32_t imageId, OG3ImageDesc& out) const;
  const std::list<OG3ImageDesc>& imageList() const { return m_images; }
  const OG3FileVersion& fileVersion() const { return m_db->version; }
  OG3PacketDB* database() const { return m_db.get(); }
  OG3MetadataSupport* metadata() const { return m_metadata.get(); }
  bool isOpened() const { return m_opened; }

  void setKeyProvider(const CVSharedPtr<KeyProvider>& provider);
  CVSharedPtr<KeyProvider> keyProvider() const { return m_keyProvider; }

 protected:
  std::unique_ptr<OG3PacketDB> m_db;
  bool m_opened = false;
  std::list<OG3ImageDesc> m_images;
  std::unique_ptr<CVCriticalSection> m_section;
  std::unique_ptr<OG3MetadataSupport> m_metadata;
  CVSharedPtr<KeyProvider> m_keyProvider;
};

class OG3FileSimpleContainer : public OG3Container {
 public:
  // stream is not owned; keepOpen 1 keeps it open between operations.
  OG3FileSimpleContainer(CVIOStreamInf* stream, int32_t keepOpen) : m_stream(stream), m_keepOpen(keepOpen) {}
  CV_STATUS open() override;
  CV_STATUS readPackets() override;

  // A window onto the body of the image's embedded generation-2 file, over a
  // stream copy of its own (owned by the window). 2010 when the image has no
  // single kind-7 packet, 1 when the stream cannot be copied, 2012 out of
  // memory.
  CV_STATUS openEmbeddedImage(int32_t imageId, CVIOStreamInf*& out);

  CVIOStreamInf* stream() const { return m_stream; }
  int32_t keepOpen() const { return m_keepOpen; }
  int64_t fileLength() const { return m_fileLength; }
  // Opens the stream when it is closed; endAccess applies the keep-open rule.
  CV_STATUS beginAccess();
  CV_STATUS endAccess();

 private:
  CVIOStreamInf* m_stream;
  int64_t m_fileLength = 0;
  int32_t m_keepOpen;
};

// A copy of a stream with a file position of its own: duplicates of a
// sub-stream share their base's position, so the base is copied as well.
CVIOStreamInf* og3DuplicateStream(CVIOStreamInf& stream);

// ---------------------------------------------------------------------------
// Image sources
// ---------------------------------------------------------------------------

class OG3ImageSource {
 public:
  OG3ImageSource(OG3Container& container, int32_t imageId) : m_container(container), m_imageId(imageId) {}
  virtual ~OG3ImageSource() {}
  OG3ImageSource(const OG3ImageSource&) = delete;
  OG3ImageSource& operator=(const OG3ImageSource&) = delete;

  // 2010 when already opened or the image has no single header packet; 2005
  // for a band transform the decoder cannot undo.
  virtual CV_STATUS open();
  // rect (full-resolution pixels, relative to the extract) at level, with the
  // extract's origin at that level as 0, 0.
  void levelRect(const OG3Rect& rect, int32_t level, OG3Rect& out) const;
  CV_STATUS levelSize(int32_t level, int32_t& width, int32_t& height) const;

  const OG3ImageInfo& info() const { return *m_info; }
  OG3HeaderPacket* headerPacket() const { return m_header; }
  int32_t imageId() const { return m_imageId; }
  OG3Container& container() const { return m_container; }
  uint32_t bands() const { return m_info->bands; }
  uint32_t bytesPerSample() const { return (m_info->precision + 7u) / 8u; }
  uint32_t levels() const { return (uint32_t)(m_info->levels - (m_info->extract ? m_info->removedLevels : 0)); }
  int32_t width() const { return m_width; }
  int32_t height() const { return m_height; }
  bool isExtract() const;
  const OG3GeoPixelRecord& properties() const { return *m_properties; }
  bool hasProperties() const { return m_hasProperties; }

 protected:
  OG3Container& m_container;
  bool m_opened = false;
  int32_t m_imageId;
  std::unique_ptr<OG3ImageInfo> m_info;
  OG3HeaderPacket* m_header = nullptr;
  int32_t m_width = 0, m_height = 0;
  std::unique_ptr<OG3GeoPixelRecord> m_properties;
  bool m_hasProperties = false;
};

class OG3FileSimpleImageSource : public OG3ImageSource {
 public:
  OG3FileSimpleImageSource(OG3FileSimpleContainer& container, int32_t imageId)
      : OG3ImageSource(container, imageId), m_file(container) {}
  CV_STATUS open() override;
  OG3FileSimpleContainer& fileContainer() const { return m_file; }

 private:
  OG3FileSimpleContainer& m_file;
};

// ---------------------------------------------------------------------------
// Plane sources
// ---------------------------------------------------------------------------

// The memory model: the environment's choice ("partia..." 3, "full..." 2,
// "default..." 4; env null or anything else keeps given), then for 4 the
// estimate (2^28 bytes or more: partial), then partial only for pipe order,
// the data-first layout and planeset major version 0.
int32_t og3DecideMemoryModel(const char* env, int32_t given, uint64_t estimate, uint32_t ordering, uint32_t layout,
                             uint8_t planesetMajor);
// Bytes the full table is expected to take.
uint64_t og3EstimateMemory(const OG3ImageInfo& info, uint64_t chunkCount);

class OG3PlaneSource {
 public:
  explicit OG3PlaneSource(OG3ImageSource& image) : m_image(image) {}
  virtual ~OG3PlaneSource() {}
  OG3PlaneSource(const OG3PlaneSource&) = delete;
  OG3PlaneSource& operator=(const OG3PlaneSource&) = delete;

  virtual CV_STATUS open();
  // A new client (owned by the caller); null when no reader can be made.
  virtual OG3PlaneStoreClient* createClient() = 0;

  const OG3ImageInfo& planeInfo() const { return *m_planeInfo; }
  OG3ImageSource& imageSource() const { return m_image; }
  OG3PlanesetPacket* planeset() const { return m_planeset; }
  OG3SecurityPacket* security() const { return m_security; }
  CVLock* lock() const;
  OG3PlaneStore* store() const { return m_store; }

 protected:
  OG3ImageSource& m_image;
  OG3PlaneStore* m_store = nullptr;
  std::unique_ptr<OG3ImageInfo> m_planeInfo;
  OG3PlanesetPacket* m_planeset = nullptr;
  OG3SecurityPacket* m_security = nullptr;
};

class OG3FileSimplePlaneSource : public OG3PlaneSource {
 public:
  // memoryModel 2 full, 3 partial, 4 decided from the estimate.
  OG3FileSimplePlaneSource(OG3FileSimpleImageSource& image, int32_t memoryModel)
      : OG3PlaneSource(image), m_file(image), m_model(memoryModel) {}
  // 2010 without a planeset or for a layout no reader knows; 2004 when no
  // stream copy can be made; the scan's status otherwise.
  CV_STATUS open() override;
  // Over a stream copy of its own, with read buffers when
  // OG3_USE_STREAM_BUFFERS is set.
  OG3FilePlaneStoreClient* createClient() override;
  uint64_t estimateMemory() const;
  int32_t memoryModel() const { return m_model; }
  OG3FilePlaneStore* fileStore() const { return m_fileStore.get(); }
  OG3FileSimpleImageSource& fileImageSource() const { return m_file; }

 private:
  OG3FileSimpleImageSource& m_file;
  std::unique_ptr<OG3FilePlaneStore> m_fileStore;
  int32_t m_model;
};

// The estimate for an image id of a container: 2010 when its header or
// planeset is missing.
CV_STATUS og3EstimateMemory(OG3Container& container, int32_t imageId, uint64_t& out);

}  // namespace Corvane
