/*
 * Parses a JPEG 2000 main header into plain size and coding records, then decodes a chosen part of
 * the image and converts it to 8 or 16-bit rows. Control runs from create through readHeader,
 * which also resets the restrictions, to applyInputRestrictions, then to start and repeated
 * pullStripe calls. Header read and decode each build a short-lived codec whose callbacks pull
 * bytes from the compressed source through a bounded window. Only the decoded image outlives that
 * codec: it passes to the stripe decompressor, whose planes point into it. Failures leave through
 * deliver, which may throw, so whatever is held at that point must already have an owner or be
 * freed.
 */
#include "platform/jp2kit/JP2KitCodestream.h"

#include <openjpeg.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace Corvane {
namespace jp2kit {

namespace {

// Messages kept per call: a damaged codestream can make OpenJPEG warn once
// per code-block, and none of that may pile up.
// OpenJPEG reads through a buffer of this size (less for short windows).
constexpr int64_t kStreamBuffer = 1 << 20;
constexpr int32_t kMaxLevels = 32;

// Rounds towards positive infinity for either sign of a, with b positive: 7 over 2 gives 4, and -7
// over 2 gives -3 because integer division already truncates towards zero.
int64_t ceilDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }
int64_t ceilDivPow2(int64_t a, int32_t shift) { return ceilDiv(a, int64_t(1) << shift); }

// value x 2^shift x factor, held to [lo, hi].
int64_t scaleUpHeld(int64_t value, int32_t shift, int64_t factor, int64_t lo, int64_t hi) {
  // Zero and negative values go straight to lo, so only positive numbers reach the shift below.
  if (value <= 0) return lo;
  // Dividing the limit instead of multiplying the value finds an overflow before it can happen.
  // Value 3 with shift 2 and factor 2 passes and becomes 24 before it is held to the range.
  if (shift >= 62 || value > (INT64_MAX >> shift) / factor) return hi;
  return std::min(hi, std::max(lo, (value << shift) * factor));
}

// Takes half-open edges in 64 bits and narrows them, so callers must pass edges that fit 32 bits.
// Reversed edges give a size of 0, not a negative one.
Dims dimsFromEdges(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  Dims d;
  d.x = int32_t(x0);
  d.y = int32_t(y0);
  d.width = int32_t(std::max<int64_t>(0, x1 - x0));
  d.height = int32_t(std::max<int64_t>(0, y1 - y0));
  return d;
}

// The bytes OpenJPEG reads: a window of the compressed source.
struct Window {
  CompressedSource* source = nullptr;
  // The offset counts from the start of the source, while position counts from the offset and
  // stays within 0 to length.
  int64_t offset = 0;
  int64_t length = 0;
  int64_t position = 0;
};

// Fills as much of the buffer as the window and the source allow. A short count is a normal
// result; -1 is OpenJPEG's sign for the end of the data, so it is returned only when not a single
// byte was read.
OPJ_SIZE_T windowRead(void* buffer, OPJ_SIZE_T count, void* user) {
  Window* w = static_cast<Window*>(user);
  const int64_t left = w->length - w->position;
  if (left <= 0 || count == 0) return OPJ_SIZE_T(-1);
  int64_t want = std::min<int64_t>(left, int64_t(std::min<OPJ_SIZE_T>(count, OPJ_SIZE_T(INT64_MAX))));
  // Seeking on every call makes the window's own position the only one that counts, wherever the
  // source was left by an earlier read. It is also what lets windowSkip and windowSeek change a
  // number without touching the source.
  if (!w->source->seek(w->offset + w->position)) return OPJ_SIZE_T(-1);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int64_t got = 0;
  while (got < want) {
    // The source takes a 32-bit count, so larger requests are split into pieces of at most 2^30
    // bytes.
    const int32_t piece = int32_t(std::min<int64_t>(want - got, 1 << 30));
    const int32_t n = w->source->read(out + got, piece);
    if (n <= 0) break;
    got += n;
  }
  if (got == 0) return OPJ_SIZE_T(-1);
  w->position += got;
  return OPJ_SIZE_T(got);
}

OPJ_OFF_T windowSkip(OPJ_OFF_T count, void* user) {
  Window* w = static_cast<Window*>(user);
  const int64_t to = w->position + count;
  if (to < 0) return OPJ_OFF_T(-1);
  // A skip beyond the end parks the position at the end, so the next read reports the end of the
  // data too. A skip to before the start is refused above and moves nothing.
  if (to > w->length) {
    w->position = w->length;
    return OPJ_OFF_T(-1);
  }
  w->position = to;
  return count;
}

OPJ_BOOL windowSeek(OPJ_OFF_T position, void* user) {
  Window* w = static_cast<Window*>(user);
  // The position just past the last byte is allowed; a read from there reports the end.
  if (position < 0 || position > w->length) return OPJ_FALSE;
  w->position = position;
  return OPJ_TRUE;
}

}  // namespace

// One OpenJPEG codec with its stream over the codestream's window, freed on
// every path.
struct CodecCall {
  Codestream& owner;
  // The stream keeps the address of this member as its user data, so the object must stay where it
  // is while the stream lives; copying is deleted for the same reason.
  Window window;
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  opj_image_t* image = nullptr;

  explicit CodecCall(Codestream& cs) : owner(cs) {}
  // OpenJPEG calls back with the pointer given at registration, here the owning Codestream. The
  // text is only queued, since an exception must not travel through the C library.
  static void onError(const char* text, void* user) { static_cast<Codestream*>(user)->collect(true, text); }
  static void onWarning(const char* text, void* user) { static_cast<Codestream*>(user)->collect(false, text); }
  ~CodecCall() {
    // Each pointer is null until its object exists, so an open that stopped halfway is cleaned up
    // by the same code.
    if (image != nullptr) opj_image_destroy(image);
    if (codec != nullptr) opj_destroy_codec(codec);
    if (stream != nullptr) opj_stream_destroy(stream);
  }
  CodecCall(const CodecCall&) = delete;
  CodecCall& operator=(const CodecCall&) = delete;

  // Codec and stream ready for opj_read_header; false (nothing reported)
  // when OpenJPEG cannot make them.
  bool open(int32_t discardLevels, int32_t maxLayers, int64_t maxBytes) {
    window.source = owner.m_source;
    window.offset = owner.m_offset;
    // A negative length means unknown. The window is then made huge, and the end shows itself when
    // the source returns fewer bytes than asked.
    window.length = owner.m_length >= 0 ? owner.m_length : (INT64_MAX >> 2);
    if (maxBytes > 0) window.length = std::min(window.length, maxBytes);
    // This codec kind expects a bare codestream starting at the window's first byte, not one
    // wrapped in JP2 boxes.
    codec = opj_create_decompress(OPJ_CODEC_J2K);
    if (codec == nullptr) return false;
    opj_set_info_handler(codec, nullptr, nullptr);
    opj_set_warning_handler(codec, onWarning, &owner);
    opj_set_error_handler(codec, onError, &owner);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    // Both values use OpenJPEG's convention that 0 means no restriction: no resolution dropped,
    // and all quality layers decoded.
    parameters.cp_reduce = OPJ_UINT32(discardLevels);
    parameters.cp_layer = OPJ_UINT32(maxLayers);
    if (!opj_setup_decoder(codec, &parameters)) return false;
    // A cut codestream is an error, unless a byte limit cuts it on purpose.
    if (!opj_decoder_set_strict_mode(codec, maxBytes > 0 ? OPJ_FALSE : OPJ_TRUE)) return false;
    // One thread unless asked: also overrides OPJ_NUM_THREADS.
    if (owner.m_threads > 1 && opj_has_thread_support())
      opj_codec_set_threads(codec, owner.m_threads);
    else
      opj_codec_set_threads(codec, 0);
    // The buffer follows the window between 4096 bytes and 1 MiB: a window of 500 bytes gets 4096,
    // one of 100000 gets 100000.
    const int64_t buffer = std::max<int64_t>(4096, std::min(kStreamBuffer, window.length));
    stream = opj_stream_create(OPJ_SIZE_T(buffer), OPJ_TRUE);
    if (stream == nullptr) return false;
    // The null argument is the function that would free the user data; the window belongs to this
    // object, so the stream must not free it.
    opj_stream_set_user_data(stream, &window, nullptr);
    opj_stream_set_user_data_length(stream, OPJ_UINT64(window.length));
    opj_stream_set_read_function(stream, windowRead);
    opj_stream_set_skip_function(stream, windowSkip);
    opj_stream_set_seek_function(stream, windowSeek);
    return true;
  }

  bool readHeader() { return opj_read_header(stream, codec, &image) != OPJ_FALSE && image != nullptr; }
};

// ---------------------------------------------------------------- Dims

Dims Dims::intersection(const Dims& o) const {
  // The far edges are added in 64 bits because x + width of a caller's region can exceed 32 bits.
  // Regions that don't meet give a zero-sized result placed at the larger of the two origins.
  const int64_t x0 = std::max<int64_t>(x, o.x), y0 = std::max<int64_t>(y, o.y);
  const int64_t x1 = std::min<int64_t>(int64_t(x) + width, int64_t(o.x) + o.width);
  const int64_t y1 = std::min<int64_t>(int64_t(y) + height, int64_t(o.y) + o.height);
  if (x1 <= x0 || y1 <= y0) return dimsFromEdges(x0, y0, x0, y0);
  return dimsFromEdges(x0, y0, x1, y1);
}

// ---------------------------------------------------------------- Codestream

bool Codestream::create(CompressedSource* source, int64_t offset, int64_t length) {
  // Resetting comes first, so a refused source also leaves the object without its former
  // codestream.
  destroy();
  if (source == nullptr || offset < 0) return false;
  m_source = source;
  m_offset = offset;
  m_length = length;
  return true;
}

// Forgets the codestream, its header, restrictions and queued messages. Sinks, byte limit, thread
// count and the resilient and persistent flags stay, so they carry over to the next create.
void Codestream::destroy() {
  m_source = nullptr;
  m_offset = 0;
  m_length = -1;
  m_headerRead = false;
  m_components.clear();
  m_coding = CodingStyle();
  m_size = CodestreamSize();
  m_firstComponent = m_numRestricted = m_discardLevels = m_maxLayers = 0;
  m_hasRegion = false;
  m_messages.clear();
}

void Codestream::collect(bool error, const char* text) noexcept { m_messages.collect(error, text); }

bool Codestream::deliver(bool failed, const char* text) {
  return m_messages.deliver(m_errorSink, m_warningSink, failed, text);
}

// The header counts as read only once everything has been copied out, so a failed call can be
// repeated and will start from the beginning.
bool Codestream::readHeader() {
  if (m_headerRead) return true;
  if (m_source == nullptr) return deliver(true, "no codestream to read\n");
  CodecCall call(*this);
  // No reduction, no layer limit and no byte limit: the header is read in strict mode over the
  // whole window, even when setMaxBytes was used.
  if (!call.open(0, 0, 0)) return deliver(true, "OpenJPEG cannot make a decoder\n");
  if (!call.readHeader()) return deliver(true, "the codestream's main header cannot be read\n");
  const opj_image_t* image = call.image;
  // OpenJPEG holds the edges as unsigned 32-bit values, while the rest of this code uses signed
  // ones. With the far edges held to INT32_MAX and the origins below them, the casts that follow
  // cannot change a value.
  if (image->numcomps == 0 || image->x1 > uint32_t(INT32_MAX) || image->y1 > uint32_t(INT32_MAX) ||
      image->x0 >= image->x1 || image->y0 >= image->y1)
    return deliver(true, "the codestream's image area is empty or too large\n");
  opj_codestream_info_v2_t* info = opj_get_cstr_info(call.codec);
  if (info == nullptr) return deliver(true, "the codestream's coding parameters cannot be read\n");
  bool ok = true;
  // The vectors below can run out of memory. Catching that here lets control reach the release of
  // info, which no destructor would do.
  try {
    CodestreamSize size;
    size.originX = int32_t(image->x0);
    size.originY = int32_t(image->y0);
    size.sizeX = int32_t(image->x1);
    size.sizeY = int32_t(image->y1);
    size.tileOriginX = int32_t(std::min<OPJ_UINT32>(info->tx0, INT32_MAX));
    size.tileOriginY = int32_t(std::min<OPJ_UINT32>(info->ty0, INT32_MAX));
    size.tileWidth = int32_t(std::min<OPJ_UINT32>(info->tdx, INT32_MAX));
    size.tileHeight = int32_t(std::min<OPJ_UINT32>(info->tdy, INT32_MAX));
    size.tilesAcross = int32_t(std::min<OPJ_UINT32>(info->tw, INT32_MAX));
    size.tilesDown = int32_t(std::min<OPJ_UINT32>(info->th, INT32_MAX));

    const opj_tile_info_v2_t& tile = info->m_default_tile_info;
    std::vector<ComponentInfo> components(image->numcomps);
    for (OPJ_UINT32 c = 0; c < image->numcomps; ++c) {
      const opj_image_comp_t& comp = image->comps[c];
      // Later code divides by the subsampling factors and shifts by the bit depth minus one, so
      // zero must not get through for any of them.
      if (comp.dx == 0 || comp.dy == 0 || comp.dx > 255 || comp.dy > 255 || comp.prec == 0 || comp.prec > 38) {
        ok = false;
        break;
      }
      ComponentInfo& ci = components[c];
      ci.subsamplingX = int32_t(comp.dx);
      ci.subsamplingY = int32_t(comp.dy);
      ci.bitDepth = int32_t(comp.prec);
      ci.isSigned = comp.sgnd != 0;
      // One wavelet level separates two neighbouring resolutions, so 6 resolutions are 5 levels.
      // The max keeps a count of 0 from becoming -1.
      ci.levels = tile.tccp_info != nullptr && c < info->nbcomps
                      ? int32_t(std::max<OPJ_UINT32>(1, tile.tccp_info[c].numresolutions)) - 1
                      : 0;
    }
    CodingStyle coding;
    coding.layers = int32_t(std::min<OPJ_UINT32>(tile.numlayers, INT32_MAX));
    coding.order = int32_t(tile.prg);
    coding.colourTransform = tile.mct != 0;
    coding.usePrecincts = (tile.csty & 1) != 0;
    if (ok && tile.tccp_info != nullptr && info->nbcomps > 0) {
      const opj_tccp_info_t& t = tile.tccp_info[0];
      coding.levels = int32_t(std::max<OPJ_UINT32>(1, t.numresolutions)) - 1;
      coding.reversible = t.qmfbid == 1;
      // Exponents in the markers, sizes here.
      coding.blockWidth = t.cblkw < 16 ? int32_t(1) << t.cblkw : 0;
      coding.blockHeight = t.cblkh < 16 ? int32_t(1) << t.cblkh : 0;
      // Resolution 0 is the smallest, so counting down puts the largest first: 5 levels give six
      // entries, from resolution 5 to resolution 0. An exponent of 15 becomes 32768.
      for (int32_t r = coding.levels; r >= 0 && r < OPJ_J2K_MAXRLVLS; --r)
        coding.precincts.emplace_back(t.prcw[r] < 31 ? int32_t(1) << t.prcw[r] : INT32_MAX,
                                      t.prch[r] < 31 ? int32_t(1) << t.prch[r] : INT32_MAX);
    }
    if (ok) {
      m_size = size;
      m_components.swap(components);
      m_coding = coding;
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  // This must come before deliver, because a throwing error sink would otherwise leak the
  // structure.
  opj_destroy_cstr_info(&info);
  if (!ok) return deliver(true, "the codestream's components cannot be read\n");
  m_headerRead = true;
  // Selects every component, every layer, full resolution and the whole image, so a decode can
  // follow at once. It needs the components and layer count stored above.
  applyInputRestrictions(0, -1, 0, 0, nullptr);
  return deliver(false, nullptr);
}

int32_t Codestream::getMinDwtLevels() const {
  // The search starts from the upper limit of 32 and only goes down; without components the answer
  // is 0, not 32.
  int32_t levels = kMaxLevels;
  for (const ComponentInfo& c : m_components) levels = std::min(levels, c.levels);
  return m_components.empty() ? 0 : levels;
}

int64_t Codestream::getMaxComponentArea() const {
  int64_t width = 0, height = 0;
  for (const ComponentInfo& c : m_components) {
    // The widest and the tallest component may be different ones. On a 100 x 80 image, components
    // of 100 x 40 and 50 x 80 give 8000, more than either holds. Region and discarded levels play
    // no part.
    width = std::max(width, ceilDiv(m_size.sizeX, c.subsamplingX) - ceilDiv(m_size.originX, c.subsamplingX));
    height = std::max(height, ceilDiv(m_size.sizeY, c.subsamplingY) - ceilDiv(m_size.originY, c.subsamplingY));
  }
  return width * height;
}

void Codestream::applyInputRestrictions(int32_t firstComponent, int32_t maxComponents, int32_t discardLevels,
                                        int32_t maxLayers, const Dims* region) {
  const int32_t n = getNumComponents();
  // The inner max keeps the index at 0 when there are no components at all.
  m_firstComponent = std::min(std::max(firstComponent, 0), std::max(n - 1, 0));
  const int32_t left = n - m_firstComponent;
  // With 4 components, starting at 1 and asking for 5 selects the 3 that are left; 0 or a negative
  // count selects the same 3.
  m_numRestricted = maxComponents <= 0 || maxComponents > left ? left : maxComponents;
  m_discardLevels = std::min(std::max(discardLevels, 0), kMaxLevels);
  // A limit at or above the layer count is stored as 0, the value that CodecCall::open passes on
  // to mean all layers.
  m_maxLayers = maxLayers < 0 || maxLayers >= m_coding.layers ? 0 : maxLayers;
  m_hasRegion = region != nullptr;
  if (m_hasRegion) m_region = *region;
}

Dims Codestream::componentDims(int32_t c, const Dims& region, int32_t levels) const {
  const ComponentInfo& ci = getComponent(c);
  // Both edges are rounded up, first by the subsampling and then by the levels, as the JPEG 2000
  // grids require. With x 5, width 10, subsampling 2 and one level, the edges 5 and 15 become 3
  // and 8, then 2 and 4. StripeDecompressor::start compares these sizes with what OpenJPEG
  // returns, so the rounding must agree exactly.
  const int64_t x0 = ceilDivPow2(ceilDiv(region.x, ci.subsamplingX), levels);
  const int64_t y0 = ceilDivPow2(ceilDiv(region.y, ci.subsamplingY), levels);
  const int64_t x1 = ceilDivPow2(ceilDiv(int64_t(region.x) + region.width, ci.subsamplingX), levels);
  const int64_t y1 = ceilDivPow2(ceilDiv(int64_t(region.y) + region.height, ci.subsamplingY), levels);
  return dimsFromEdges(x0, y0, x1, y1);
}

void Codestream::getDims(int32_t c, Dims& dims) const {
  Dims image = dimsFromEdges(m_size.originX, m_size.originY, m_size.sizeX, m_size.sizeY);
  if (m_hasRegion) image = image.intersection(m_region);
  dims = componentDims(c, image, m_discardLevels);
}

Dims Codestream::mapRegion(int32_t c, const Dims& region) const {
  const ComponentInfo& ci = getComponent(c);
  const int32_t l = m_discardLevels;
  // Goes the opposite way to componentDims. At one discarded level and subsampling 2, samples 3
  // and 4 cover reference positions 12 up to 20; mapping those edges back gives 3 and 5 again.
  // Edges outside the image land on its border.
  const int64_t x0 = scaleUpHeld(region.x, l, ci.subsamplingX, m_size.originX, m_size.sizeX);
  const int64_t y0 = scaleUpHeld(region.y, l, ci.subsamplingY, m_size.originY, m_size.sizeY);
  const int64_t x1 = scaleUpHeld(int64_t(region.x) + region.width, l, ci.subsamplingX, m_size.originX, m_size.sizeX);
  const int64_t y1 = scaleUpHeld(int64_t(region.y) + region.height, l, ci.subsamplingY, m_size.originY, m_size.sizeY);
  return dimsFromEdges(x0, y0, x1, y1);
}

// ---------------------------------------------------------------- stripes

StripeDecompressor::~StripeDecompressor() { finish(); }

// The planes hold bare pointers into the image, so both must go together. Repeated calls do no
// harm, since the pointer is null after the first.
bool StripeDecompressor::finish() {
  if (m_image != nullptr) opj_image_destroy(static_cast<opj_image_t*>(m_image));
  m_image = nullptr;
  m_planes.clear();
  return true;
}

bool StripeDecompressor::start(Codestream& cs) {
  // The previous result is released before anything can fail, so after a failed start there are no
  // old rows left to pull.
  finish();
  if (!cs.isHeaderRead() || cs.getRestrictedComponents() <= 0) return cs.deliver(true, "nothing to decode\n");
  {
    Dims area = dimsFromEdges(cs.m_size.originX, cs.m_size.originY, cs.m_size.sizeX, cs.m_size.sizeY);
    if (cs.m_hasRegion) area = area.intersection(cs.m_region);
    DecodeWindow window;
    window.x0 = area.x;
    window.y0 = area.y;
    window.x1 = int64_t(area.x) + area.width;
    window.y1 = int64_t(area.y) + area.height;
    window.discardLevels = cs.m_discardLevels;
    window.firstComponent = cs.m_firstComponent;
    window.numComponents = cs.m_numRestricted;
    // The source learns which area, levels and components are wanted before the codec below makes
    // its first read.
    if (!cs.m_source->prepareDecode(window)) return cs.deliver(true, "the codestream cannot be put together\n");
  }
  CodecCall call(cs);
  if (!call.open(cs.m_discardLevels, cs.m_maxLayers, cs.m_maxBytes))
    return cs.deliver(true, "OpenJPEG cannot make a decoder\n");
  if (!call.readHeader()) return cs.deliver(true, "the codestream's main header cannot be read\n");
  opj_image_t* image = call.image;
  const int32_t first = cs.m_firstComponent, count = cs.m_numRestricted;
  // The header has just been read again, while the component range was worked out from the first
  // reading. A different count would make the indices below point at the wrong components.
  if (int32_t(image->numcomps) != cs.getNumComponents())
    return cs.deliver(true, "the codestream changed between reads\n");
  if (count < cs.getNumComponents()) {
    std::vector<OPJ_UINT32> indices;
    for (int32_t i = 0; i < count; ++i) indices.push_back(OPJ_UINT32(first + i));
    // OPJ_FALSE asks for the selected components without any colour transform applied. The call is
    // made only for a true subset; otherwise OpenJPEG decodes all components by default.
    if (!opj_set_decoded_components(call.codec, OPJ_UINT32(count), indices.data(), OPJ_FALSE))
      return cs.deliver(true, "the components cannot be selected\n");
  }
  Dims area = dimsFromEdges(cs.m_size.originX, cs.m_size.originY, cs.m_size.sizeX, cs.m_size.sizeY);
  if (cs.m_hasRegion) area = area.intersection(cs.m_region);
  if (area.isEmpty()) return cs.deliver(true, "the region lies outside the image\n");
  // The area is given on the full-resolution reference grid even when levels are discarded. The
  // 32-bit sums cannot overflow, because the area was cut to the image and its edges fit.
  if (!opj_set_decode_area(call.codec, image, area.x, area.y, area.x + area.width, area.y + area.height))
    return cs.deliver(true, "the region cannot be set\n");
  if (!opj_decode(call.codec, call.stream, image)) return cs.deliver(true, "the codestream cannot be decoded\n");

  // Selected components come first in the decoded image.
  std::vector<Plane> planes(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    // The image may come back holding just the selection or still listing all components. For
    // components 1 and 2 of 4, the indices are 0 and 1 in the first case, 1 and 2 in the second.
    const OPJ_UINT32 at = int32_t(image->numcomps) == count ? OPJ_UINT32(i) : OPJ_UINT32(first + i);
    if (at >= image->numcomps) return cs.deliver(true, "a component was not decoded\n");
    const opj_image_comp_t& comp = image->comps[at];
    Dims want;
    cs.getDims(first + i, want);
    // pullStripe steps through the samples using the expected width as the row length, so a plane
    // of another size would be read askew or past its end.
    if (comp.data == nullptr || int32_t(comp.w) != want.width || int32_t(comp.h) != want.height)
      return cs.deliver(true, "a component was not decoded to the region asked for\n");
    Plane& p = planes[size_t(i)];
    p.data = comp.data;
    p.dims = want;
    p.bitDepth = int32_t(comp.prec);
    p.isSigned = comp.sgnd != 0;
  }
  // Ownership moves here before the closing deliver. Should the warning sink throw, the image
  // already belongs to this object and is freed by finish, and the codec call no longer holds it.
  m_planes.swap(planes);
  m_image = image;
  call.image = nullptr;  // kept
  return cs.deliver(false, nullptr);
}

Dims StripeDecompressor::getDims(int32_t i) const {
  // An index out of range gives an empty extent, and likewise 0 rows in getRowsLeft, so both can
  // be asked before start.
  return i >= 0 && size_t(i) < m_planes.size() ? m_planes[size_t(i)].dims : Dims();
}

int32_t StripeDecompressor::getRowsLeft(int32_t i) const {
  if (i < 0 || size_t(i) >= m_planes.size()) return 0;
  return m_planes[size_t(i)].dims.height - m_planes[size_t(i)].nextRow;
}

namespace {

// A decoded value centred on 0 (unsigned components lose their offset) at
// precision bits.
inline int32_t centred(int32_t v, int32_t bitDepth, bool isSigned, int32_t precision) {
  // Works in 64 bits so that large depths and upscaling cannot overflow. An unsigned 12-bit 4095
  // becomes 2047, and at 8 bits 127; the caller then adds 128 to reach 255. Reducing drops the low
  // bits without rounding.
  int64_t c = isSigned ? int64_t(v) : int64_t(v) - (int64_t(1) << (bitDepth - 1));
  if (precision < bitDepth)
    c >>= (bitDepth - precision);
  else if (precision > bitDepth)
    c *= int64_t(1) << (precision - bitDepth);
  // Decoded values can overshoot their nominal range, so the result is held to what precision bits
  // can carry, for instance -128 to 127 at 8 bits.
  const int64_t half = int64_t(1) << (precision - 1);
  return int32_t(std::min(std::max(c, -half), half - 1));
}

}  // namespace

bool StripeDecompressor::pullStripe(uint8_t* const* buffers, const int32_t* stripeHeights, const int32_t* rowGaps,
                                    const int32_t* precisions) {
  if (buffers == nullptr || stripeHeights == nullptr || rowGaps == nullptr || precisions == nullptr) return false;
  // All components are checked before any is copied, so a refusal writes nothing and leaves every
  // row position unchanged.
  for (size_t i = 0; i < m_planes.size(); ++i)
    if (stripeHeights[i] < 0 || stripeHeights[i] > getRowsLeft(int32_t(i))) return false;
  for (size_t i = 0; i < m_planes.size(); ++i) {
    Plane& p = m_planes[i];
    // Requests outside 1 to 8 bits are held to that range, so asking for 12 bits here gives 8.
    const int32_t precision = std::min(std::max(precisions[i], 1), 8);
    const int32_t half = 1 << (precision - 1);
    const size_t width = size_t(p.dims.width);
    for (int32_t r = 0; r < stripeHeights[i]; ++r) {
      const int32_t* src = p.data + size_t(p.nextRow + r) * width;
      uint8_t* dst = buffers[i] + size_t(r) * size_t(rowGaps[i]);
      // At equal depth, removing the offset and adding it back would cancel out, so clamping alone
      // is enough: at 8 bits, -3 becomes 0 and 260 becomes 255.
      if (!p.isSigned && p.bitDepth == precision) {
        const int32_t top = (1 << precision) - 1;
        for (size_t x = 0; x < width; ++x) dst[x] = uint8_t(std::min(std::max(src[x], 0), top));
      } else {
        for (size_t x = 0; x < width; ++x) dst[x] = uint8_t(centred(src[x], p.bitDepth, p.isSigned, precision) + half);
      }
    }
    // Each component keeps its own row position, so stripe heights may differ, such as 8 rows of a
    // full-size component with 4 of one subsampled by 2 vertically.
    p.nextRow += stripeHeights[i];
  }
  return true;
}

bool StripeDecompressor::pullStripe(int16_t* const* buffers, const int32_t* stripeHeights, const int32_t* rowGaps,
                                    const int32_t* precisions, const bool* isSigned) {
  if (buffers == nullptr || stripeHeights == nullptr || rowGaps == nullptr || precisions == nullptr ||
      isSigned == nullptr)
    return false;
  for (size_t i = 0; i < m_planes.size(); ++i)
    if (stripeHeights[i] < 0 || stripeHeights[i] > getRowsLeft(int32_t(i))) return false;
  for (size_t i = 0; i < m_planes.size(); ++i) {
    Plane& p = m_planes[i];
    const int32_t precision = std::min(std::max(precisions[i], 1), 16);
    // centred returns values around 0; unsigned output needs them raised by half the range, while
    // signed output takes them as they are.
    const int32_t offset = isSigned[i] ? 0 : 1 << (precision - 1);
    const size_t width = size_t(p.dims.width);
    // When both depth and signedness match, samples need only clamping: 0 to 4095 for unsigned
    // 12-bit, -2048 to 2047 for signed.
    const bool native = p.bitDepth == precision && p.isSigned == isSigned[i];
    for (int32_t r = 0; r < stripeHeights[i]; ++r) {
      const int32_t* src = p.data + size_t(p.nextRow + r) * width;
      int16_t* dst = buffers[i] + size_t(r) * size_t(rowGaps[i]);
      if (native) {
        const int32_t lo = p.isSigned ? -(1 << (precision - 1)) : 0;
        const int32_t hi = p.isSigned ? (1 << (precision - 1)) - 1 : (1 << precision) - 1;
        // Passing through uint16_t keeps the bit pattern of unsigned values above 32767: 65535 is
        // stored as 0xFFFF, which reads as -1 through the int16_t buffer.
        for (size_t x = 0; x < width; ++x) dst[x] = int16_t(uint16_t(std::min(std::max(src[x], lo), hi)));
      } else {
        for (size_t x = 0; x < width; ++x)
          dst[x] = int16_t(uint16_t(centred(src[x], p.bitDepth, p.isSigned, precision) + offset));
      }
    }
    p.nextRow += stripeHeights[i];
  }
  return true;
}

}  // namespace jp2kit
}  // namespace Corvane
