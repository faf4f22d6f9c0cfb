/*
 * Encodes an image, tile by tile, into a JPEG 2000 codestream with OpenJPEG. A request is first
 * checked and turned into OpenJPEG's parameters; then the main header goes out, and each tile's
 * rows are converted into planar samples in memory and handed over as one block. OpenJPEG's bytes
 * come back through stream callbacks to an output object that appends to the box or overwrites
 * bytes already sent. The calls run create, start, openTile and closeTile for the tiles, then
 * finish, with two counters holding opening and closing to raster order.
 */
#include "platform/jp2kit/JP2KitCodestreamWriter.h"

#include <openjpeg.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

namespace Corvane {
namespace jp2kit {

namespace {

// OpenJPEG writes through a buffer of this size.
constexpr OPJ_SIZE_T kStreamBuffer = 1 << 20;
// OpenJPEG's parameter record has room for this many layers.
constexpr int32_t kMaxLayers = 100;
constexpr int32_t kMaxComponents = 16384;
constexpr int32_t kMaxPrecinctExponent = 15;

// v & (v - 1) clears the lowest set bit, so only a power of two leaves 0; the test v > 0 keeps 0
// itself out.
bool isPowerOfTwo(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }
int32_t log2Floor(int64_t v) {
  int32_t n = 0;
  while (v > 1) {
    v >>= 1;
    ++n;
  }
  return n;
}
// opj_write_tile takes planes of 1, 2 or 4 bytes a sample, with no 3-byte form: 12 bits take 2
// bytes, 17 bits take 4.
int32_t sampleBytes(int32_t bitDepth) { return bitDepth <= 8 ? 1 : bitDepth <= 16 ? 2 : 4; }

}  // namespace

// ---------------------------------------------------------------- lines

void LineBuffer::create(int32_t width, bool use32Bits, bool absolute) {
  m_width = std::max(width, 0);
  m_form = use32Bits ? (absolute ? LineForm::ABSOLUTE32 : LineForm::FLOAT32)
                     : (absolute ? LineForm::ABSOLUTE16 : LineForm::FIXED16);
  // One vector gets the width and the other two become empty. assign also zeroes the samples, so a
  // reused buffer starts blank.
  m_16.assign(m_form == LineForm::ABSOLUTE16 || m_form == LineForm::FIXED16 ? size_t(m_width) : 0, 0);
  m_32.assign(m_form == LineForm::ABSOLUTE32 ? size_t(m_width) : 0, 0);
  m_float.assign(m_form == LineForm::FLOAT32 ? size_t(m_width) : 0, 0.0f);
}

// ---------------------------------------------------------------- layers

bool layerCompressionRatios(const std::vector<int64_t>& targets, int32_t layers, double rawBytes,
                            std::vector<float>& ratios) {
  ratios.clear();
  // Written as a negation so that a NaN size is refused too.
  if (layers < 1 || !(rawBytes > 0.0)) return false;
  if (!targets.empty() && int32_t(targets.size()) != layers) return false;
  std::vector<double> r(size_t(layers), 0.0);
  std::vector<bool> given(size_t(layers), false);
  int64_t previous = 0;
  for (int32_t i = 0; i < layers && !targets.empty(); ++i) {
    const int64_t t = targets[size_t(i)];
    if (t < 0) return false;
    if (t == 0) continue;
    // Growth is checked among the given targets only, across the gaps: {100, 0, 100} is refused.
    if (t <= previous) return false;
    previous = t;
    given[size_t(i)] = true;
    // A ratio is raw size over target: 1,000,000 raw bytes with a target of 50,000 give 20.
    r[size_t(i)] = rawBytes / double(t);
  }
  // A last layer that holds at least the raw size takes everything.
  const size_t last = size_t(layers - 1);
  if (given[last] && r[last] <= 1.0) r[last] = 0.0;
  // With the last layer always an anchor, each run of layers without a target has one below it to
  // be spaced from.
  if (!given[last]) given[last] = true;  // 0: everything
  // Each run of layers without targets lies below an anchor (the next layer
  // with one) and maybe above another (the previous one).
  const double notional = 2.0;
  // With three layers and no targets the last stays 0 and counts as 2:1, which gives 4, 2.83, 0.
  // With ratios 16 and 4 given for the first and third layers, the second becomes 4 * (16 /
  // 4)^(1/2) = 8. Filled layers are not marked as given, so they don't serve as anchors
  // themselves.
  for (int32_t below = 0; below < layers; ++below) {
    if (!given[size_t(below)]) continue;
    int32_t above = below - 1;
    while (above >= 0 && !given[size_t(above)]) --above;
    // The notional ratio is used for spacing only; the stored 0 of the last layer stays.
    const double rb = r[size_t(below)] > 0.0 ? r[size_t(below)] : notional;
    for (int32_t i = above + 1; i < below; ++i) {
      if (above < 0) {
        r[size_t(i)] = rb * std::pow(2.0, 0.5 * double(below - i));
      } else {
        const double ra = r[size_t(above)];
        r[size_t(i)] = rb * std::pow(ra / rb, double(below - i) / double(below - above));
      }
    }
  }
  // OpenJPEG takes ratios that fall strictly from layer to layer, reading
  // anything not above 1 as 1.
  for (int32_t i = 1; i < layers; ++i) {
    // Spacing can break the order even when the targets grow. A first target of 60% of the raw
    // size (ratio 1.67) with two open layers after it puts 1.83 on the second, and the list is
    // refused here.
    const double hi = std::max(r[size_t(i - 1)], 1.0), lo = std::max(r[size_t(i)], 1.0);
    if (!(lo < hi)) return false;
  }
  for (double v : r) ratios.push_back(float(v));
  return true;
}

std::vector<float> layerQualities(int32_t layers) {
  std::vector<float> q(size_t(std::max(layers, 0)), 0.0f);
  // Four layers give 56, 58, 60 and 0. With 34 layers the first three all reach the 1 dB floor,
  // and the pass below turns them into 0.25, 0.5 and 1. The last entry stays 0 and takes no part
  // in that pass.
  for (int32_t i = 0; i + 1 < layers; ++i) q[size_t(i)] = std::max(60.0f - 2.0f * float(layers - 2 - i), 1.0f);
  // Held at 1 dB, very deep layer lists keep strictly rising values.
  for (int32_t i = layers - 3; i >= 0; --i)
    if (q[size_t(i)] >= q[size_t(i + 1)]) q[size_t(i)] = q[size_t(i + 1)] / 2.0f;
  return q;
}

// ---------------------------------------------------------------- tiles

bool TileEncoder::push(int32_t c, const LineBuffer& line) {
  // Each component has its own row counter, so components may be pushed interleaved or one after
  // the other. A refused push changes nothing.
  if (c < 0 || size_t(c) >= m_rows.size()) return false;
  const int32_t row = m_rows[size_t(c)];
  // A line wider than the tile is accepted and its extra samples are ignored.
  if (row >= m_dims.height || line.getWidth() < m_dims.width) return false;
  const int32_t p = m_precision[size_t(c)];
  const bool sgn = m_signed[size_t(c)];
  // For 8 unsigned bits half is 128, the range 0..255 and the offset 128; for 8 signed bits the
  // range is -128..127 with no offset. 64-bit arithmetic is needed because 2 * half reaches 2^31
  // at 31 bits.
  const int64_t half = int64_t(1) << (p - 1);
  const int64_t lo = sgn ? -half : 0, hi = sgn ? half - 1 : 2 * half - 1;
  const int64_t offset = sgn ? 0 : half;
  const int32_t width = m_dims.width;
  const int32_t bytes = m_sampleBytes[size_t(c)];
  // Rows are packed without padding, and the component's plane starts at the byte offset openTile
  // worked out.
  uint8_t* plane = m_data.data() + m_planeOffset[size_t(c)] + size_t(row) * size_t(width) * size_t(bytes);

  // Adds the level offset, clamps to the component's range and stores the low bytes. A negative
  // signed sample is kept in two's complement, so -1 in one byte is 0xFF.
  auto store = [&](int32_t x, int64_t centred) {
    const int64_t s = std::min(std::max(centred + offset, lo), hi);
    if (bytes == 1)
      plane[x] = uint8_t(s);
    else if (bytes == 2)
      reinterpret_cast<uint16_t*>(plane)[x] = uint16_t(s);
    else
      reinterpret_cast<uint32_t*>(plane)[x] = uint32_t(s);
  };
  switch (line.getForm()) {
    case LineForm::ABSOLUTE16: {
      const int16_t* v = line.get16();
      if (bytes == 1 && !sgn && p == 8) {
        for (int32_t x = 0; x < width; ++x) plane[x] = uint8_t(v[x] + 128);
      } else {
        for (int32_t x = 0; x < width; ++x) store(x, v[x]);
      }
      break;
    }
    case LineForm::ABSOLUTE32: {
      const int32_t* v = line.get32();
      for (int32_t x = 0; x < width; ++x) store(x, v[x]);
      break;
    }
    case LineForm::FIXED16: {
      const int16_t* v = line.get16();
      if (p <= kFixPointBits) {
        const int32_t shift = kFixPointBits - p;
        // Adding half a step before the shift rounds to nearest. At 8 bits the shift is 5 and the
        // rounding term 16: 100 becomes 116 >> 5 = 3. The top value 4095 rounds to 128, which the
        // offset makes 256 and the clamp in store brings to 255.
        const int32_t round = shift > 0 ? 1 << (shift - 1) : 0;
        for (int32_t x = 0; x < width; ++x) store(x, (int64_t(v[x]) + round) >> shift);
      } else {
        const int32_t shift = p - kFixPointBits;
        // A multiplication, because v may be negative and left-shifting a negative value is
        // undefined before C++20. At 16 bits the factor is 8, so -5 becomes -40.
        for (int32_t x = 0; x < width; ++x) store(x, int64_t(v[x]) * (int64_t(1) << shift));
      }
      break;
    }
    case LineForm::FLOAT32: {
      const float* v = line.getFloat();
      // The nominal range of one unit spans 2^p sample steps: 0.25 at 8 bits is 64, stored as 192
      // when unsigned.
      const double scale = std::ldexp(1.0, p);
      for (int32_t x = 0; x < width; ++x) {
        const double d = double(v[x]) * scale;
        // llround has no defined result beyond 64 bits, so the value is limited first. The limit
        // lies well outside the sample range, so store still clamps to the same end. NaN and
        // infinity become the centred zero, which is mid-level for unsigned samples.
        store(x, std::isfinite(d) ? int64_t(std::llround(std::min(std::max(d, -4.0 * half), 4.0 * half))) : 0);
      }
      break;
    }
  }
  m_rows[size_t(c)] = row + 1;
  return true;
}

bool TileEncoder::isComplete() const {
  for (int32_t r : m_rows)
    if (r < m_dims.height) return false;
  return true;
}

// ---------------------------------------------------------------- output

// Where OpenJPEG's bytes go: appended to the codestream box, or, after a
// seek back (the TLM markers), written over bytes already in the target.
struct CodestreamWriter::Output {
  // Neither pointer is owned; both must outlive this object. Outside a rewrite, position equals
  // end; during one it lies at or before end.
  OutputBox* box = nullptr;
  CompressedTarget* target = nullptr;
  int64_t end = 0;       // codestream bytes in the box
  int64_t position = 0;  // where the next byte goes
  bool rewriting = false;

  // The flag is dropped before the target is asked, so a failed endRewrite is not tried a second
  // time.
  bool leaveRewrite() {
    if (!rewriting) return true;
    rewriting = false;
    return target->endRewrite();
  }
  bool seek(int64_t to) {
    if (to < 0 || to > end) return false;
    // This also holds when a rewrite has just run up to the end: position equals end but the
    // target is still in rewrite mode. The next write or an explicit leaveRewrite closes it.
    if (to == position) return true;
    if (!leaveRewrite()) return false;
    // Back to the appending state first, so that a refused startRewrite leaves position and flag
    // consistent.
    position = end;
    if (to == end) return true;
    // The target is told how far to go back from the end: with 1000 bytes written, a seek to 900
    // passes 100.
    if (!target->startRewrite(end - to)) return false;
    rewriting = true;
    position = to;
    return true;
  }
  bool write(const uint8_t* data, int64_t count) {
    if (rewriting) {
      // A write may straddle the end. With end 1000, position 990 and 30 bytes, 10 are
      // overwritten, the rewrite is closed and the other 20 are appended.
      const int64_t over = std::min(count, end - position);
      for (int64_t done = 0; done < over;) {
        // The count is passed to the target as 32 bits, so longer runs go out in pieces of at most
        // 2^30 bytes.
        const int32_t piece = int32_t(std::min<int64_t>(over - done, 1 << 30));
        if (!target->write(data + done, piece)) return false;
        done += piece;
      }
      position += over;
      data += over;
      count -= over;
      if (count == 0) return true;
      if (!leaveRewrite()) return false;
    }
    if (!box->write(data, count)) return false;
    end += count;
    position = end;
    return true;
  }
};

namespace {

// OpenJPEG expects the number of bytes taken, or (OPJ_SIZE_T)-1 for failure.
OPJ_SIZE_T outputWrite(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* out = static_cast<CodestreamWriter::Output*>(user);
  if (count > OPJ_SIZE_T(INT64_MAX)) return OPJ_SIZE_T(-1);
  return out->write(static_cast<const uint8_t*>(buffer), int64_t(count)) ? count : OPJ_SIZE_T(-1);
}

// A skip is relative to the current position, a seek is absolute. Both count from the codestream's
// first byte, because a new Output starts at 0 wherever the box lies in the target.
OPJ_OFF_T outputSkip(OPJ_OFF_T count, void* user) {
  auto* out = static_cast<CodestreamWriter::Output*>(user);
  return out->seek(out->position + count) ? count : OPJ_OFF_T(-1);
}

OPJ_BOOL outputSeek(OPJ_OFF_T position, void* user) {
  return static_cast<CodestreamWriter::Output*>(user)->seek(position) ? OPJ_TRUE : OPJ_FALSE;
}

}  // namespace

// ---------------------------------------------------------------- writer

CodestreamWriter::CodestreamWriter() {}
CodestreamWriter::~CodestreamWriter() { destroy(); }

// OpenJPEG calls back through plain C function pointers; user is the writer that create
// registered.
void CodestreamWriter::onError(const char* text, void* user) {
  static_cast<CodestreamWriter*>(user)->collect(true, text);
}
void CodestreamWriter::onWarning(const char* text, void* user) {
  static_cast<CodestreamWriter*>(user)->collect(false, text);
}

void CodestreamWriter::collect(bool error, const char* text) noexcept { m_messages.collect(error, text); }

// The result is passed on as the result of the public calls. A sink may throw from here, so
// callers bring their state in order before calling it.
bool CodestreamWriter::deliver(bool failed, const char* text) {
  return m_messages.deliver(m_errorSink, m_warningSink, failed, text);
}

// Safe to repeat, since each pointer is checked and then nulled. The stream goes before m_output
// because it holds a raw pointer to it. An open rewrite is then closed through the target, which
// must therefore still exist. The sinks and m_spec are kept.
void CodestreamWriter::destroy() {
  m_open.clear();
  if (m_stream != nullptr) opj_stream_destroy(static_cast<opj_stream_t*>(m_stream));
  if (m_codec != nullptr) opj_destroy_codec(static_cast<opj_codec_t*>(m_codec));
  if (m_image != nullptr) opj_image_destroy(static_cast<opj_image_t*>(m_image));
  m_stream = m_codec = m_image = nullptr;
  if (m_output) m_output->leaveRewrite();
  m_output.reset();
  m_tilesAcross = m_tilesDown = m_nextOpen = m_nextClose = 0;
  m_started = false;
  m_messages.clear();
}

// Drops any earlier encoder first, so a refusal leaves exists() false. The checks run before
// anything is allocated in OpenJPEG.
bool CodestreamWriter::create(const EncodeSpec& spec) {
  destroy();
  const CodingStyle& cod = spec.coding;
  const int32_t numComps = int32_t(spec.components.size());
  if (spec.width <= 0 || spec.height <= 0 || spec.tileWidth <= 0 || spec.tileHeight <= 0)
    return deliver(true, "the image or its tiles are empty");
  if (numComps < 1 || numComps > kMaxComponents) return deliver(true, "the component count is out of range");
  for (const ComponentInfo& c : spec.components) {
    if (c.bitDepth < 1 || c.bitDepth > 31) return deliver(true, "a component's bit depth is out of range");
    if (c.subsamplingX != 1 || c.subsamplingY != 1) return deliver(true, "components cannot be subsampled");
  }
  if (cod.levels < 0 || cod.levels + 1 > OPJ_J2K_MAXRLVLS) return deliver(true, "the level count is out of range");
  // Both sides and the area are limited: 64x64 and 1024x4 pass, 128x64 has 8192 samples and is
  // refused.
  if (!isPowerOfTwo(cod.blockWidth) || !isPowerOfTwo(cod.blockHeight) || cod.blockWidth < 4 ||
      cod.blockHeight < 4 || cod.blockWidth > 1024 || cod.blockHeight > 1024 ||
      int64_t(cod.blockWidth) * cod.blockHeight > 4096)
    return deliver(true, "the code-block size cannot be coded");
  if (cod.order < ORDER_LRCP || cod.order > ORDER_CPRL) return deliver(true, "unknown progression order");
  if (cod.layers < 1 || cod.layers > kMaxLayers) return deliver(true, "the layer count is out of range");
  if (cod.colourTransform && numComps < 3) return deliver(true, "the colour transform needs three components");
  if (cod.usePrecincts) {
    if (cod.precincts.empty() || int32_t(cod.precincts.size()) > OPJ_J2K_MAXRLVLS)
      return deliver(true, "the precinct list is empty or too long");
    for (const auto& p : cod.precincts)
      if (!isPowerOfTwo(p.first) || !isPowerOfTwo(p.second) || log2Floor(p.first) > kMaxPrecinctExponent ||
          log2Floor(p.second) > kMaxPrecinctExponent)
        return deliver(true, "precinct sizes must be powers of two up to 32768");
  }
  char tilePartFlag = 0;
  switch (spec.tilePartDivision) {
    case TILE_PARTS_NONE: break;
    case TILE_PARTS_BY_RESOLUTION: tilePartFlag = 'R'; break;
    case TILE_PARTS_BY_LAYER: tilePartFlag = 'L'; break;
    case TILE_PARTS_BY_COMPONENT: tilePartFlag = 'C'; break;
    // The division values are bit flags, so a combination such as resolution with layer (3) ends
    // up here.
    default: return deliver(true, "tile parts can be divided by one of resolution, layer or component only");
  }
  double rawBytes = 0.0;
  // Counts bits, not stored bytes: a 12-bit sample adds 1.5 bytes. Doubles keep large images from
  // overflowing.
  for (const ComponentInfo& c : spec.components) rawBytes += double(spec.width) * spec.height * c.bitDepth / 8.0;
  bool byBytes = false;
  // A negative target also counts as given, so that layerCompressionRatios gets to refuse it. A
  // list of zeros selects spacing by quality, but its length must still match the layers.
  for (int64_t t : spec.layerBytes) byBytes = byBytes || t != 0;
  std::vector<float> ratios;
  if (byBytes && !layerCompressionRatios(spec.layerBytes, cod.layers, rawBytes, ratios))
    return deliver(true, "the layer byte targets do not grow from layer to layer");
  if (!byBytes && !spec.layerBytes.empty() && int32_t(spec.layerBytes.size()) != cod.layers)
    return deliver(true, "the layer byte targets do not match the layers");

  try {
    m_spec = spec;
  } catch (const std::bad_alloc&) {
    return deliver(true, "out of memory");
  }
  // Division rounded up, so a partial tile at the edge counts: width 1000 with tiles of 256 gives
  // 4. The sum is 64-bit because it can pass the 32-bit range.
  m_tilesAcross = int32_t((int64_t(spec.width) + spec.tileWidth - 1) / spec.tileWidth);
  m_tilesDown = int32_t((int64_t(spec.height) + spec.tileHeight - 1) / spec.tileHeight);
  if (int64_t(m_tilesAcross) * m_tilesDown > 65535) {
    destroy();
    return deliver(true, "more than 65535 tiles");
  }

  opj_cparameters_t p;
  // Fills the whole record with defaults; the lines below replace only what the spec decides, so
  // this must come first.
  opj_set_default_encoder_parameters(&p);
  p.tcp_numlayers = cod.layers;
  // Either rates or PSNR values steer the layers, and the flag set with them tells OpenJPEG which
  // list to read.
  if (byBytes) {
    for (int32_t i = 0; i < cod.layers; ++i) p.tcp_rates[i] = ratios[size_t(i)];
    p.cp_disto_alloc = 1;
  } else {
    const std::vector<float> qualities = layerQualities(cod.layers);
    for (int32_t i = 0; i < cod.layers; ++i) p.tcp_distoratio[i] = qualities[size_t(i)];
    p.cp_fixed_quality = 1;
  }
  // Each decomposition level adds one resolution to the lowest one: 5 levels make 6 resolutions.
  p.numresolution = cod.levels + 1;
  p.cblockw_init = cod.blockWidth;
  p.cblockh_init = cod.blockHeight;
  // A plain cast, so the ORDER_ constants must keep the numbering of OPJ_PROG_ORDER.
  p.prog_order = OPJ_PROG_ORDER(cod.order);
  p.irreversible = cod.reversible ? 0 : 1;
  p.tcp_mct = cod.colourTransform ? 1 : 0;
  // Without this flag OpenJPEG ignores the tile size and codes the image as a single tile.
  p.tile_size_on = OPJ_TRUE;
  p.cp_tx0 = p.cp_ty0 = 0;
  p.cp_tdx = spec.tileWidth;
  p.cp_tdy = spec.tileHeight;
  if (cod.usePrecincts) {
    // This style bit makes OpenJPEG use the precinct sizes; without it the largest precincts
    // apply.
    p.csty |= 0x01;
    p.res_spec = int32_t(cod.precincts.size());
    for (size_t i = 0; i < cod.precincts.size(); ++i) {
      p.prcw_init[i] = cod.precincts[i].first;
      p.prch_init[i] = cod.precincts[i].second;
    }
  }
  if (tilePartFlag != 0) {
    p.tp_on = 1;
    p.tp_flag = tilePartFlag;
  }

  std::vector<opj_image_cmptparm_t> comps(static_cast<size_t>(numComps));
  for (int32_t c = 0; c < numComps; ++c) {
    opj_image_cmptparm_t& cp = comps[size_t(c)];
    std::memset(&cp, 0, sizeof cp);
    cp.dx = cp.dy = 1;
    cp.w = OPJ_UINT32(spec.width);
    cp.h = OPJ_UINT32(spec.height);
    cp.prec = OPJ_UINT32(spec.components[size_t(c)].bitDepth);
    cp.sgnd = spec.components[size_t(c)].isSigned ? 1 : 0;
  }
  const OPJ_COLOR_SPACE space = cod.colourTransform ? OPJ_CLRSPC_SRGB : numComps == 1 ? OPJ_CLRSPC_GRAY
                                                                                      : OPJ_CLRSPC_UNSPECIFIED;
  opj_image_t* image = opj_image_tile_create(OPJ_UINT32(numComps), comps.data(), space);
  if (image == nullptr) {
    destroy();
    return deliver(true, "OpenJPEG cannot make the image");
  }
  // opj_image_tile_create leaves the image area unset, and opj_setup_encoder reads it, so it is
  // filled in before that call.
  image->x0 = image->y0 = 0;
  image->x1 = OPJ_UINT32(spec.width);
  image->y1 = OPJ_UINT32(spec.height);
  // Stored in the member at once, so that destroy frees the image if a later step fails. The codec
  // is treated the same way.
  m_image = image;
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  if (codec == nullptr) {
    destroy();
    return deliver(true, "OpenJPEG cannot make an encoder");
  }
  m_codec = codec;
  // The handlers are installed before the encoder is set up so that messages from the setup are
  // collected. Info messages are dropped.
  opj_set_info_handler(codec, nullptr, nullptr);
  opj_set_warning_handler(codec, onWarning, this);
  opj_set_error_handler(codec, onError, this);
  if (!opj_setup_encoder(codec, &p, image)) {
    destroy();
    return deliver(true, "OpenJPEG refuses the coding parameters");
  }
  // OpenJPEG reads the list up to a null pointer: two options at most and the terminator. It takes
  // extra options after opj_setup_encoder and before opj_start_compress.
  const char* options[3] = {nullptr, nullptr, nullptr};
  int n = 0;
  if (spec.packetLengths) options[n++] = "PLT=YES";
  if (spec.tileLengths) options[n++] = "TLM=YES";
  if (n > 0 && !opj_encoder_set_extra_options(codec, options)) {
    destroy();
    return deliver(true, "OpenJPEG refuses the packet or tile length markers");
  }
  // The caller's thread only: this system starts no threads of its own.
  opj_codec_set_threads(codec, 0);
  return deliver(false, nullptr);
}

Dims CodestreamWriter::getTileDims(int32_t index) const {
  Dims d;
  // The check also covers a writer without tiles, where the modulo below would divide by zero.
  if (index < 0 || index >= getNumTiles()) return d;
  const int64_t tx = index % m_tilesAcross, ty = index / m_tilesAcross;
  const int64_t x0 = tx * m_spec.tileWidth, y0 = ty * m_spec.tileHeight;
  d.x = int32_t(x0);
  d.y = int32_t(y0);
  // Edge tiles are cut at the image: for width 1000 and tiles of 256, tile 3 starts at 768 and is
  // 232 wide.
  d.width = int32_t(std::min<int64_t>(x0 + m_spec.tileWidth, m_spec.width) - x0);
  d.height = int32_t(std::min<int64_t>(y0 + m_spec.tileHeight, m_spec.height) - y0);
  return d;
}

bool CodestreamWriter::start(OutputBox* box) {
  if (m_codec == nullptr || m_started) return deliver(true, "no encoder to start");
  if (box == nullptr || !box->exists()) return deliver(true, "no codestream box to write into");
  // The box's family target takes the rewrites of the TLM markers.
  try {
    // On the heap, so that the address given to the stream below stays valid until destroy.
    m_output.reset(new Output());
  } catch (const std::bad_alloc&) {
    return deliver(true, "out of memory");
  }
  m_output->box = box;
  m_output->target = box->getTarget();
  if (m_output->target == nullptr) return deliver(true, "the codestream box has no target");
  opj_stream_t* stream = opj_stream_create(kStreamBuffer, OPJ_FALSE);
  if (stream == nullptr) return deliver(true, "OpenJPEG cannot make an output stream");
  m_stream = stream;
  // No free function is passed: m_output keeps ownership. The callbacks must be in place before
  // opj_start_compress, which already writes through them.
  opj_stream_set_user_data(stream, m_output.get(), nullptr);
  opj_stream_set_write_function(stream, outputWrite);
  opj_stream_set_skip_function(stream, outputSkip);
  opj_stream_set_seek_function(stream, outputSeek);
  if (!opj_start_compress(static_cast<opj_codec_t*>(m_codec), static_cast<opj_image_t*>(m_image), stream))
    return deliver(true, "the codestream cannot be started");
  m_started = true;
  return deliver(false, nullptr);
}

TileEncoder* CodestreamWriter::openTile(int32_t index) {
  // Opening follows its own counter, independent of closing, which lets several tiles be open at
  // once.
  if (!m_started || index != m_nextOpen || index >= getNumTiles()) {
    deliver(true, "tiles are opened in raster order");
    return nullptr;
  }
  std::unique_ptr<TileEncoder> tile;
  try {
    tile.reset(new TileEncoder());
    tile->m_index = index;
    tile->m_dims = getTileDims(index);
    // The planes lie one after another in a single block. A 256x256 tile with an 8-bit and a
    // 12-bit component has offsets 0 and 65536 and 196608 bytes in all.
    const size_t samples = size_t(tile->m_dims.width) * size_t(tile->m_dims.height);
    size_t bytes = 0;
    for (const ComponentInfo& c : m_spec.components) {
      tile->m_rows.push_back(0);
      tile->m_precision.push_back(c.bitDepth);
      tile->m_signed.push_back(c.isSigned);
      tile->m_planeOffset.push_back(bytes);
      tile->m_sampleBytes.push_back(sampleBytes(c.bitDepth));
      bytes += samples * size_t(sampleBytes(c.bitDepth));
    }
    tile->m_data.resize(bytes);
    // The list holds pointers, so the returned engine keeps its address when the list grows or
    // another tile is closed.
    m_open.push_back(std::move(tile));
  } catch (const std::bad_alloc&) {
    deliver(true, "out of memory for a tile");
    return nullptr;
  }
  // Advanced only once the tile is in the list, so the same index can be asked for again after an
  // allocation failure.
  ++m_nextOpen;
  return m_open.back().get();
}

bool CodestreamWriter::closeTile(TileEncoder* tile) {
  // Only addresses are compared, so a null or unknown pointer is refused without being read.
  auto it = std::find_if(m_open.begin(), m_open.end(),
                         [tile](const std::unique_ptr<TileEncoder>& t) { return t.get() == tile; });
  if (it == m_open.end()) return deliver(true, "not an open tile");
  // Ownership moves to this frame, so each return below frees the tile, as does a sink that
  // throws.
  std::unique_ptr<TileEncoder> owned = std::move(*it);
  m_open.erase(it);
  // A tile refused here or just below is lost: m_nextOpen doesn't go back, so it cannot be opened
  // again and finish will not succeed.
  if (owned->m_index != m_nextClose) return deliver(true, "tiles are closed in raster order");
  if (!owned->isComplete()) return deliver(true, "a tile was closed before all its lines were pushed");
  ++m_nextClose;
  // opj_write_tile takes the size as 32 bits, and it must equal the tile's full sample data.
  if (owned->m_data.size() > size_t(UINT32_MAX)) return deliver(true, "a tile is too large");
  if (!opj_write_tile(static_cast<opj_codec_t*>(m_codec), OPJ_UINT32(owned->m_index), owned->m_data.data(),
                      OPJ_UINT32(owned->m_data.size()), static_cast<opj_stream_t*>(m_stream)))
    return deliver(true, "a tile cannot be encoded or written");
  return deliver(false, nullptr);
}

bool CodestreamWriter::finish() {
  if (!m_started) return deliver(true, "the codestream was not started");
  if (m_nextClose != getNumTiles() || !m_open.empty()) return deliver(true, "not every tile was written");
  // Cleared before the end is written, so that a failed finish cannot be repeated.
  m_started = false;
  if (!opj_end_compress(static_cast<opj_codec_t*>(m_codec), static_cast<opj_stream_t*>(m_stream)))
    return deliver(true, "the codestream cannot be ended");
  // Ending may have gone back to fill in TLM markers. Both calls are needed: seek returns early
  // when a rewrite stopped exactly at the end, and leaveRewrite then closes it.
  if (!m_output->seek(m_output->end) || !m_output->leaveRewrite())
    return deliver(true, "the codestream's end cannot be reached");
  return deliver(false, nullptr);
}

// Overwritten bytes are not counted twice, and bytes still in OpenJPEG's stream buffer are not
// counted yet. The count survives finish and returns to 0 with destroy.
int64_t CodestreamWriter::getBytesWritten() const { return m_output ? m_output->end : 0; }

}  // namespace jp2kit
}  // namespace Corvane
