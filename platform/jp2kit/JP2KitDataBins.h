// The data-bin cache of the kit layer: a JPEG 2000 file kept as data-bins
// in the sense of the JPIP cache model (the main header, the tile headers,
// the precincts and the metadata of each codestream, each a byte string of
// its own), filled piece by piece by whoever fetches them.
//
// A data-bin is named by its class, the codestream id and its id within the
// class. It grows by addToDataBin at running offsets; it is complete once a
// piece with the final flag has reached its end. setReadScope makes one
// data-bin the bytes that read, seek and getPosition work on (the cache is
// a compressed source over that scope). It is virtual so that a cache that
// fetches lazily can load the data-bin just before it becomes the scope.
//
// Contract: offsets and counts from outside are checked; a piece that would
// leave a gap, overflow or exceed kMaxDataBinBytes is refused. Nothing here
// is locked; callers serialise the use of one cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "platform/jp2kit/JP2KitStreams.h"

namespace Corvane {
namespace jp2kit {

// Data-bin classes as the JPIP cache model numbers them.
enum DataBinClass : int32_t {
  BIN_PRECINCT = 0,
  BIN_TILE_HEADER = 1,
  BIN_TILE = 2,
  BIN_MAIN_HEADER = 3,
  BIN_METADATA = 4,
  BIN_CLASS_COUNT = 5,
};

class DataBinCache : public CompressedSource {
 public:
  // No data-bin grows past this (1 GiB).
  static constexpr int64_t kMaxDataBinBytes = int64_t(1) << 30;

  DataBinCache() {}
  ~DataBinCache() override {}
  DataBinCache(const DataBinCache&) = delete;
  DataBinCache& operator=(const DataBinCache&) = delete;

  // The bytes held of the data-bin from its start (0 for one never added
  // to) and whether they are all of it.
  int64_t getDataBinLength(int32_t cls, int64_t stream, int64_t id, bool& complete) const;
  // Adds count bytes at offset. final: the piece ends the data-bin.
  // addAsMostRecent and markIfAugmented are recorded with the data-bin.
  // Bytes already held are kept (a piece may overlap them); a piece that
  // starts past the held bytes, a class outside 0..4, a negative stream or
  // id, or a data-bin that would outgrow kMaxDataBinBytes is refused (false).
  bool addToDataBin(int32_t cls, int64_t stream, int64_t id, const uint8_t* data, int64_t offset, int64_t count,
                    bool final, bool addAsMostRecent = true, bool markIfAugmented = false);
  // Marks the data-bin as used by the reader; false when the cache holds
  // nothing of it. The mark is kept until the data-bin is augmented.
  bool markDataBin(int32_t cls, int64_t stream, int64_t id);
  bool isMarked(int32_t cls, int64_t stream, int64_t id) const;

  // Makes the data-bin the read scope at position 0; the bytes it holds.
  // tnum names a tile for tile-based classes; -1 here.
  virtual int64_t setReadScope(int32_t cls, int64_t stream, int64_t id, int32_t tnum = -1);
  // The scope's bytes (null and 0 when the scope holds nothing).
  const uint8_t* getScopeBytes() const;
  int64_t getScopeLength() const;
  bool isScopeComplete() const;

  // The bytes held of a data-bin without changing the scope (null when
  // none).
  const uint8_t* peekDataBin(int32_t cls, int64_t stream, int64_t id, int64_t& length) const;

  // Bytes held over all data-bins.
  int64_t getTransferredBytes() const { return m_bytes; }
  size_t getDataBinCount() const { return m_bins.size(); }

  int32_t getCapabilities() override { return CAP_SEQUENTIAL | CAP_SEEKABLE; }
  int32_t read(uint8_t* buffer, int32_t count) override;
  bool seek(int64_t position) override;
  int64_t getPosition() override { return m_position; }
  // The scope's length once complete, -1 before.
  int64_t getLength() override;

 private:
  struct Bin {
    std::vector<uint8_t> bytes;
    bool complete = false;
    bool marked = false;
    bool mostRecent = false;
  };
  using Key = std::tuple<int32_t, int64_t, int64_t>;
  const Bin* find(int32_t cls, int64_t stream, int64_t id) const;

  std::map<Key, Bin> m_bins;
  Key m_scope{-1, -1, -1};
  int64_t m_position = 0;
  int64_t m_bytes = 0;
};

// A compressed source bound to one data-bin of a cache: each read sets that
// scope first, so the data-bin's bytes stay readable while other users of
// the cache move its scope (the box reader over metadata data-bin 0).
class DataBinSource : public CompressedSource {
 public:
  DataBinSource(DataBinCache* cache, int32_t cls, int64_t stream, int64_t id)
      : m_cache(cache), m_cls(cls), m_stream(stream), m_id(id) {}
  int32_t getCapabilities() override { return CAP_SEQUENTIAL | CAP_SEEKABLE; }
  int32_t read(uint8_t* buffer, int32_t count) override;
  bool seek(int64_t position) override;
  int64_t getPosition() override { return m_position; }
  int64_t getLength() override;

 private:
  DataBinCache* m_cache;
  int32_t m_cls;
  int64_t m_stream;
  int64_t m_id;
  int64_t m_position = 0;
};

}  // namespace jp2kit
}  // namespace Corvane
