/*
 * Splits JPEG 2000 codestreams and JP2 files into data-bins, and builds a decodable codestream
 * from the bins a cache holds. Splitting finds the packets by their PLT lengths and groups them by
 * precinct, which requires RPCL order. Assembling goes the other way: loadHeaders has to succeed
 * first, then assemble writes one tile-part per tile, with cached packets for the precincts a
 * window needs and empty packets for the others. AssembledCodestreamSource runs both steps and
 * offers the result as a readable, seekable stream of bytes.
 */
#include "platform/jp2kit/JP2KitAssembler.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/jp2kit/JP2KitBoxes.h"

namespace Corvane {
namespace jp2kit {

namespace {

bool fail(std::string& error, const std::string& text) {
  error = text;
  return false;
}

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, uint16_t(v >> 16));
  put16(out, uint16_t(v));
}
void put64(std::vector<uint8_t>& out, uint64_t v) {
  put32(out, uint32_t(v >> 32));
  put32(out, uint32_t(v));
}

// A header's marker segments without those whose lengths the assembled
// codestream no longer matches, and with COD saying RPCL. False for
// segments that cannot be moved.
bool rewriteHeader(const uint8_t* bytes, const std::vector<MarkerSegment>& segs, std::vector<uint8_t>& out,
                   std::string& error) {
  out.clear();
  for (const MarkerSegment& s : segs) {
    switch (s.marker) {
      case MARKER_TLM:
      case MARKER_PLM:
      case MARKER_PLT:
        continue;
      case MARKER_POC:
        return fail(error, "progression changes (POC) cannot be reordered");
      case MARKER_PPM:
      case MARKER_PPT:
        return fail(error, "packed packet headers (PPM, PPT) cannot be reordered");
      default:
        break;
    }
    const size_t at = out.size();
    out.insert(out.end(), bytes + s.offset, bytes + s.offset + s.length);
    // The copied segment starts with its marker, so the progression order sits at byte 5, after
    // marker (2 bytes), length (2) and coding style (1). It is set to RPCL because assemble writes
    // the packets in that order, whatever the source used.
    if (s.marker == MARKER_COD && s.length > 5) out[at + 5] = uint8_t(ORDER_RPCL);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- splitting

bool splitCodestream(const uint8_t* bytes, size_t count, int64_t stream, std::vector<DataBin>& out,
                     std::string& error) {
  CodestreamLayout layout;
  if (!layout.parseMainHeader(bytes, count, error)) return false;
  if (layout.hasPPM()) return fail(error, "packed packet headers (PPM) cannot be split");
  const int32_t tiles = layout.getNumTiles();
  const size_t nt = size_t(tiles);
  // Gathered per tile, since a tile may come in several tile-parts with those of other tiles
  // between them.
  std::vector<std::vector<uint8_t>> headers(nt), data(nt);
  std::vector<std::vector<uint64_t>> lengths(nt);
  std::vector<bool> seen(nt, false);

  size_t at = layout.getMainHeaderLength();
  while (at < count) {
    if (count - at < 2) return fail(error, "the codestream ends inside a marker");
    const uint16_t marker = getBE16(bytes + at);
    if (marker == MARKER_EOC) break;
    if (marker != MARKER_SOT || count - at < 12) return fail(error, "a tile-part does not start with SOT");
    if (getBE16(bytes + at + 2) != 10) return fail(error, "an SOT marker of the wrong length");
    const uint16_t tile = getBE16(bytes + at + 4);
    const uint32_t psot = getBE32(bytes + at + 6);
    if (tile >= tiles) return fail(error, "a tile-part of a tile outside the grid");
    size_t end = count;
    // Psot counts from the SOT marker, so its least value is 14: 12 bytes of SOT segment and 2 of
    // SOD. Zero means that the tile-part reaches to the end of the codestream.
    if (psot != 0) {
      if (psot < 14 || psot > count - at) return fail(error, "a tile-part length that does not fit the codestream");
      end = at + psot;
    } else if (count - at >= 14 && getBE16(bytes + count - 2) == MARKER_EOC) {
      // The closing EOC lies past the SOT segment, not inside it.
      end = count - 2;
    }
    std::vector<MarkerSegment> segs;
    size_t stop = 0;
    if (!walkMarkers(bytes + at + 12, end - at - 12, segs, &stop, error)) return false;
    // walkMarkers measures from the byte after the SOT segment; this makes stop an offset from
    // bytes.
    stop += at + 12;
    if (end - stop < 2 || getBE16(bytes + stop) != MARKER_SOD) return fail(error, "a tile-part header without SOD");
    bool plt = false;
    uint64_t value = 0;
    int32_t groups = 0;
    for (const MarkerSegment& s : segs) {
      const uint8_t* seg = bytes + at + 12 + s.offset;
      if (s.marker == MARKER_PLT) {
        plt = true;
        // Packet lengths start at byte 5, after marker, length and index, with 7 bits per byte and
        // the top bit set while more follow: 0x81 0x00 gives 1, then 1 * 128 + 0 = 128. value and
        // groups are declared outside the segment loop, so a length may continue in the
        // tile-part's next PLT segment.
        for (size_t i = 5; i < s.length; ++i) {
          value = (value << 7) | (seg[i] & 0x7F);
          if (++groups > 5) return fail(error, "a PLT packet length of more than 35 bits");
          if ((seg[i] & 0x80) == 0) {
            lengths[tile].push_back(value);
            value = 0;
            groups = 0;
          }
        }
      } else if (s.marker == MARKER_PPT) {
        return fail(error, "packed packet headers (PPT) cannot be split");
      } else {
        // SOT and PLT stay out of the tile header bin: assemble writes its own SOT, and the packet
        // lengths are used up here.
        headers[tile].insert(headers[tile].end(), seg, seg + s.length);
      }
    }
    if (groups != 0) return fail(error, "a PLT packet length is cut short");
    if (!plt) return fail(error, "a tile-part without PLT markers: the packets cannot be found");
    data[tile].insert(data[tile].end(), bytes + stop + 2, bytes + end);
    seen[tile] = true;
    at = end;
  }

  DataBin main;
  main.cls = BIN_MAIN_HEADER;
  main.stream = stream;
  main.bytes.assign(bytes, bytes + layout.getMainHeaderLength());
  out.push_back(std::move(main));
  std::vector<PrecinctRef> precincts;
  for (int32_t t = 0; t < tiles; ++t) {
    if (!seen[size_t(t)]) return fail(error, "tile " + std::to_string(t) + " has no tile-part");
    TileCoding coding;
    if (!layout.tileCoding(headers[size_t(t)].data(), headers[size_t(t)].size(), coding, error)) return false;
    if (coding.hasPOC) return fail(error, "progression changes (POC) cannot be split");
    // Lengths are matched to precincts by position alone. That works for RPCL, where a precinct's
    // packets for all layers follow one another; in another order its bytes could be scattered.
    if (coding.order != ORDER_RPCL) return fail(error, "the packets are not in RPCL order");
    const std::vector<uint64_t>& lens = lengths[size_t(t)];
    // The PLT markers must list every packet; checked on the count first,
    // so that a header naming more precincts than the file has packets
    // costs nothing.
    const int64_t count = layout.countPrecincts(t, coding);
    if (count < 0 || uint64_t(lens.size()) != uint64_t(count) * uint64_t(coding.layers))
      return fail(error, "the PLT markers of tile " + std::to_string(t) + " do not list one packet per precinct and layer");
    if (!layout.listPrecincts(t, coding, precincts, error)) return false;
    // Repeats the check on the list actually made, because lens[k++] below relies on it for its
    // bounds.
    if (uint64_t(lens.size()) != uint64_t(precincts.size()) * uint64_t(coding.layers))
      return fail(error, "the PLT markers of tile " + std::to_string(t) + " do not list one packet per precinct and layer");
    DataBin header;
    header.cls = BIN_TILE_HEADER;
    header.stream = stream;
    header.id = t;
    header.bytes = headers[size_t(t)];
    out.push_back(std::move(header));
    const std::vector<uint8_t>& body = data[size_t(t)];
    uint64_t offset = 0;
    size_t k = 0;
    for (const PrecinctRef& p : precincts) {
      uint64_t n = 0;
      // One bin takes the precinct's packets of all layers: three layers of 10, 5 and 0 bytes make
      // a bin of 15.
      for (int32_t l = 0; l < coding.layers; ++l) n += lens[k++];
      if (n > body.size() - offset) return fail(error, "packet lengths run past the data of tile " + std::to_string(t));
      DataBin bin;
      bin.cls = BIN_PRECINCT;
      bin.stream = stream;
      bin.id = p.uniqueId;
      bin.bytes.assign(body.begin() + int64_t(offset), body.begin() + int64_t(offset + n));
      offset += n;
      out.push_back(std::move(bin));
    }
    if (offset != body.size()) return fail(error, "tile " + std::to_string(t) + " holds bytes that no packet length covers");
  }
  return true;
}

bool splitJP2File(const uint8_t* bytes, size_t count, std::vector<DataBin>& out, std::string& error) {
  DataBin meta;
  meta.cls = BIN_METADATA;
  int64_t codestream = 0;
  size_t at = 0;
  while (at < count) {
    if (count - at < 8) return fail(error, "a box header is cut short");
    uint64_t length = getBE32(bytes + at);
    const uint32_t type = getBE32(bytes + at + 4);
    size_t header = 8;
    // A length of 1 announces a 64-bit length after the type, which makes the header 16 bytes; 0
    // means that the box reaches to the end of the file.
    if (length == 1) {
      if (count - at < 16) return fail(error, "a box header is cut short");
      length = getBE64(bytes + at + 8);
      header = 16;
    } else if (length == 0) {
      length = count - at;
    }
    if (at == 0 && type != BOX_SIGNATURE) return fail(error, "not a JP2-family file");
    // The lower bound keeps the loop moving forward and the payload size below from wrapping.
    if (length < header || length > count - at) return fail(error, "a box runs past the file");
    if (type == BOX_CODESTREAM) {
      if (!splitCodestream(bytes + at + header, size_t(length) - header, codestream, out, error)) return false;
      // The placeholder: flags (a codestream stands in for the box), the
      // original box's data-bin id and header, no equivalent box, and the
      // codestream's id.
      std::vector<uint8_t> content;
      put32(content, 4);
      put64(content, 0);
      put32(content, uint32_t(header == 16 ? 1 : length));
      put32(content, BOX_CODESTREAM);
      if (header == 16) put64(content, length);
      put64(content, 0);
      put32(content, 8);
      put32(content, 0x66726565u);  // "free": no equivalent box
      put64(content, uint64_t(codestream));
      // With an 8-byte original header the content is 44 bytes and the placeholder box 52; a
      // 16-byte header adds 8 to both.
      put32(meta.bytes, uint32_t(content.size() + 8));
      put32(meta.bytes, BOX_PLACEHOLDER);
      meta.bytes.insert(meta.bytes.end(), content.begin(), content.end());
      ++codestream;
    } else {
      meta.bytes.insert(meta.bytes.end(), bytes + at, bytes + at + length);
    }
    at += size_t(length);
  }
  if (codestream == 0) return fail(error, "the file holds no codestream box");
  out.insert(out.begin(), std::move(meta));
  return true;
}

// ---------------------------------------------------------------- assembling

bool CodestreamAssembler::loadHeaders(std::string& error) {
  // Cleared first, so that assemble refuses to work after a failed reload.
  m_loaded = false;
  if (m_cache == nullptr) return fail(error, "no data-bin cache");
  m_cache->setReadScope(BIN_MAIN_HEADER, m_stream, 0);
  const uint8_t* main = m_cache->getScopeBytes();
  const int64_t mainLength = m_cache->getScopeLength();
  if (main == nullptr) return fail(error, "the main header data-bin is empty");
  if (!m_layout.parseMainHeader(main, size_t(mainLength), error)) return false;
  std::vector<MarkerSegment> segs;
  size_t stop = 0;
  if (!walkMarkers(main, size_t(mainLength), segs, &stop, error)) return false;
  if (!rewriteHeader(main, segs, m_mainHeader, error)) return false;
  const int32_t tiles = m_layout.getNumTiles();
  int64_t total = 0;
  m_tileHeaders.assign(size_t(tiles), {});
  m_codings.assign(size_t(tiles), {});
  for (int32_t t = 0; t < tiles; ++t) {
    m_cache->setReadScope(BIN_TILE_HEADER, m_stream, t);
    const uint8_t* bytes = m_cache->getScopeBytes();
    const size_t length = size_t(m_cache->getScopeLength());
    if (!m_layout.tileCoding(bytes, length, m_codings[size_t(t)], error)) return false;
    // RPCL is not demanded here as it is in splitCodestream: rewriteHeader changes the order, and
    // precinct bins are fetched by id, not by position.
    if (m_codings[size_t(t)].hasPOC) return fail(error, "progression changes (POC) cannot be reordered");
    // An empty tile header is accepted; its entry in m_tileHeaders stays empty and the tile-part
    // carries no segments of its own.
    if (length != 0) {
      if (!walkMarkers(bytes, length, segs, &stop, error)) return false;
      if (!rewriteHeader(bytes, segs, m_tileHeaders[size_t(t)], error)) return false;
    }
    const int64_t count = m_layout.countPrecincts(t, m_codings[size_t(t)]);
    if (count < 0 || count > CodestreamLayout::kMaxPrecinctsPerTile)
      return fail(error, "a tile with more than 2^18 precincts");
    total += count;
    if (total > CodestreamLayout::kMaxPrecincts) return fail(error, "a codestream with more than 2^22 precincts");
  }
  m_loaded = true;
  return true;
}

bool CodestreamAssembler::needed(const DecodeWindow& w, const TileCoding& coding, const PrecinctRef& p) const {
  if (p.component < w.firstComponent || p.component >= int64_t(w.firstComponent) + w.numComponents) return false;
  const int32_t levels = coding.components[size_t(p.component)].levels;
  // With 5 levels and 2 discarded, resolutions 0 to 3 are wanted; discarding more levels than
  // there are still leaves resolution 0.
  if (p.resolution > std::max(0, levels - w.discardLevels)) return false;
  int64_t rx0, ry0, rx1, ry1;
  m_layout.regionOnResolution(p.component, levels, p.resolution, w.x0, w.y0, w.x1, w.y1, rx0, ry0, rx1, ry1);
  // Tests half-open ranges for overlap after widening the region by kMargin on each side, so that
  // precincts just outside it can count too.
  return p.x0 < rx1 + kMargin && p.x1 > rx0 - kMargin && p.y0 < ry1 + kMargin && p.y1 > ry0 - kMargin;
}

bool CodestreamAssembler::assemble(const DecodeWindow* window, std::vector<uint8_t>& out, std::string& error) {
  if (!m_loaded) return fail(error, "the headers are not loaded");
  out = m_mainHeader;
  std::vector<uint8_t> packets;
  std::vector<PrecinctRef> precincts;
  for (int32_t t = 0; t < m_layout.getNumTiles(); ++t) {
    const TileCoding& coding = m_codings[size_t(t)];
    packets.clear();
    if (!m_layout.listPrecincts(t, coding, precincts, error)) return false;
    for (const PrecinctRef& p : precincts) {
      bool copied = false;
      if (window != nullptr && needed(*window, coding, p)) {
        // Counts wanted precincts whether or not the cache has them; m_precinctBytes grows only by
        // bytes found.
        ++m_requested;
        m_cache->setReadScope(BIN_PRECINCT, m_stream, p.uniqueId);
        const uint8_t* bytes = m_cache->getScopeBytes();
        const int64_t length = m_cache->getScopeLength();
        if (bytes != nullptr && length > 0) {
          packets.insert(packets.end(), bytes, bytes + length);
          m_precinctBytes += length;
          copied = true;
        }
      }
      // A decoder takes packets in sequence, so a precinct that is absent or not wanted still
      // needs one packet per layer, or the following ones would be assigned wrongly. A zero byte
      // is an empty packet, followed by EPH where the coding style uses it; 3 layers without EPH
      // take 3 bytes.
      if (!copied)
        for (int32_t l = 0; l < coding.layers; ++l) {
          packets.push_back(0);
          if (coding.eph) put16(packets, MARKER_EPH);
        }
    }
    const std::vector<uint8_t>& header = m_tileHeaders[size_t(t)];
    // Adds SOT segment, tile header, SOD and packets: an empty header and 100 bytes of packets
    // give 114. The sum is made in 64 bits so that the limit is tested before it is cut to 32.
    const uint64_t psot = 12 + uint64_t(header.size()) + 2 + uint64_t(packets.size());
    if (psot > 0xFFFFFFFFull) return fail(error, "a tile of more than 4 GiB");
    put16(out, MARKER_SOT);
    put16(out, 10);
    put16(out, uint16_t(t));
    put32(out, uint32_t(psot));
    // Tile-part index 0 of 1: the whole tile goes into one tile-part, however many it had before.
    out.push_back(0);
    out.push_back(1);
    out.insert(out.end(), header.begin(), header.end());
    put16(out, MARKER_SOD);
    out.insert(out.end(), packets.begin(), packets.end());
  }
  put16(out, MARKER_EOC);
  return true;
}

bool AssembledCodestreamSource::initialize() {
  m_bytes.clear();
  m_position = 0;
  // Without a window all packets are written empty, which gives a complete codestream before any
  // precinct is fetched.
  return m_assembler.loadHeaders(m_error) && m_assembler.assemble(nullptr, m_bytes, m_error);
}

bool AssembledCodestreamSource::prepareDecode(const DecodeWindow& window) {
  // The packets change with the window, so positions in the earlier codestream mean nothing and
  // reading restarts at 0.
  m_position = 0;
  return m_assembler.assemble(&window, m_bytes, m_error);
}

int32_t AssembledCodestreamSource::read(uint8_t* buffer, int32_t count) {
  if (buffer == nullptr || count <= 0 || m_position >= int64_t(m_bytes.size())) return 0;
  // Near the end fewer bytes than asked are given; n is at most count, so it fits the 32-bit
  // result.
  const int64_t n = std::min<int64_t>(count, int64_t(m_bytes.size()) - m_position);
  std::memcpy(buffer, m_bytes.data() + m_position, size_t(n));
  m_position += n;
  return int32_t(n);
}

bool AssembledCodestreamSource::seek(int64_t position) {
  // The end itself is a legal position, from which read returns 0; a refused seek leaves the
  // position alone.
  if (position < 0 || position > int64_t(m_bytes.size())) return false;
  m_position = position;
  return true;
}

}  // namespace jp2kit
}  // namespace Corvane
