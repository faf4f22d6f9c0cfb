// The plane store: where the first data chunk of every subblock with data
// lies, found by one scan of the plane when the plane source opens, so that
// store clients can fetch any subblock's chunks in any order.
//
// Two tables trade memory for speed (the memory model):
//   2 full:    one 24-byte entry per subblock with data (from pools of 1024)
//              plus one pointer per subblock slot;
//   3 partial: one entry per subblock row plus a presence bit per subblock;
//              the other subblocks of a row are found by walking the index
//              forward from the row's entry or from the reader's last walk
//              (data-first planes only).
//
// Caller's contract: the tables do not change after buildTable; each client
// has its own plane reader (own stream copy, own walk cache), so clients on
// several threads may fetch at once.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/support/CVStatus.h"
#include "waveletcodec/og3/OG3ImageInfo.h"
#include "waveletcodec/og3/OG3Lock.h"
#include "waveletcodec/og3/OG3PlaneReader.h"
#include "waveletcodec/og3/OG3PlaneStoreClient.h"

namespace Corvane {

enum : int32_t {
  OG3_MEMORY_MODEL_FULL = 2,
  OG3_MEMORY_MODEL_PARTIAL = 3,
  OG3_MEMORY_MODEL_DEFAULT = 4,
};

// A query for any chunk of a subblock.
inline OG3ChunkPos og3AnyChunk(uint32_t subband, uint32_t index) {
  OG3ChunkPos p;
  p.index = index;
  p.subband = (uint8_t)subband;
  p.band = 0xFFFF;
  p.plane = 0xFF;
  return p;
}

class OG3MSPTable {
 public:
  explicit OG3MSPTable(const OG3ImageInfo& info) : m_info(info) {}
  virtual ~OG3MSPTable() {}
  virtual CV_STATUS add(const OG3ChunkPos& pos, const OG3ChunkLocation& loc) = 0;
  // found with the place to fetch from (position and locations).
  virtual CV_STATUS find(const OG3ChunkPos& query, OG3PlaneReader& reader, bool& found, OG3ChunkLocation& out) = 0;
  // Whether the subblock has data, without reading anything.
  virtual bool has(uint32_t subband, uint32_t index) const = 0;

 protected:
  const OG3ImageInfo& m_info;
};

class OG3FullMSPTable : public OG3MSPTable {
 public:
  explicit OG3FullMSPTable(const OG3ImageInfo& info);
  CV_STATUS add(const OG3ChunkPos& pos, const OG3ChunkLocation& loc) override;
  CV_STATUS find(const OG3ChunkPos& query, OG3PlaneReader& reader, bool& found, OG3ChunkLocation& out) override;
  bool has(uint32_t subband, uint32_t index) const override;
  uint32_t entryCount() const { return m_count; }

 private:
  struct Entry {
    int64_t dataPos;
    int64_t headerPos;
    uint16_t band;
    uint8_t plane;
  };
  static_assert(sizeof(Entry) == 24, "24 bytes per subblock with data");
  static constexpr uint32_t POOL = 1024;
  const Entry* entry(uint32_t s, uint32_t index) const;

  std::vector<std::unique_ptr<Entry*[]>> m_table;  // per subband, made on first use
  std::vector<std::unique_ptr<Entry[]>> m_pools;
  uint32_t m_used = POOL;  // in the newest pool
  uint32_t m_count = 0;
};

class OG3PartialMSPTable : public OG3MSPTable {
 public:
  explicit OG3PartialMSPTable(const OG3ImageInfo& info);
  CV_STATUS add(const OG3ChunkPos& pos, const OG3ChunkLocation& loc) override;
  CV_STATUS find(const OG3ChunkPos& query, OG3PlaneReader& reader, bool& found, OG3ChunkLocation& out) override;
  bool has(uint32_t subband, uint32_t index) const override;

 private:
  struct RowEntry {
    int64_t dataPos;
    int64_t headerPos;
    uint16_t column;
    uint16_t band;
    uint8_t plane;
    std::unique_ptr<uint8_t[]> present;  // one bit per column, least significant first
  };
  struct RowTable {
    std::vector<std::unique_ptr<RowEntry>> rows;
  };
  std::vector<std::unique_ptr<RowTable>> m_subbands;
};

class OG3PlaneStore {
 public:
  explicit OG3PlaneStore(const OG3ImageInfo& info) : m_info(info) {}
  virtual ~OG3PlaneStore() {}
  const OG3ImageInfo& info() const { return m_info; }

 protected:
  const OG3ImageInfo& m_info;
};

class OG3FilePlaneStore : public OG3PlaneStore {
 public:
  OG3FilePlaneStore(const OG3ImageInfo& info, int32_t memoryModel) : OG3PlaneStore(info), m_model(memoryModel) {}
  // Scans the plane with reader. 2015 for a memory model other than 2 or 3;
  // the scan's status otherwise.
  CV_STATUS buildTable(OG3FilePlaneReader& reader);
  // Keeps the first data chunk of each subblock.
  CV_STATUS recordChunk(const OG3ChunkPos& pos, const OG3ChunkLocation& loc);
  CV_STATUS lookup(const OG3ChunkPos& query, OG3PlaneReader& reader, bool& found, OG3ChunkLocation& out);
  bool has(uint32_t subband, uint32_t index) const;
  // Every chunk released first; a subblock without data leaves them absent.
  CV_STATUS fetch(uint32_t subband, uint32_t index, OG3PlaneReader& reader, SubblockChunk* chunks);
  int32_t memoryModel() const { return m_model; }

 private:
  std::unique_ptr<OG3MSPTable> m_table;
  int32_t m_model;
  bool m_hasLast = false;
  OG3ChunkPos m_last;
};

// One decoding pipeline's access to the store: its own reader, the image's
// lock (null for an unlocked image, not owned).
class OG3FilePlaneStoreClient : public OG3PlaneStoreClient {
 public:
  // reader owned (may be null: every fetch then fails with 2015).
  OG3FilePlaneStoreClient(OG3FilePlaneStore& store, OG3FilePlaneReader* reader, CVLock* lock);
  ~OG3FilePlaneStoreClient() override;

  bool hasData(uint32_t subband, uint32_t first, uint32_t last) override;
  CV_STATUS fetch(uint32_t subband, uint32_t index, SubblockChunk* chunks) override;
  // Locked images: 2011 when the image has no lock or a chunk's key cannot
  // be unlocked.
  CV_STATUS fetchDecrypted(uint32_t subband, uint32_t index, SubblockChunk* chunks, bool decrypt) override;
  CV_STATUS beginAccess() override;
  CV_STATUS endAccess() override;

  OG3FilePlaneReader* reader() const { return m_reader.get(); }
  CVLock* lock() const { return m_lock; }

 private:
  OG3FilePlaneStore& m_store;
  const OG3ImageInfo& m_info;
  std::unique_ptr<OG3FilePlaneReader> m_reader;
  CVLock* m_lock;
};

}  // namespace Corvane
