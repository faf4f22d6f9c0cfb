/*
 * Turns an image source and a set of options into an encoded file. buildDescription comes first:
 * it derives the image record from the source and creates the main parameter set, and most setters
 * refuse to work without them. Options go to the main set and, once an area of interest exists, to
 * the area's set as well. encode then makes the lock, picks an optimiser, writes header, metadata
 * and security packets, and finally the planeset, whose body calls back into runPasses to do the
 * actual coding. A tool encodes once.
 */
#include "waveletcodec/og3writer/OG3EncoderTool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "imagepipeline/core/CVIGeoCoord.h"
#include "waveletcodec/og3writer/OG3PlanesetEncoder.h"

namespace Corvane {

namespace {

// The header, security and planeset packets and the georeference metadata share this id, which
// ties them to one image.
constexpr int32_t kImageId = 0;

// The value of sample i of a pixel of an 8- or 16-bit integer type.
bool sampleOf(const CVIPixel& p, uint16_t i, int32_t& v) {
  const void* a = p.getSampleValueAddr(i);
  switch (p.getDataType()) {
    case CVIDataType::Uint8: v = *static_cast<const uint8_t*>(a); return true;
    case CVIDataType::Sint8: v = *static_cast<const int8_t*>(a); return true;
    case CVIDataType::Uint16: {
      uint16_t u;
      // Copied bytewise so that the read does not depend on the sample address being aligned.
      std::memcpy(&u, a, 2);
      v = u;
      return true;
    }
    case CVIDataType::Sint16: {
      int16_t s;
      std::memcpy(&s, a, 2);
      v = s;
      return true;
    }
    default: return false;
  }
}

// The planeset packet of the encoder: its body runs the encoding passes.
class OG3EncoderPlanesetPacket : public OG3PlanesetPacket, public OG3PlanesetBodyWriter {
 public:
  OG3EncoderPlanesetPacket(OG3PacketType* type, OG3PlanesetEncoder& encoder, OG3OptAlg& optimiser)
      : OG3PlanesetPacket(type), m_encoder(encoder), m_optimiser(optimiser) {}
  // Called back while the planeset packet is being written. The starting bytes are charged to the
  // optimiser before the first pass begins, and each runPass must lie between beginPass and
  // endPass of the same pass. The first failing step ends the coding.
  CV_STATUS runPasses(int64_t planeDataStart) override {
    m_optimiser.consumeBytes(planeDataStart);
    const int32_t passes = m_optimiser.passes();
    for (int32_t pass = 0; pass < passes; ++pass) {
      CV_STATUS st = m_optimiser.beginPass(pass);
      if (st) return st;
      if ((st = m_encoder.runPass()) != CV_OK) return st;
      if ((st = m_optimiser.endPass()) != CV_OK) return st;
    }
    return CV_OK;
  }

 private:
  OG3PlanesetEncoder& m_encoder;
  OG3OptAlg& m_optimiser;
};

bool finite(float v) { return std::isfinite(v); }

}  // namespace

// Returns false and leaves the outputs unset for other colour spaces, so the caller must test the
// result before using them.
bool og3ColorCodes(CVIColorSpace cs, uint32_t& model, uint32_t& code2, uint32_t& transform) {
  switch (cs) {
    case CVIColorSpace::Grayscale: model = 1, code2 = 1, transform = 1; return true;
    case CVIColorSpace::RGB: model = 10, code2 = 8, transform = 10; return true;
    case CVIColorSpace::CMYK: model = 11, code2 = 9, transform = 13; return true;
    case CVIColorSpace::Multispectral: model = 5, code2 = 5, transform = 1; return true;
    default: return false;
  }
}

// Halves the smaller side until it falls below 32. For 1000 x 700 it goes 700, 350, 175, 87, 43,
// 21, which gives 5 levels; a side already below 32 gives 0.
uint32_t og3DefaultLevelCount(uint32_t width, uint32_t height) {
  uint32_t m = std::min(width, height), n = 0;
  while (m >= 32) {
    ++n;
    m /= 2;
  }
  return n;
}

// Takes the lowest minimum and the highest maximum over the bands both pixels have. False when
// there is no band or a sample type that sampleOf does not read.
bool og3SourceDynamicRange(const CVIImage& source, int32_t& min, int32_t& max) {
  min = max = 0;
  const CVIPixel& lo = source.getMinDynamicRange();
  const CVIPixel& hi = source.getMaxDynamicRange();
  const uint16_t bands = std::min(lo.getNumBands(), hi.getNumBands());
  bool any = false;
  for (uint16_t b = 0; b < bands; ++b) {
    int32_t a, z;
    if (!sampleOf(lo, b, a) || !sampleOf(hi, b, z)) return false;
    // Every band's range counts: one range serves all bands of the file.
    if (!any || a < min) min = a;
    if (!any || z > max) max = z;
    any = true;
  }
  return any;
}

// Places a window of 2^26 values around the middle of the range. For 0..255 the middle is 128 and
// the window runs from -33554304 to 33554559. Clamping the middle keeps both ends within 2^26 - 1
// of zero, and the 64-bit sum cannot overflow.
void og3CoefficientWindow(int32_t min, int32_t max, int32_t& low, int32_t& high) {
  int64_t c = ((int64_t)max + min + 1) / 2;
  c = std::min<int64_t>(c, 1 << 25);
  c = std::max<int64_t>(c, -(1 << 25) + 1);
  low = (int32_t)(c - (1 << 25));
  high = (int32_t)(c + (1 << 25) - 1);
}

// Counts how often the range can be widened before it leaves the window. Each count stands for two
// widenings, and each widening adds about a quarter of the span at either end: 0..255 becomes
// -64..319, then -160..415. That range reaches a count of 15 in its own window. A range that does
// not fit at the start gives -1.
int32_t og3ExtraRangeCount(int32_t min32, int32_t max32, int32_t low, int32_t high) {
  int64_t min = min32, max = max32;
  // A range of a single value inside the window gets a marker of its own instead of a count.
  if (min >= max && min >= low && high >= max) return -50;
  int32_t count = -1;
  while (min >= low && max <= high && count < 64) {
    ++count;
    for (int i = 0; i < 2; ++i) {
      const int64_t e = (max + min) / 2, f = max + min - e;
      const int64_t grow = (max - std::min(e, f) + 1) / 2, fall = (std::max(e, f) - min + 1) / 2;
      max += grow;
      min -= fall;
    }
  }
  return count;
}

// The signed test comes first, so signed samples decide the version even when the colour model is
// 5.
OG3FileVersion og3FileVersionFor(const OG3ImageInfo& info) {
  if (isSignedSampleType(info.sampleType)) return OG3FileVersion::v115();
  if (info.colorModel == 5) return OG3FileVersion::v114();
  return OG3FileVersion::v113();
}

// ---------------------------------------------------------------------------
// Compression options
// ---------------------------------------------------------------------------

OG3CompressionOptions::~OG3CompressionOptions() {}

// The sets keep their own level count and change only the block size. The encoder tool's override
// calls this first and then updates its own record.
bool OG3CompressionOptions::setBlockSize(uint32_t n) {
  if (n < 5 || n > getMaxBlockSize() || !m_main) return false;
  if (m_main->setGeometry(m_main->record->levels, (uint16_t)n) != CV_OK) return false;
  if (m_area && m_area->setGeometry(m_area->record->levels, (uint16_t)n) != CV_OK) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Encoder tool
// ---------------------------------------------------------------------------

OG3EncoderTool::OG3EncoderTool(CVIImageStage* source, CVIProgressDelegate* progress,
                               CVIInterruptDelegate* interrupt)
    : OG3CompressionOptions(progress, interrupt), m_source(source) {
  if (m_source) m_source->retain();
}

OG3EncoderTool::~OG3EncoderTool() {
  // The security packet was attached to the lock, so it goes before it. The source is released
  // last, after everything built from it.
  m_security.reset();
  m_lock.reset();
  m_area.reset();
  m_main.reset();
  if (m_source) m_source->release();
}

// Fills in the defaults that the setters later change. The record must be complete before the
// parameter set is made, since that set is constructed from it.
CV_STATUS OG3EncoderTool::buildDescription() {
  if (!m_source) return CV_OG3_BAD_ARGUMENT;
  const uint32_t w = m_source->getWidth(), h = m_source->getHeight();
  const CVIPixel& props = m_source->getPixelProps();
  uint32_t model, code2, transform;
  const uint32_t sampleType = sampleTypeFromDataType(props.getDataType());
  if (sampleType < 5 || sampleType > 8 || !og3ColorCodes(props.getColorSpace(), model, code2, transform))
    return CV_OG3_BAD_ARGUMENT;
  // The decoder's synthesis needs three samples on either side.
  if (w < 3 || h < 3) return CV_OG3_BAD_ARGUMENT;
  int32_t min, max;
  // Only an initial range; setDynamicRange can replace it in the parameter sets.
  og3SourceDynamicRange(*m_source, min, max);
  try {
    m_record.reset(new OG3ImageInfo(0, (uint8_t)og3DefaultLevelCount(w, h), w, h,
                                    (uint16_t)std::min<uint32_t>(std::max(w, h), 64), props.getNumBands(), 32,
                                    sampleType, min, max, model, code2, transform));
    m_record->locked = m_keyProviderType != CV_KEY_PROVIDER_NONE;
    m_record->keyWidth = 0;
    m_record->distortionRecords = 1;
    m_record->ordering = OG3_ORDERING_PIPE;
    m_record->layout = OG3_LAYOUT_DATA_FIRST;
    m_info = m_record.get();
    m_actions.reset(new OG3MetadataSupport(nullptr));
    m_main.reset(new OG3EncodeParams(*m_record, m_progress, m_interrupt));
  } catch (const CVUtilException& e) {
    // A format error from the record means that the source cannot be described, so it is reported
    // as a bad argument; other utility errors count as lack of memory.
    return e.getStatus() == CV_OG3_FORMAT ? CV_OG3_BAD_ARGUMENT : CV_OG3_OUT_OF_MEMORY;
  } catch (const std::bad_alloc&) {
    return CV_OG3_OUT_OF_MEMORY;
  }
  return CV_OK;
}

bool OG3EncoderTool::setStripHeight(int32_t h) {
  if (h <= 0 || (h & 1)) return false;
  m_stripHeight = h;
  return true;
}

bool OG3EncoderTool::setTempStream(CVIOStreamInf* s) {
  if (!s) return false;
  // Only the pointer is stored, and encodeToStream hands it to the writer, so the stream has to
  // live until then.
  m_temp = s;
  return true;
}

bool OG3EncoderTool::setDynamicRange(int32_t min, int32_t max) {
  // The upper limit matches og3CoefficientWindow, whose window never reaches above 2^26 - 1.
  if (!m_record || max < min || max >= (1 << 26)) return false;
  const uint32_t b = sampleTypePrecision(m_record->sampleType);
  if (b != 32 && b > 0) {
    // For an unsigned type with precision 8 the limits are 0 and 255, so a maximum of 256 is
    // refused.
    const int64_t top = (1LL << b) - 1;
    const int64_t bottom = isSignedSampleType(m_record->sampleType) ? -(1LL << b) : 0;
    // A range the samples cannot hold would make the decoder's clamping
    // wrap around.
    if (max > top || min < bottom) return false;
  }
  // The range goes into the parameter sets because encode reads the main set's record, not
  // m_record.
  for (OG3EncodeParams* p : {m_main.get(), m_area.get()})
    if (p) {
      p->record->rangeMin = min;
      p->record->rangeMax = max;
    }
  return true;
}

// The level count lives in m_record and in each parameter set. All of them have to agree, and the
// subband table must be rebuilt because the number of subbands depends on the levels.
bool OG3EncoderTool::setLevels(uint32_t n) {
  if (!m_record || OG3ImageInfo::maxLevelCount(m_source->getWidth(), m_source->getHeight()) < n) return false;
  m_record->levels = (uint8_t)n;
  if (m_record->buildSubbandTable() != CV_OK) return false;
  for (OG3EncodeParams* p : {m_main.get(), m_area.get()})
    if (p && p->setGeometry((uint8_t)n, p->record->blockSize) != CV_OK) return false;
  return true;
}

// The cap of 65535 keeps the block size within the 16 bits it is stored in.
uint32_t OG3EncoderTool::getMaxBlockSize() const {
  if (!m_source) return 0;
  return std::min<uint32_t>(std::max(m_source->getWidth(), m_source->getHeight()), 65535);
}

// The base class checks the limits and updates the parameter sets; only then does the tool's own
// record follow, with a new subband table.
bool OG3EncoderTool::setBlockSize(uint32_t n) {
  if (!OG3CompressionOptions::setBlockSize(n)) return false;
  m_record->blockSize = (uint16_t)n;
  return m_record->buildSubbandTable() == CV_OK;
}

bool OG3EncoderTool::setChunkWords(bool words) {
  if (!m_record || (words && !m_record->distortionRecords)) return false;
  for (OG3EncodeParams* p : {m_main.get(), m_area.get()})
    if (p) p->record->distortionRecords = words ? 1 : 0;
  return true;
}

// An area set created later picks this choice up from the main set in ensureAreaSet.
bool OG3EncoderTool::setOptimizerType(int32_t type) {
  if (type != 1 && type != 2) return false;
  m_optimizerType = type;
  for (OG3EncodeParams* p : {m_main.get(), m_area.get()})
    if (p) p->twoPass = type == 2;
  return true;
}

// The shared path of the float options: it refuses NaN and infinity before anything is stored,
// then writes the chosen field in both sets.
bool OG3EncoderTool::setBoth(float OG3EncodeParams::*field, float v) {
  if (!finite(v) || !m_main) return false;
  for (OG3EncodeParams* p : {m_main.get(), m_area.get()})
    if (p) p->*field = v;
  return true;
}

bool OG3EncoderTool::setFrequencyBalance(float v) {
  // The comparison also turns NaN away, as it is not greater than 0.
  return v > 0 && setBoth(&OG3EncodeParams::frequencyBalance, v);
}
bool OG3EncoderTool::setWeight(float v) { return setBoth(&OG3EncodeParams::weight, v); }
bool OG3EncoderTool::setKWeight(float v) { return setBoth(&OG3EncodeParams::kWeight, v); }
bool OG3EncoderTool::setSharpness(float v) { return setBoth(&OG3EncodeParams::sharpness, v); }

bool OG3EncoderTool::setTargetSize(int64_t n) {
  if (!m_record || !m_record->distortionRecords || n < 0) return false;
  m_main->targetSize = n;
  return true;
}

// Needs an area to exist already. A value above 0 makes encode build a pair of optimisers; with 0
// the area only weighs its subblocks.
bool OG3EncoderTool::setAreaTargetSize(int64_t n) {
  if (!m_record || !m_record->distortionRecords || !m_area || n < 0) return false;
  m_area->targetSize = n;
  return true;
}

// Creates the area's set on first use. Options set earlier are copied from the main set here, and
// later ones reach both sets through the setters. The target size is not copied, because the
// area's budget is separate.
bool OG3EncoderTool::ensureAreaSet() {
  if (m_area) return true;
  if (!m_main) return false;
  try {
    m_area.reset(new OG3EncodeParams(*m_main->record, m_progress, m_interrupt));
  } catch (...) {
    return false;
  }
  OG3EncodeParams& a = *m_area;
  const OG3EncodeParams& m = *m_main;
  a.weight = m.weight;
  a.kWeight = m.kWeight;
  a.frequencyBalance = m.frequencyBalance;
  a.sharpness = m.sharpness;
  a.twoPass = m.twoPass;
  a.customWeights = m.customWeights;
  return true;
}

CV_STATUS OG3EncoderTool::setAreaOfInterest(const OG3Rect& rect, uint32_t level, uint32_t levelCount,
                                            float weight) {
  if (!ensureAreaSet()) return CV_OG3_OUT_OF_MEMORY;
  CV_STATUS st = m_area->setAreaWeight(weight);
  if (st) return st;
  return m_area->setAreaRect(rect, level, levelCount, true);
}

CV_STATUS OG3EncoderTool::setAreaMask(CVIMaskSource* mask, uint32_t levelCount, float weight) {
  if (!ensureAreaSet()) return CV_OG3_OUT_OF_MEMORY;
  CV_STATUS st = m_area->setAreaWeight(weight);
  if (st) return st;
  // The level is fixed at 0 here, whereas setAreaOfInterest takes it from the caller.
  return m_area->setAreaMask(mask, 0, levelCount, true);
}

CV_STATUS OG3EncoderTool::setEncodeMask(int32_t offset, CVIMaskSource* mask) {
  if (!m_main) return CV_OG3_BAD_CONTEXT;
  CV_STATUS st = m_main->setEncodeMask(offset, mask);
  if (st) return st;
  return m_area ? m_area->setEncodeMask(offset, mask) : CV_OK;
}

CV_STATUS OG3EncoderTool::setBackgroundPixel(const CVIPixel* p) { return m_pixels.setBackgroundPixel(p); }
CV_STATUS OG3EncoderTool::setNoDataPixel(const CVIPixel* p) { return m_pixels.setNoDataPixel(p); }

CV_STATUS OG3EncoderTool::addMetadata(const OG3MetadataDesc& desc, std::shared_ptr<OG3MetadataAdderDelegate> d) {
  if (!m_actions) return CV_OG3_BAD_CONTEXT;
  return m_actions->add(desc, std::move(d));
}

// Has to run before the plane writer and the header are made, as it sets locked and keyWidth in
// the record that both use. Without a key provider type it leaves no lock and no security packet,
// and encode goes on with a null lock.
CV_STATUS OG3EncoderTool::makeLock() {
  m_lock.reset();
  m_security.reset();
  if (m_keyProviderType == CV_KEY_PROVIDER_NONE) return CV_OK;
  OG3ImageInfo& rec = *m_main->record;
  try {
    switch (m_lockType) {
      case OG3_LOCK_TYPE_IMAGE: m_lock.reset(new CVLockImage()); break;
      case OG3_LOCK_TYPE_SCALE:
        // A count of 0 would wrap to 255 in the subtraction below. A count of 3 gives the lock the
        // pair 2 and 3.
        if (m_lockLevels == 0 || rec.levels < m_lockLevels) return CV_OG3_SECURITY;
        m_lock.reset(new CVLockScale((uint8_t)(m_lockLevels - 1), m_lockLevels));
        break;
      case OG3_LOCK_TYPE_SCENE:
        if (m_lockLevels == 0 || rec.levels < m_lockLevels) return CV_OG3_SECURITY;
        m_lock.reset(new CVLockScene((uint8_t)(m_lockLevels - 1), m_lockLevels, m_lockScene, rec));
        break;
      default: return CV_OG3_BAD_CONTEXT;
    }
  } catch (const CVUtilException& e) {
    return e.getStatus() == CV_OUT_OF_MEMORY ? CV_OG3_OUT_OF_MEMORY : CV_OG3_SECURITY;
  } catch (const std::bad_alloc&) {
    return CV_OG3_OUT_OF_MEMORY;
  }
  m_lock->setProviderType(m_keyProviderType);
  if (!m_keyProvider.isNull()) m_lock->setKeyProvider(m_keyProvider);
  OG3PacketType t(OG3_PACKET_SECURITY, 0, 0, kImageId);
  // The packet is given a clone because t is a local that ends with this call.
  m_security.reset(new (std::nothrow) OG3SecurityPacket(static_cast<OG3PacketType*>(t.clone())));
  if (!m_security) return CV_OG3_OUT_OF_MEMORY;
  // The keys are made (and the provider asked) before anything is written.
  if (!m_security->attachLock(m_lock.get(), false)) return CV_OG3_SECURITY;
  rec.locked = 1;
  rec.keyWidth = (uint8_t)(m_lock->storesKeyIndex() ? m_lock->keyIndexWidth() : 0);
  return CV_OK;
}

// Writes one image through the given writer; the file start must have been written already, as
// encodeToStream does. The order of the packets is fixed by the order of the calls below.
CV_STATUS OG3EncoderTool::encode(OG3PacketWriter& writer) {
  if (m_encoding || m_encoded) return CV_OG3_INTERNAL;
  if (!m_main || !m_record) return CV_OG3_BAD_CONTEXT;
  m_encoding = true;
  struct Done {
    OG3EncoderTool* t;
    // Runs on every return from here on, so a failed attempt also uses up the tool.
    ~Done() {
      t->m_encoding = false;
      t->m_encoded = true;
    }
  } done{this};

  CV_STATUS st = makeLock();
  if (st) return st;
  OG3EncodeParams& main = *m_main;
  const OG3ImageInfo& rec = *main.record;
  if (rec.width < 3 || rec.height < 3) return CV_OG3_BAD_ARGUMENT;
  std::unique_ptr<OG3PlaneWriter> planes(writer.makePlaneWriter(rec, (int32_t)rec.ordering, (int32_t)rec.layout,
                                                                rec.distortionRecords != 0, rec.keyWidth,
                                                                m_lock.get()));
  if (!planes) return CV_OG3_OUT_OF_MEMORY;
  // An area with a budget of its own gets an optimiser of its own; else it
  // weighs its subblocks up in the one optimiser. A lossless file keeps
  // everything anyway.
  const bool area = m_area && m_area->hasArea() && main.kind() != OG3_OPT_LOSSLESS;
  // The optimiser works on the plane writer through a raw pointer. planes is declared first and is
  // therefore destroyed after it.
  std::unique_ptr<OG3OptAlg> optimiser(area && m_area->targetSize > 0
                                           ? createOptimiserPair(main, *m_area, planes.get())
                                           : createOptimiser(main, planes.get(), area ? m_area.get() : nullptr));
  if (!optimiser) return CV_OG3_OUT_OF_MEMORY;

  // Must come after the last change to the range, since the planeset encoder receives the window
  // and the count computed here.
  og3CoefficientWindow(rec.rangeMin, rec.rangeMax, m_low, m_high);
  m_extraRange = (int8_t)std::max(-128, std::min(127, og3ExtraRangeCount(rec.rangeMin, rec.rangeMax, m_low, m_high)));

  {
    OG3PacketType t(OG3_PACKET_HEADER, 0, 0, kImageId);
    OG3HeaderPacket header(static_cast<OG3PacketType*>(t.clone()));
    header.flags = OG3HeaderPacket::DEFAULT_FLAGS;
    try {
      header.setImageInfo(rec);
    } catch (...) {
      return CV_OG3_OUT_OF_MEMORY;
    }
    if ((st = writer.writeHeaderPacket(header)) != CV_OK) return st;
  }

  // A pixel set by the caller wins; the source's own is used only when none was given. The same
  // holds for the background below.
  if (!m_pixels.noData && m_source->getNoDataPixel() && (st = setNoDataPixel(m_source->getNoDataPixel())) != CV_OK)
    return st;
  if (!m_pixels.background && m_source->getBackgroundPixel() &&
      (st = setBackgroundPixel(m_source->getBackgroundPixel())) != CV_OK)
    return st;
  const CVIGeoCoord& geo = m_source->getGeoCoord();
  const bool hasGeo = m_georef && !m_source->isGeoCoordImplicit();
  // setGeo takes no rotation, so a rotated source is written without it and the flag records the
  // loss.
  m_rotationDropped = hasGeo && (geo.getXRotation() != 0 || geo.getYRotation() != 0);
  if (hasGeo || m_pixels.noData || m_pixels.background) {
    if (hasGeo) {
      const double x = geo.getX(), y = geo.getY(), xr = geo.getXResolution(), yr = geo.getYResolution();
      // The second corner is the position of the last pixel, not the edge beyond it: x = 100, a
      // resolution of 2 and a width of 50 give 198.
      m_pixels.setGeo(x, y, rec.width * xr + x - xr, rec.height * yr + y - yr, xr, yr);
    }
    std::shared_ptr<OG3MetadataAdderDelegate> d;
    try {
      d = std::make_shared<GeorefMDDelegate>(m_pixels);
    } catch (...) {
      return CV_OG3_OUT_OF_MEMORY;
    }
    OG3MetadataDesc desc;
    desc.kind = OG3_METADATA_GEOPIXEL;
    desc.index = 0;
    desc.imageId = kImageId;
    // Queued with the caller's metadata, so it must be added before applyActions writes the lot.
    if ((st = m_actions->add(desc, d)) != CV_OK) return st;
  }
  if ((st = m_actions->applyActions(writer)) != CV_OK) return st;
  if (m_security && (st = writer.writeSecurityPacket(*m_security)) != CV_OK) return st;

  OG3PlanesetEncoder encoder(m_stripHeight, rec, m_source, m_low, m_high, m_extraRange, optimiser.get());
  OG3PacketType t(OG3_PACKET_PLANESET, 0, 0, kImageId);
  t.majorVersion = 0;
  t.minorVersion = 1;
  OG3EncoderPlanesetPacket packet(static_cast<OG3PacketType*>(t.clone()), encoder, *optimiser);
  encoder.setProgress(m_progress, m_interrupt, optimiser->passes());
  // packet is passed twice: as the packet to write and as the body writer whose runPasses is
  // called back.
  st = writer.writePlanesetPacket(packet, *planes, packet);
  // Stored even when writing failed, so the count then covers what was accounted up to that point.
  m_planeBytes = optimiser->bytesAccounted();
  return st;
}

// The checks come before the writer is created, and the version is taken from the main set's
// record, so options that affect it must be set before this call.
CV_STATUS OG3EncoderTool::encodeToStream(CVIOStreamInf* stream) {
  if (!stream) return CV_UTIL_NULL_POINTER;
  if (!m_main) return CV_OG3_BAD_CONTEXT;
  // Nothing reaches the stream when the tool has encoded already.
  if (m_encoding || m_encoded) return CV_OG3_INTERNAL;
  OG3FilePacketWriter writer(stream, og3FileVersionFor(*m_main->record), true);
  writer.setTempStream(m_temp);
  CV_STATUS st = writer.writeFileStart();
  if (st) return st;
  return encode(writer);
}

}  // namespace Corvane
