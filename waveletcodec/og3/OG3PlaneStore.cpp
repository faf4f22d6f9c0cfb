/*
 * Turns one scan of a plane into a lookup from subblock to the file position of its first data
 * chunk, and serves chunk fetches from it. buildTable makes the table and runs the reader's scan,
 * which feeds recordChunk; without a table, lookups fail with CV_OG3_STATUS_INVALID. A client's
 * fetch goes through the store to the table's find, then to the reader's fetch at the place found.
 * Lookups leave the tables unchanged: what they remember goes into the caller's reader.
 */
#include "waveletcodec/og3/OG3PlaneStore.h"

#include <cstring>
#include <new>

namespace Corvane {

namespace {

// (band, plane) of a comes no later than b's, band first.
bool noLater(uint16_t band, uint8_t plane, const OG3ChunkPos& q) {
  if (q.band == 0xFFFF && q.plane == 0xFF) return true;  // any chunk
  // For a query at band 1, plane 5, an entry at band 1, plane 3 passes and so does band 0, plane
  // 7, while band 2, plane 0 does not.
  return band < q.band || (band == q.band && plane <= q.plane);
}

}  // namespace

// ---------------------------------------------------------------------------
// Full table
// ---------------------------------------------------------------------------

OG3FullMSPTable::OG3FullMSPTable(const OG3ImageInfo& info) : OG3MSPTable(info), m_table(info.subbandCount()) {}

const OG3FullMSPTable::Entry* OG3FullMSPTable::entry(uint32_t s, uint32_t index) const {
  if (s >= m_table.size() || !m_table[s] || index >= m_info.subblocksInSubband(s)) return nullptr;
  return m_table[s][index];
}

CV_STATUS OG3FullMSPTable::add(const OG3ChunkPos& pos, const OG3ChunkLocation& loc) {
  const uint32_t s = pos.subband;
  if (s >= m_table.size() || pos.index >= m_info.subblocksInSubband(s)) return CV_OG3_READ;
  if (!m_table[s]) {
    const uint64_t n = m_info.subblocksInSubband(s);
    // The trailing parentheses zero the array; a null pointer is what marks a subblock as having
    // no data.
    m_table[s].reset(new (std::nothrow) Entry*[n ? n : 1]());
    if (!m_table[s]) return CV_OG3_OUT_OF_MEMORY;
  }
  Entry*& slot = m_table[s][pos.index];
  if (slot) return CV_OK;  // the first data chunk stays
  // m_used starts at POOL, so the first entry also takes this branch. It goes back to 0 only once
  // the new pool is in the list, so after a failed allocation the next add tries again.
  if (m_used == POOL) {
    try {
      m_pools.emplace_back(new Entry[POOL]);
    } catch (...) {
      return CV_OG3_OUT_OF_MEMORY;
    }
    m_used = 0;
  }
  // Slots keep raw pointers into the pools. Growing m_pools moves only the owning pointers, not
  // the arrays, so earlier entries stay where they are.
  Entry* e = &m_pools.back()[m_used++];
  e->dataPos = loc.dataPos;
  e->headerPos = loc.headerPos;
  e->band = pos.band;
  e->plane = pos.plane;
  slot = e;
  ++m_count;
  return CV_OK;
}

// Answers from memory alone, without the reader. When the first chunk lies after the query's band
// and plane, found stays false with CV_OK and out is not written.
CV_STATUS OG3FullMSPTable::find(const OG3ChunkPos& q, OG3PlaneReader&, bool& found, OG3ChunkLocation& out) {
  found = false;
  const Entry* e = entry(q.subband, q.index);
  if (!e || !noLater(e->band, e->plane, q)) return CV_OK;
  found = true;
  out.pos.index = q.index;
  out.pos.band = e->band;
  out.pos.subband = q.subband;
  out.pos.plane = e->plane;
  out.dataPos = e->dataPos;
  out.headerPos = e->headerPos;
  return CV_OK;
}

bool OG3FullMSPTable::has(uint32_t s, uint32_t index) const { return entry(s, index) != nullptr; }

// ---------------------------------------------------------------------------
// Partial table
// ---------------------------------------------------------------------------

OG3PartialMSPTable::OG3PartialMSPTable(const OG3ImageInfo& info) : OG3MSPTable(info), m_subbands(info.subbandCount()) {}

// The first chunk recorded in a row gives the row its position and column; later ones just set
// their bit. With 10 columns, index 23 is row 2, column 3, so bit 3 of the first presence byte.
CV_STATUS OG3PartialMSPTable::add(const OG3ChunkPos& pos, const OG3ChunkLocation& loc) {
  const uint32_t s = pos.subband;
  if (s >= m_subbands.size() || pos.index >= m_info.subblocksInSubband(s)) return CV_OG3_READ;
  const OG3SubbandInfo& sb = m_info.subband(s);
  const uint32_t row = pos.index / sb.cols, col = pos.index % sb.cols;
  try {
    if (!m_subbands[s]) {
      m_subbands[s].reset(new RowTable());
      m_subbands[s]->rows.resize(sb.rows);
    }
    std::unique_ptr<RowEntry>& r = m_subbands[s]->rows[row];
    if (!r) {
      r.reset(new RowEntry());
      r->dataPos = loc.dataPos;
      r->headerPos = loc.headerPos;
      r->column = (uint16_t)col;
      r->band = pos.band;
      r->plane = pos.plane;
      const size_t bytes = ((size_t)sb.cols + 7) / 8;
      r->present.reset(new uint8_t[bytes]);
      std::memset(r->present.get(), 0, bytes);
    }
    r->present[col / 8] |= (uint8_t)(1u << (col % 8));
  } catch (...) {
    return CV_OG3_OUT_OF_MEMORY;
  }
  return CV_OK;
}

bool OG3PartialMSPTable::has(uint32_t s, uint32_t index) const {
  if (s >= m_subbands.size() || !m_subbands[s] || index >= m_info.subblocksInSubband(s)) return false;
  const OG3SubbandInfo& sb = m_info.subband(s);
  const uint32_t row = index / sb.cols, col = index % sb.cols;
  const RowEntry* r = m_subbands[s]->rows[row].get();
  return r && (r->present[col / 8] >> (col % 8) & 1);
}

CV_STATUS OG3PartialMSPTable::find(const OG3ChunkPos& q, OG3PlaneReader& reader, bool& found, OG3ChunkLocation& out) {
  found = false;
  OG3FilePlaneReader* fr = dynamic_cast<OG3FilePlaneReader*>(&reader);
  if (!fr) return CV_OG3_STATUS_INVALID;
  // The presence bit spares a walk for a subblock without data, and a set bit proves that the row
  // entry dereferenced below exists.
  if (!has(q.subband, q.index)) return CV_OK;
  const OG3SubbandInfo& sb = m_info.subband(q.subband);
  const uint32_t row = q.index / sb.cols, col = q.index % sb.cols;
  const RowEntry& r = *m_subbands[q.subband]->rows[row];
  OG3ChunkLocation start;
  start.pos.index = row * sb.cols + r.column;
  start.pos.band = r.band;
  start.pos.subband = q.subband;
  start.pos.plane = r.plane;
  start.dataPos = r.dataPos;
  start.headerPos = r.headerPos;
  OG3WalkCache& cache = fr->walkCache();
  // Walks go forward, so the last one helps only in the same subband and row, at or before the
  // wanted column. With the row entry at column 2 and the cache at column 5, a query for column 9
  // starts at 5 and one for column 4 starts at 2.
  if (cache.valid && cache.pos.subband == q.subband && cache.row == row && cache.column <= col &&
      cache.column >= r.column) {
    start.pos = cache.pos;
    start.dataPos = cache.dataPos;
    start.headerPos = cache.headerPos;
  }
  if (start.pos.index == q.index) {
    if (!noLater(start.pos.band, start.pos.plane, q)) return CV_OK;
    found = true;
    out = start;
    return CV_OK;
  }
  if (start.pos.index > q.index) return CV_OK;
  bool reached = false;
  OG3ChunkLocation w;
  CV_STATUS st = reader.walk(start, q.index, reached, w);
  if (st != CV_OK) return st;
  // The place is remembered before band and plane are compared, so later queries in the row can
  // start here even if this one ends with found false. A place with both positions 0 is not
  // remembered.
  if (reached && (w.dataPos != 0 || w.headerPos != 0)) {
    cache.valid = true;
    cache.pos = w.pos;
    cache.row = (uint16_t)row;
    cache.column = (uint16_t)col;
    cache.dataPos = w.dataPos;
    cache.headerPos = w.headerPos;
  }
  if (reached && w.pos.index == q.index && noLater(w.pos.band, w.pos.plane, q)) {
    found = true;
    out = w;
  }
  return CV_OK;
}

// ---------------------------------------------------------------------------
// Store
// ---------------------------------------------------------------------------

CV_STATUS OG3FilePlaneStore::buildTable(OG3FilePlaneReader& reader) {
  try {
    if (m_model == OG3_MEMORY_MODEL_FULL)
      m_table.reset(new OG3FullMSPTable(m_info));
    else if (m_model == OG3_MEMORY_MODEL_PARTIAL)
      m_table.reset(new OG3PartialMSPTable(m_info));
    else
      return CV_OG3_STATUS_INVALID;
  } catch (...) {
    return CV_OG3_OUT_OF_MEMORY;
  }
  // Forgets the last subblock of an earlier scan; otherwise a new scan that begins with the same
  // subblock would have its first chunk dropped.
  m_hasLast = false;
  CV_STATUS st = reader.beginAccess();
  if (st != CV_OK) return st;
  st = reader.scan(*this, reader.geometry().planeDataPos);
  CV_STATUS closed = reader.endAccess();
  return st != CV_OK ? st : closed;
}

// Consecutive chunks of one subblock stop here, so the table gets one call per run. A subblock
// that comes back after another one passes through again, and the tables then keep the earlier
// position.
CV_STATUS OG3FilePlaneStore::recordChunk(const OG3ChunkPos& pos, const OG3ChunkLocation& loc) {
  if (!m_table) return CV_OG3_STATUS_INVALID;
  if (m_hasLast && m_last.subband == pos.subband && m_last.index == pos.index) return CV_OK;
  m_last = pos;
  m_hasLast = true;
  return m_table->add(pos, loc);
}

CV_STATUS OG3FilePlaneStore::lookup(const OG3ChunkPos& q, OG3PlaneReader& reader, bool& found, OG3ChunkLocation& out) {
  found = false;
  if (!m_table) return CV_OG3_STATUS_INVALID;
  return m_table->find(q, reader, found, out);
}

bool OG3FilePlaneStore::has(uint32_t s, uint32_t index) const { return m_table && m_table->has(s, index); }

CV_STATUS OG3FilePlaneStore::fetch(uint32_t s, uint32_t index, OG3PlaneReader& reader, SubblockChunk* chunks) {
  const uint32_t n = (uint32_t)m_info.bands * m_info.slotsPerBand;
  // Done before the arguments are checked, so a refused or empty subblock leaves no chunks of an
  // earlier fetch behind. The array must hold bands times slotsPerBand chunks.
  for (uint32_t k = 0; k < n; ++k) {
    chunks[k].release();
    chunks[k].keyIndex = 0xFFFFFFFFu;
  }
  if (s >= m_info.subbandCount() || index >= m_info.subblocksInSubband(s)) return CV_OG3_BAD_ARGUMENT;
  bool found = false;
  OG3ChunkLocation loc;
  CV_STATUS st = lookup(og3AnyChunk(s, index), reader, found, loc);
  if (st != CV_OK || !found) return st;
  return reader.fetch(loc, chunks);
}

// ---------------------------------------------------------------------------
// Client
// ---------------------------------------------------------------------------

OG3FilePlaneStoreClient::OG3FilePlaneStoreClient(OG3FilePlaneStore& store, OG3FilePlaneReader* reader, CVLock* lock)
    : m_store(store), m_info(store.info()), m_reader(reader), m_lock(lock) {}

OG3FilePlaneStoreClient::~OG3FilePlaneStoreClient() {}

bool OG3FilePlaneStoreClient::hasData(uint32_t s, uint32_t first, uint32_t last) {
  if (first > last) return false;
  if (s >= m_info.subbandCount()) return true;
  const uint64_t n = m_info.subblocksInSubband(s);
  // The 64-bit counter lets the loop end when last is 0xFFFFFFFF, where a 32-bit one would wrap to
  // 0.
  for (uint64_t i = first; i <= last; ++i) {
    if (i >= n) return true;  // cannot be told
    if (m_store.has(s, (uint32_t)i)) return true;
  }
  return false;
}

CV_STATUS OG3FilePlaneStoreClient::fetch(uint32_t s, uint32_t index, SubblockChunk* chunks) {
  if (!m_reader) return CV_OG3_STATUS_INVALID;
  // Outside a bracket of beginAccess and endAccess a fetch opens the stream
  // for itself and applies the keep-open rule afterwards.
  const bool bracket = !m_reader->isStreamOpen();
  if (bracket) {
    CV_STATUS st = m_reader->beginAccess();
    if (st != CV_OK) return st;
  }
  CV_STATUS st = m_store.fetch(s, index, *m_reader, chunks);
  if (bracket) {
    CV_STATUS closed = m_reader->endAccess();
    if (st == CV_OK) st = closed;
  }
  return st;
}

CV_STATUS OG3FilePlaneStoreClient::fetchDecrypted(uint32_t s, uint32_t index, SubblockChunk* chunks, bool decrypt) {
  CV_STATUS st = fetch(s, index, chunks);
  if (st != CV_OK || !decrypt || !m_info.locked) return st;
  const uint32_t planes = m_info.slotsPerBand;
  for (uint32_t b = 0; b < m_info.bands; ++b)
    for (uint32_t p = 0; p < planes; ++p) {
      SubblockChunk& c = chunks[b * planes + p];
      if (!c.present() || c.length() == 0) continue;
      // The lock is needed only once a non-empty chunk turns up, so a locked image without a lock
      // still gives CV_OK for a subblock without data. After a failure, the chunks before this one
      // are already deciphered and the later ones are not.
      if (!m_lock) return CV_OG3_SECURITY;
      OG3ChunkPos pos;
      pos.index = index;
      pos.band = (uint16_t)b;
      pos.subband = (uint8_t)s;
      pos.plane = (uint8_t)p;
      if ((st = m_lock->decryptChunk(pos, c)) != CV_OK) return st;
    }
  return CV_OK;
}

CV_STATUS OG3FilePlaneStoreClient::beginAccess() { return m_reader ? m_reader->beginAccess() : CV_OG3_STATUS_INVALID; }

// Without a reader there is nothing to close, so this succeeds where beginAccess fails.
CV_STATUS OG3FilePlaneStoreClient::endAccess() { return m_reader ? m_reader->endAccess() : CV_OK; }

}  // namespace Corvane
