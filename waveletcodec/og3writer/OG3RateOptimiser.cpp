/*
 * Decides how many coded chunks of each subblock band reach the plane writer, so that the output
 * keeps to a byte budget, distortion target or slope threshold. MSEAdjuster turns a chunk's
 * distortion word into a weighted gain, og3NextCandidate groups chunks into runs ranked by gain
 * per byte, and the OG3OptAlg classes choose among the runs. A pass is beginPass, addSubblock in
 * container order, then endPass; the two-pass kind needs the same subblocks twice. The
 * area-of-interest optimiser hands each subblock to one of two inner optimisers, collects their
 * output in a table and forwards it to the real writer.
 */
#include "waveletcodec/og3writer/OG3RateOptimiser.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <new>

#include "waveletcodec/og3writer/OG3WriterStatus.h"

namespace Corvane {

namespace {

constexpr int64_t kUnlimited = INT64_MAX;

// The word is the upper half of a 32-bit float: sign, exponent and the top 7 mantissa bits. 0x3F80
// gives 1.0 and 0x4000 gives 2.0.
float wordValue(uint16_t word) {
  const uint32_t bits = (uint32_t)word << 16;
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Cuts the low 16 bits off without rounding, so close values share a word: 1.0 and 1.005 both give
// 0x3F80.
uint16_t upperHalf(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return (uint16_t)(bits >> 16);
}

}  // namespace

// Scales the decoded value, not the bits: word 0x3F80 with w = 2 becomes 0x4000.
uint16_t og3ScaleWord(uint16_t word, float w) { return upperHalf(wordValue(word) * w); }

// The upper clamp keeps the cast to float in og3SlopeKey from reaching infinity. The largest key
// is therefore 0x7F7F, where the bin walk of the two-pass optimiser starts.
double og3SanitizeSlope(double slope) {
  if (!(slope > 0)) return 0;  // NaN, zero and negative slopes
  if (slope > FLT_MAX) return FLT_MAX;
  return slope;
}

uint16_t og3SlopeKey(double slope) { return upperHalf((float)og3SanitizeSlope(slope)); }

float og3KeyValue(uint16_t key) { return wordValue(key); }

// ---------------------------------------------------------------------------
// Parameter sets
// ---------------------------------------------------------------------------

OG3EncodeParams::OG3EncodeParams(const OG3ImageInfo& info, CVIProgressDelegate* p, CVIInterruptDelegate* i)
    : progress(p), interrupt(i), record(new OG3ImageInfo(info)) {
  areaExtent = record->region;
  areaLevel = (uint8_t)std::max<int32_t>(record->removedLevels, 0);
}

OG3EncodeParams::~OG3EncodeParams() {}

// Lossless needs all three limits at their unset values: size 0, distortion minus infinity and
// slope exactly -1. Setting one of them makes the encode lossy, and twoPass then picks the
// strategy.
int32_t OG3EncodeParams::kind() const {
  if (targetSize == 0 && distortionTarget == -std::numeric_limits<float>::infinity() && slopeThreshold == -1.0f)
    return OG3_OPT_LOSSLESS;
  return twoPass ? OG3_OPT_TWO_PASS : OG3_OPT_ONE_PASS;
}

// The negated comparison also rejects NaN. Zero is accepted.
CV_STATUS OG3EncodeParams::setAreaWeight(float w) {
  if (!(w >= 0)) return CV_OG3_BAD_ARGUMENT;
  areaWeight = w;
  return CV_OK;
}

void OG3EncodeParams::takeArea(const OG3Rect& extent, uint8_t level, bool flag) {
  areaExtent = extent;
  areaLevel = level;
  extentDiffers = extent != record->region;
  levelDiffers = (int32_t)level != record->removedLevels;
  areaFlag = flag;
}

void OG3EncodeParams::dropArea() {
  locator.reset();
  areaExtent = record->region;
  areaLevel = (uint8_t)std::max<int32_t>(record->removedLevels, 0);
  extentDiffers = levelDiffers = false;
}

// The new locator is set up before the old one is dropped, so a failure leaves the earlier area in
// place. A rectangle that resolves to the whole region at the record's own level keeps no locator,
// and the parameters then act as if no area were set.
CV_STATUS OG3EncodeParams::setAreaRect(const OG3Rect& rect, uint32_t level, uint32_t levelCount, bool flag) {
  std::unique_ptr<OG3SubblockRectLocator> loc(new (std::nothrow) OG3SubblockRectLocator(*record));
  if (!loc) return CV_OG3_OUT_OF_MEMORY;
  CV_STATUS st = loc->setup(rect, level, levelCount);
  if (st) return st;
  locator.reset();
  takeArea(loc->region(), loc->firstLevel(), flag);
  if (extentDiffers || levelDiffers) locator = std::move(loc);
  return CV_OK;
}

// Unlike a rectangle, a mask keeps its locator even when its bounds equal the region, because
// bounds say nothing about holes inside the mask.
CV_STATUS OG3EncodeParams::setAreaMask(CVIMaskSource* mask, uint32_t level, uint32_t levelCount, bool flag) {
  std::unique_ptr<OG3SubblockMaskLocator> loc(new (std::nothrow) OG3SubblockMaskLocator(*record));
  if (!loc) return CV_OG3_OUT_OF_MEMORY;
  CV_STATUS st = loc->init(mask, level, levelCount);
  if (st) return st;
  takeArea(loc->bounds(), (uint8_t)loc->areaLevel(), flag);
  locator = std::move(loc);
  return CV_OK;
}

// With a null mask the offset applies to the whole of subband 0, since applyEncodeOffset reads an
// empty mask list as no restriction.
CV_STATUS OG3EncodeParams::setEncodeMask(int32_t offset, CVIMaskSource* mask) {
  encodeOffset = offset;
  encodeMasks.clear();
  if (!mask) return CV_OK;
  CV_STATUS st = og3BuildEncodeMasks(*record, *mask, encodeMasks);
  if (st) encodeMasks.clear();
  return st;
}

// The area and the encode masks were built for the subblock layout being replaced, so both are
// dropped and have to be set again afterwards. Bad geometry is refused before the record is
// touched.
CV_STATUS OG3EncodeParams::setGeometry(uint8_t levels, uint16_t blockSize) {
  CV_STATUS st = OG3ImageInfo::checkGeometry(levels, record->width, record->height, blockSize);
  if (st) return st;
  record->levels = levels;
  record->blockSize = blockSize;
  if ((st = record->buildSubbandTable()) != CV_OK) return st;
  dropArea();
  encodeMasks.clear();
  return CV_OK;
}

// Share of the image that the area takes, used to divide the budget. A rectangle counts by pixels:
// 512 x 256 in 1024 x 1024 gives 0.125.
double OG3EncodeParams::areaFraction() const {
  if (!locator) return 1.0;
  if (const OG3SubblockMaskLocator* m = dynamic_cast<const OG3SubblockMaskLocator*>(locator.get()))
    return m->coveredFraction();
  const double all = (double)record->region.width() * record->region.height();
  return all > 0 ? (double)areaExtent.width() * areaExtent.height() / all : 1.0;
}

// ---------------------------------------------------------------------------
// Distortion weighting
// ---------------------------------------------------------------------------

CV_STATUS MSEAdjuster::prepare(const OG3EncodeParams& params) {
  const OG3ImageInfo& info = *params.record;
  m_bands = info.bands;
  m_weight = params.weight;
  m_kWeight = params.kWeight;
  m_sharpness = params.sharpness;
  // Custom weights and the locator are borrowed from params, which has to outlive the adjuster.
  // The table holds one weight per subband and band; another size is refused.
  m_custom = params.customWeights.empty() ? nullptr : &params.customWeights;
  if (m_custom && m_custom->size() != (size_t)info.subbandCount() * info.bands) return CV_OG3_BAD_ARGUMENT;
  m_noLuminanceWeight = info.colorCode2 == 5;
  if (info.colorCode2 == 8 || info.colorCode2 == 9) {
    // adjust squares these factors, so distortion in bands 1 and 2 ends up scaled by about 0.259.
    m_bandWeight[1] = m_bandWeight[2] = 0.509117f;
  }
  try {
    m_levelFactor.resize(info.subbandCount());
  } catch (const std::bad_alloc&) {
    return CV_OG3_OUT_OF_MEMORY;
  }
  for (uint32_t s = 0; s < info.subbandCount(); ++s) {
    const int32_t n = ((int32_t)s - 1) / 4;  // toward zero: subbands 0 to 4 get 1
    // With a balance of 2, subbands 5 to 8 get 0.5 and 9 to 12 get 0.25.
    m_levelFactor[s] = 1.0 / std::pow((double)params.frequencyBalance, (double)n);
  }
  m_locator = params.locator.get();
  m_areaMode = params.areaFlag;
  m_areaWeight = params.areaWeight;
  return CV_OK;
}

// Call after prepare, which sets the same fields. With the mode off, what lies outside the area
// keeps its normal gain instead of being scaled towards zero.
void MSEAdjuster::weighArea(const OG3EncodeParams& area) {
  m_locator = area.locator.get();
  m_areaMode = false;
  m_areaWeight = area.areaWeight;
}

// The result lies in 0 to 1; a NaN weight fails both comparisons and yields 0.
double MSEAdjuster::coverage(const OG3ChunkPos& pos) const {
  if (!m_locator) return 1.0;
  if (!m_locator->covers(pos)) return 0.0;
  const double c = m_locator->weight(pos);
  return c > 1 ? 1.0 : c > 0 ? c : 0.0;
}

// Factors apply in turn: area, sharpness blend, band, custom or luminance weight, subband level.
// Custom weights replace m_weight and m_kWeight but not the band weights. As the blend follows the
// area factor, its flat part is not scaled by the area.
double MSEAdjuster::adjust(double x, uint32_t s, uint16_t b, uint32_t p, double coverage, double area) const {
  if (m_locator) {
    if (m_areaMode) {
      x *= coverage;
    } else if (m_areaWeight > 0 && m_areaWeight != 1 && coverage > 0) {
      // The covered share of the subblock counts with the area's weight, the
      // rest as usual.
      x *= (1.0 - coverage) + coverage * m_areaWeight;
    }
  }
  if (m_sharpness != 0) {
    // Smooth step: sharpness 0.5 gives t = 0.5, and at 1 the measured distortion no longer counts.
    // The flat term depends on area, subband and slot alone and falls by a factor of 4 per slot.
    const double c = m_sharpness;
    const double t = (3 - 2 * c) * c * c;
    const double flat = area / 24.0 * subbandWeight(s) * std::ldexp(1.0, 2 * (31 - (int32_t)p));
    x = t * flat + (1 - t) * x;
  }
  if (b < 4) x *= (double)m_bandWeight[b] * m_bandWeight[b];
  if (m_custom) {
    x *= (*m_custom)[(size_t)s * m_bands + b];
  } else if (!m_noLuminanceWeight) {
    if (b == 0) x *= m_weight;
    if (b == 3) x *= m_kWeight;
  }
  return m_levelFactor[s] * x;
}

// ---------------------------------------------------------------------------
// Candidates
// ---------------------------------------------------------------------------

bool og3NextCandidate(const OG3OptBand& band, int32_t t, int64_t allowance, bool rawCosts, OG3OptCandidate& out) {
  // t is the last slot already taken, -1 for none. The run starts at the next usable chunk and
  // grows greedily within allowance bytes; calling again with t = out.end walks on through the
  // band.
  const int32_t P = OG3OptBand::PASSES;
  // Raw costs hold no header bytes, so an empty chunk would cost 0 and end the search at the bytes
  // <= 0 test. It is passed over instead.
  auto nextSet = [&](int32_t from) {
    int32_t q = from;
    while (q < P && !(band.has(q) && (!rawCosts || band.slots[q].length() > 0))) ++q;
    return q;
  };
  // A gap in front of q needs a skip header, estimated here as one byte. Its real size depends on
  // neighbouring bands, so the optimisers price it exactly later.
  auto costOf = [&](int32_t q, int32_t after) -> int64_t {
    return (int64_t)band.cost[q] + (!rawCosts && q > after + 1 ? 1 : 0);
  };
  int32_t p = nextSet(t + 1);
  if (p >= P) return false;
  int64_t bytes = costOf(p, t);
  if (bytes > allowance || bytes <= 0) return false;
  double red = band.reduction[p];
  int32_t end = p;
  double slope = red / (double)bytes;
  for (;;) {
    const int32_t q = nextSet(end + 1);
    if (q >= P) break;
    const int64_t c = costOf(q, end);
    if (bytes + c > allowance) break;
    const double s2 = (red + band.reduction[q]) / (double)(bytes + c);
    // A run grows while its mean slope does not fall, or falls within the same 16-bit key. Gains
    // of 100, 300 and 50 at 10 bytes each start at slope 10; the second chunk lifts it to 400 / 20
    // = 20 and joins, the third would lower it to 15 and is left for the next call.
    if (!(s2 >= slope) && upperHalf((float)s2) != upperHalf((float)slope)) break;
    red += band.reduction[q];
    bytes += c;
    end = q;
    slope = s2;
  }
  // Slope 0 ranks such a run behind those with a gain, while its summed reduction is passed on as
  // it is and may be negative.
  if (!(slope >= 0)) {
    // Nothing to gain by stopping inside the band: take it to its end when
    // that fits.
    slope = 0;
    int64_t all = bytes;
    double allRed = red;
    int32_t last = end;
    for (int32_t q = nextSet(end + 1); q < P; q = nextSet(q + 1)) {
      all += costOf(q, last);
      allRed += band.reduction[q];
      last = q;
    }
    if (all <= allowance) {
      bytes = all;
      red = allRed;
      end = last;
    }
  }
  out.end = end;
  out.slope = og3SanitizeSlope(slope);
  out.key = og3SlopeKey(out.slope);
  out.bytes = bytes;
  out.reduction = red;
  return true;
}

// ---------------------------------------------------------------------------
// Optimiser base
// ---------------------------------------------------------------------------

OG3OptAlg::OG3OptAlg(const OG3EncodeParams& params, OG3PlaneWriter* writer, std::unique_ptr<MSEAdjuster> adjuster)
    : m_record(*params.record), m_writer(writer),
      m_budget(params.targetSize > 0 ? params.targetSize : kUnlimited),
      m_distortionTarget(params.distortionTarget), m_slopeThreshold(params.slopeThreshold),
      m_adjuster(std::move(adjuster)), m_encodeOffset(params.encodeOffset),
      m_encodeMasks(params.encodeMasks.empty() ? nullptr : &params.encodeMasks) {
  m_expected = m_record.totalSubblocks();
  // Bytes each chunk costs besides header and payload: 2 for the distortion word when it is
  // recorded, plus the key width.
  m_overhead = (m_record.distortionRecords ? 2 : 0) + m_record.keyWidth;
  m_totalSlots = m_record.totalSubblocks() * m_record.bands * m_record.slotsPerBand;
  buildDistortionTables(m_recodeTable);
}

OG3OptAlg::~OG3OptAlg() {}

// An overdrawn budget stays at 1 instead of turning negative.
void OG3OptAlg::consumeBytes(int64_t n) {
  if (!m_budgetActive || m_budget == kUnlimited) return;
  m_budget -= n;
  if (m_budget <= 0) m_budget = 1;
}

// Even a plane without chunks costs one skip header over all its slots, so a limit that does not
// exceed this is refused.
CV_STATUS OG3OptAlg::checkBudget() const {
  if (!m_budgetActive || m_budget == kUnlimited || !m_checkBudget) return CV_OK;
  return m_budget > skipHeader(m_totalSlots) ? (CV_STATUS)CV_OK : (CV_STATUS)CV_OG3W_INVALID_TARGET_SIZE;
}

CV_STATUS OG3OptAlg::beginPass(int32_t pass) {
  m_pass = pass;
  m_counted = 0;
  return pass == 0 ? checkBudget() : CV_OK;
}

// Catches a pass that delivered too few or too many subblocks; beginPass restarts the counter.
CV_STATUS OG3OptAlg::endPass() {
  if (m_checkCount && m_counted != m_expected) return CV_OG3_INTERNAL;
  return CV_OK;
}

// Takes ownership of the slots. The offset recodes subband 0 before anything is weighed, so the
// strategy sees the lengths and distortion words of the chunks it will write. The weight argument
// is ignored; gains come from the adjuster.
CV_STATUS OG3OptAlg::addSubblock(const OG3ChunkPos& position, std::unique_ptr<SubblockChunk[]> slots, float) {
  if (!slots) return CV_OG3_INTERNAL;
  Subblock sb;
  sb.pos = position;
  sb.slots = std::move(slots);
  if (m_encodeOffset != 0 && position.subband == 0) {
    CV_STATUS st = applyEncodeOffset(sb);
    if (st) return st;
  }
  sb.coverage = m_adjuster->coverage(position);
  ++m_counted;
  return takeSubblock(sb);
}

void OG3OptAlg::describeBand(const Subblock& sb, uint16_t b, OG3OptBand& band) const {
  // The band points into the array owned by the subblock and is valid while that array lives. The
  // stride here is PASSES, in writeSubblock it is slotsPerBand; the two have to be equal.
  band.slots = sb.slots.get() + (size_t)b * OG3OptBand::PASSES;
  band.first = OG3OptBand::PASSES;
  band.last = -1;
  uint32_t w = 0, h = 0;
  m_record.subblockSize(sb.pos.subband, sb.pos.index, w, h);
  const double area = (double)w * h;
  for (int32_t p = 0; p < OG3OptBand::PASSES; ++p) {
    const SubblockChunk& c = band.slots[p];
    if (!c.present()) {
      band.reduction[p] = 0;
      band.cost[p] = 0;
      continue;
    }
    if (band.first == OG3OptBand::PASSES) band.first = p;
    band.last = p;
    double red = m_adjuster->adjust(wordValue(c.word()), sb.pos.subband, b, (uint32_t)p, sb.coverage, area);
    // NaN or infinity would spoil the sums and the ranking of runs. Negative gains are kept, as
    // they show og3NextCandidate that a chunk is not worth its bytes.
    if (std::isnan(red)) red = 0;
    if (red > FLT_MAX) red = FLT_MAX;
    band.reduction[p] = red;
    band.cost[p] = (int32_t)c.length() + (m_rawCosts ? 0 : (int32_t)og3ChunkHeaderSize(c.length()) + m_overhead);
  }
}

CV_STATUS OG3OptAlg::writeSubblock(const Subblock& sb, const int32_t* truncation) {
  // truncation[b] is the last slot kept in band b, inclusive; -1 keeps none. On success, written
  // and skipped slots add up to bands x planes, which keeps the writer's position in step with the
  // subblock order.
  const uint32_t planes = m_record.slotsPerBand;
  const uint64_t perSubblock = (uint64_t)m_record.bands * planes;
  bool any = false;
  for (uint16_t b = 0; b < m_record.bands && !any; ++b)
    for (int32_t p = 0; p <= truncation[b] && p < (int32_t)planes; ++p)
      if (sb.slots[(size_t)b * planes + p].present()) {
        any = true;
        break;
      }
  if (!any) return m_writer->skip(perSubblock);
  CV_STATUS st = m_writer->beginSubblock(sb.pos);
  if (st) return st;
  // The run carries over band borders, so adjacent skipped slots reach the writer as one skip.
  // With 32 slots, band 0 cut after slot 20 and band 1 starting at slot 3 give a single skip of 11
  // + 3 = 14.
  uint64_t run = 0;
  for (uint16_t b = 0; b < m_record.bands; ++b)
    for (int32_t p = 0; p < (int32_t)planes; ++p) {
      const SubblockChunk& c = sb.slots[(size_t)b * planes + p];
      if (p <= truncation[b] && c.present()) {
        if (run && (st = m_writer->skip(run)) != CV_OK) return st;
        run = 0;
        if ((st = m_writer->writeChunk(c)) != CV_OK) return st;
      } else {
        ++run;
      }
    }
  return run ? m_writer->skip(run) : CV_OK;
}

CV_STATUS OG3OptAlg::applyEncodeOffset(Subblock& sb) {
  // An offset changes the bit planes of the coefficients, so coded chunks cannot be patched: the
  // subblock is decoded, shifted and coded again.
  const SubblockDesc desc = SubblockDesc::build(m_record, sb.pos.subband, sb.pos.index);
  const uint16_t bands = m_record.bands;
  const int32_t w = desc.width, h = desc.height;
  std::vector<int32_t> coef;
  std::vector<int32_t*> origins(bands);
  try {
    coef.resize((size_t)bands * w * h);
  } catch (const std::bad_alloc&) {
    return CV_OG3_OUT_OF_MEMORY;
  }
  for (uint16_t b = 0; b < bands; ++b) origins[b] = coef.data() + (size_t)b * w * h;
  CV_STATUS st = m_decoder.decodeSubblock(desc, sb.slots.get(), m_record.slotsPerBand, origins.data(), w);
  if (st) return st;
  const OG3Rect rect = m_record.subblockRect(sb.pos.subband, sb.pos.index);
  const SubbandMask* mask = m_encodeMasks && !m_encodeMasks->empty() ? &(*m_encodeMasks)[0] : nullptr;
  for (int32_t r = desc.firstRow; r <= desc.lastRow; ++r) {
    std::vector<uint8_t> inside((size_t)w, mask ? 0 : 1);
    if (mask) {
      // The mask uses the coordinates of rect, while the buffer starts at its corner. A span from
      // 130 to 200, both ends included, with x0 = 128 and w = 64 marks columns 2 to 63.
      const CVISpanList* list = mask->mask.getRow(rect.y0 + r);
      if (list)
        for (const CVISpan& s : *list)
          for (int32_t x = std::max(s.start - rect.x0, 0); x <= std::min(s.end - rect.x0, w - 1); ++x) inside[x] = 1;
    }
    for (int32_t c = desc.firstCol; c <= desc.lastCol; ++c) {
      if (!inside[c]) continue;
      for (uint16_t b = 0; b < bands; ++b) {
        int32_t& v = origins[b][(size_t)r * w + c];
        // The sum is formed in 64 bits so it cannot wrap. The clamp is symmetric because the
        // magnitude of -0x80000000 would not fit in 31 bits.
        const int64_t nv = (int64_t)v + m_encodeOffset;
        v = (int32_t)std::max<int64_t>(-0x7FFFFFFFLL, std::min<int64_t>(0x7FFFFFFFLL, nv));
      }
    }
  }
  // Coded again from the shifted coefficients with the optimiser's own
  // distortion table.
  for (size_t i = 0; i < (size_t)bands * m_record.slotsPerBand; ++i) sb.slots[i].release();
  // The old chunks could be released only after decoding, since the decoder reads them and the
  // recoder fills the same slots.
  if ((st = m_recoder.measurePlanes(desc, origins.data(), w, false)) != CV_OK) return st;
  // Entry 0 carries the weight of the subband and is set before each encode; the other entries
  // stay as the constructor built them.
  m_recodeTable[0] = subbandWeight(sb.pos.subband);
  return m_recoder.encodeBands(desc, origins.data(), w, sb.slots.get(), m_recodeTable);
}

// ---------------------------------------------------------------------------
// Lossless
// ---------------------------------------------------------------------------

CV_STATUS OG3OptAlgLossless::takeSubblock(Subblock& sb) {
  // Filled on the first call. A cut at PASSES - 1 keeps each present chunk, so nothing is compared
  // and the subblock is written at once.
  if (m_all.size() != m_record.bands) {
    try {
      m_all.assign(m_record.bands, OG3OptBand::PASSES - 1);
    } catch (const std::bad_alloc&) {
      return CV_OG3_OUT_OF_MEMORY;
    }
  }
  return writeSubblock(sb, m_all.data());
}

// ---------------------------------------------------------------------------
// One pass
// ---------------------------------------------------------------------------

CV_STATUS OG3OptAlgOnePass::takeSubblock(Subblock& sb) {
  try {
    // Nothing is written before endPass, since the steepest runs can come from any subblock. The
    // bands' pointers stay valid while m_subblocks grows, because moving a subblock hands over its
    // slot array without relocating it.
    m_subblocks.emplace_back(std::move(sb));
    const Subblock& kept = m_subblocks.back();
    const size_t first = m_bands.size();
    m_bands.resize(first + m_record.bands);
    for (uint16_t b = 0; b < m_record.bands; ++b) describeBand(kept, b, m_bands[first + b]);
  } catch (const std::bad_alloc&) {
    return CV_OG3_OUT_OF_MEMORY;
  }
  return CV_OK;
}

namespace {

// The skipped slots of a plane as runs [start, end], so that taking chunks
// out of them can be priced exactly.
class SkipRuns {
 public:
  // At first one run covers all slots. The map goes from a run's first slot to its last, both
  // included.
  explicit SkipRuns(uint64_t total) {
    if (total) m_runs[0] = total - 1;
  }
  // Header bytes that change when positions (sorted, all inside one run)
  // stop being skipped; false when they are not inside one run.
  bool delta(const std::vector<uint64_t>& pos, int64_t& d) const {
    auto it = find(pos.front());
    if (it == m_runs.end() || pos.back() > it->second) return false;
    const uint64_t s = it->first, e = it->second;
    // The header of the whole run is given back and those of the remaining pieces are added.
    // Taking 3 and 4 out of 0 to 9 gives hdr(3) + hdr(0) + hdr(5) - hdr(10), where hdr(0) is 0.
    d = -hdr(e - s + 1);
    uint64_t from = s;
    for (uint64_t g : pos) {
      d += hdr(g - from);
      from = g + 1;
    }
    d += hdr(e + 1 - from);
    return true;
  }
  // Needs positions that delta has accepted, as a failed lookup is not tested here. Taking 3 and 4
  // out of 0 to 9 leaves 0 to 2 and 5 to 9.
  void take(const std::vector<uint64_t>& pos) {
    auto it = find(pos.front());
    const uint64_t s = it->first, e = it->second;
    m_runs.erase(it);
    uint64_t from = s;
    for (uint64_t g : pos) {
      if (g > from) m_runs[from] = g - 1;
      from = g + 1;
    }
    if (e + 1 > from) m_runs[from] = e;
  }

 private:
  static int64_t hdr(uint64_t n) { return n ? (int64_t)og3ChunkHeaderSize(n) : 0; }
  std::map<uint64_t, uint64_t>::const_iterator find(uint64_t g) const {
    // The run that can hold g is the last one starting at or before it, hence the step back from
    // upper_bound and the check of its end.
    auto it = m_runs.upper_bound(g);
    if (it == m_runs.begin()) return m_runs.end();
    --it;
    return g <= it->second ? it : m_runs.end();
  }
  std::map<uint64_t, uint64_t> m_runs;
};

struct HeapItem {
  double slope;
  uint64_t entry;
  OG3OptCandidate cand;
  // The standard heap functions keep the largest element in front, so the steepest run comes out
  // first. Slopes have passed og3SanitizeSlope; a NaN would break this ordering.
  bool operator<(const HeapItem& o) const { return slope < o.slope; }
};

}  // namespace

CV_STATUS OG3OptAlgOnePass::endPass() {
  CV_STATUS st = OG3OptAlg::endPass();
  if (st) return st;
  const uint16_t bands = m_record.bands;
  const uint32_t planes = m_record.slotsPerBand;
  const uint64_t entries = m_bands.size();
  if (m_subblocks.size() != m_record.totalSubblocks()) return CV_OG3_INTERNAL;
  std::vector<int32_t> trunc;
  std::vector<HeapItem> heap;
  double total = 0, removed = 0;
  try {
    trunc.assign(entries, -1);
    for (const OG3OptBand& b : m_bands)
      for (int32_t p = b.first; p <= b.last; ++p)
        if (b.has(p) && b.reduction[p] > 0) total += b.reduction[p];
    const int64_t runAll = skipHeader(m_totalSlots);
    // One skip over all slots is paid in advance. Each run taken later is charged its chunks plus
    // the change in skip headers, in budget and m_accounted alike.
    int64_t budget = m_budget == kUnlimited ? kUnlimited : m_budget - runAll;
    m_accounted = runAll;
    SkipRuns runs(m_totalSlots);
    // A band has at most one run in the heap: the next is pushed after the previous one was taken
    // or refused.
    auto push = [&](uint64_t e, int64_t allowance) {
      OG3OptCandidate c;
      if (allowance > 0 && og3NextCandidate(m_bands[e], trunc[e], allowance, m_rawCosts, c)) {
        heap.push_back(HeapItem{c.slope, e, c});
        std::push_heap(heap.begin(), heap.end());
      }
    };
    for (uint64_t e = 0; e < entries; ++e) push(e, budget);
    std::vector<uint64_t> pos;
    while (!heap.empty()) {
      // Stops once the distortion left is within the target's share of the total: with target 0.1
      // and total 1000, when 900 has been removed.
      if (m_distortionTarget > 0 && m_distortionTarget * total >= total - removed) break;
      std::pop_heap(heap.begin(), heap.end());
      const HeapItem item = heap.back();
      heap.pop_back();
      // The heap yields the steepest run first, so the runs left in it cannot pass the threshold
      // either.
      if (m_slopeThreshold >= 0 && m_slopeThreshold > item.slope) break;
      // Entries count bands across subblocks. With 3 bands of 32 slots, entry 7 is band 1 of
      // subblock 2 and its slots start at 2 x 96 + 32 = 224.
      const uint64_t e = item.entry;
      const OG3OptBand& band = m_bands[e];
      // The exact price: the chunks and what splitting the skip run costs.
      const uint64_t base = (e / bands) * (uint64_t)bands * planes + (e % bands) * planes;
      pos.clear();
      int64_t extra = 0;
      for (int32_t p = trunc[e] + 1; p <= item.cand.end; ++p)
        if (band.has(p)) {
          pos.push_back(base + (uint64_t)p);
          extra += band.cost[p];
        }
      int64_t d = 0;
      // The positions share one skip run because nothing behind the band's cut has been taken yet.
      if (pos.empty() || !runs.delta(pos, d)) return CV_OG3_INTERNAL;
      extra += d;
      // The allowance drops below the refused run's estimate by the overshoot, so the retries come
      // to an end: estimated 100, exact 104 and 90 left gives 100 - 14 = 86.
      if (extra > budget) {
        // Try a cheaper run of the same band.
        push(e, item.cand.bytes - (extra - budget));
        continue;
      }
      if (budget != kUnlimited) budget -= extra;
      m_accounted += extra;
      removed += item.cand.reduction;
      runs.take(pos);
      trunc[e] = item.cand.end;
      push(e, budget);
    }
  } catch (const std::bad_alloc&) {
    return CV_OG3_OUT_OF_MEMORY;
  }
  // Written in order of arrival, not in the order the runs were chosen. Slots are freed subblock
  // by subblock; m_bands still points at them but is not read again before it is cleared.
  for (size_t i = 0; i < m_subblocks.size(); ++i) {
    if ((st = writeSubblock(m_subblocks[i], trunc.data() + i * bands)) != CV_OK) return st;
    m_subblocks[i].slots.reset();
  }
  m_subblocks.clear();
  m_bands.clear();
  return CV_OK;
}

// ---------------------------------------------------------------------------
// Two passes
// ---------------------------------------------------------------------------

OG3OptAlgTwoPass::OG3OptAlgTwoPass(const OG3EncodeParams& params, OG3PlaneWriter* writer,
                                   std::unique_ptr<MSEAdjuster> adjuster)
    : OG3OptAlg(params, writer, std::move(adjuster)) {}

// Pass 0 collects bytes and gain per slope key instead of keeping subblocks, which is why they
// have to be delivered twice. Pass 1 restarts the running counts and relies on the threshold and
// m_total that pass 0 left.
CV_STATUS OG3OptAlgTwoPass::beginPass(int32_t pass) {
  CV_STATUS st = OG3OptAlg::beginPass(pass);
  if (st) return st;
  if (pass == 0) {
    try {
      m_binBytes.assign(65536, 0.0);
      m_binReduction.assign(65536, 0.0);
    } catch (const std::bad_alloc&) {
      return CV_OG3_OUT_OF_MEMORY;
    }
    m_gatherSlot = 0;
    m_lastCandidateEnd = 0;
    m_total = 0;
  } else {
    m_written = 0;
    m_pending = 0;
    m_removed = 0;
  }
  return CV_OK;
}

CV_STATUS OG3OptAlgTwoPass::takeSubblock(Subblock& sb) {
  const uint16_t bands = m_record.bands;
  const uint32_t planes = m_record.slotsPerBand;
  OG3OptBand band;
  if (m_pass == 0) {
    for (uint16_t b = 0; b < bands; ++b) {
      describeBand(sb, b, band);
      int32_t t = -1;
      OG3OptCandidate c;
      const uint64_t base = m_gatherSlot + (uint64_t)b * planes;
      while (og3NextCandidate(band, t, kUnlimited, m_rawCosts, c)) {
        // The skip run in front of the run's first chunk belongs to it.
        int32_t firstChunk = t + 1;
        while (!band.has(firstChunk)) ++firstChunk;
        const uint64_t at = base + (uint64_t)firstChunk;
        m_binBytes[c.key] += (double)c.bytes + (double)skipHeader(at - m_lastCandidateEnd);
        m_binReduction[c.key] += c.reduction;
        m_total += c.reduction > 0 ? c.reduction : 0;
        m_lastCandidateEnd = base + (uint64_t)c.end + 1;
        t = c.end;
      }
    }
    m_gatherSlot += (uint64_t)bands * planes;
    return CV_OK;
  }
  std::vector<int32_t> trunc(bands, -1);
  // Held back for the skip run that closes the plane, whose length is not known yet.
  const int64_t reserve = skipHeader(m_totalSlots);
  for (uint16_t b = 0; b < bands; ++b) {
    describeBand(sb, b, band);
    int32_t t = -1;
    OG3OptCandidate c;
    uint64_t pending = m_pending;  // skipped slots in front of slot t + 1
    // Ends at the first run that fails a test, because a cut keeps the front of a band and cannot
    // leave out a run in the middle.
    while (og3NextCandidate(band, t, kUnlimited, m_rawCosts, c)) {
      if (!m_takeAll && c.key < m_threshold) break;
      if (m_distortionTarget > 0 && m_distortionTarget * m_total >= m_total - m_removed) break;
      // Exact bytes of the run against what has been written so far.
      int64_t cost = 0;
      uint64_t pend = pending;
      // Each chunk pays for itself and for the skip in front of it; the first also pays for slots
      // left pending by earlier bands and subblocks.
      for (int32_t p = t + 1; p <= c.end; ++p) {
        if (!band.has(p)) {
          ++pend;
          continue;
        }
        cost += skipHeader(pend) + band.cost[p];
        pend = 0;
      }
      if (m_budget != kUnlimited && m_written + cost + reserve > m_budget) break;
      m_written += cost;
      m_removed += c.reduction;
      pending = 0;
      t = c.end;
    }
    trunc[b] = t;
    // Slots behind the cut stay pending for the next band. With 32 slots, a cut at 20 leaves 11; a
    // band with nothing taken adds 32 to what was pending before.
    m_pending = pending + (uint64_t)(planes - 1 - t);
  }
  return writeSubblock(sb, trunc.data());
}

CV_STATUS OG3OptAlgTwoPass::endPass() {
  CV_STATUS st = OG3OptAlg::endPass();
  if (st) return st;
  if (m_pass == 0) {
    // Steepest bins first: for non-negative finite floats the bit patterns
    // order like the values, so the walk runs down from the largest finite
    // slope's bin; bins of negative or non-number patterns are never used.
    const double budget =
        m_budget == kUnlimited ? 1e300 : (double)m_budget - (double)skipHeader(m_totalSlots - m_lastCandidateEnd);
    double bytes = 0, red = 0;
    m_takeAll = true;
    for (int32_t key = 0x7F7F; key >= 0; --key) {
      const double nb = bytes + m_binBytes[key], nr = red + m_binReduction[key];
      const bool over = nb > budget;
      const bool reached = m_distortionTarget > 0 && m_total - nr <= m_distortionTarget * m_total;
      if (over || reached) {
        // The bin that crosses the limit is still admitted, as pass 1 rejects only keys below the
        // threshold. With a budget of 1000 and bins of 600, 300 and 200, the sum reaches 1100 at
        // the third and its key becomes the threshold. Pass 1 then takes runs of that bin in order
        // of arrival until its exact byte count stops it.
        m_threshold = (uint16_t)key;
        m_takeAll = false;
        break;
      }
      bytes = nb;
      red = nr;
    }
    m_binBytes.clear();
    m_binBytes.shrink_to_fit();
    m_binReduction.clear();
    m_binReduction.shrink_to_fit();
    return CV_OK;
  }
  // Slots skipped after the last chunk are priced here, since no later chunk pays for them.
  m_accounted = m_written + skipHeader(m_pending);
  return CV_OK;
}

// ---------------------------------------------------------------------------
// Area of interest
// ---------------------------------------------------------------------------

ROIPlaneWriter::ROIPlaneWriter(uint32_t slotsPerSubblock)
    : OG3PlaneWriter(OG3_ORDERING_PIPE, OG3_LAYOUT_INTERLEAVED), m_perSubblock(slotsPerSubblock),
      m_slots(new SubblockChunk[slotsPerSubblock]) {}

void ROIPlaneWriter::clear() {
  for (uint32_t i = 0; i < m_perSubblock; ++i) m_slots[i].release();
  m_open = false;
  m_kept = false;
  m_slot = 0;
}

CV_STATUS ROIPlaneWriter::beginSubblock(const OG3ChunkPos& pos) {
  clear();
  m_pos = pos;
  m_open = true;
  return CV_OK;
}

// The chunk is copied because the inner optimiser's subblock is local to addSubblock and gone by
// the time the table is read. Writing outside an open subblock or past the last slot is an
// internal error.
CV_STATUS ROIPlaneWriter::writeChunk(const SubblockChunk& chunk) {
  if (!m_open || m_slot >= m_perSubblock) return CV_OG3_INTERNAL;
  CV_STATUS st = m_slots[m_slot].copyFrom(chunk);
  if (st) return st;
  m_kept = true;
  ++m_slot;
  return CV_OK;
}

// Skips advance the slot index so that chunks land at their own positions. An inner optimiser that
// keeps nothing calls skip without beginSubblock; the table is then closed and stays empty.
CV_STATUS ROIPlaneWriter::skip(uint64_t n) {
  if (m_open) {
    m_slot += n;
    if (m_slot >= m_perSubblock) m_open = false;
  }
  return CV_OK;
}

OG3OptAlgROI::OG3OptAlgROI(const OG3EncodeParams& main, const OG3EncodeParams& area, OG3PlaneWriter* writer,
                           std::unique_ptr<MSEAdjuster> adjuster, std::unique_ptr<ROIPlaneWriter> mainTable,
                           std::unique_ptr<ROIPlaneWriter> areaTable, std::unique_ptr<OG3OptAlg> mainOpt,
                           std::unique_ptr<OG3OptAlg> areaOpt)
    : OG3OptAlg(main, writer, std::move(adjuster)), m_locator(area.locator.get()), m_areaWeight(area.areaWeight),
      m_mainTable(std::move(mainTable)), m_areaTable(std::move(areaTable)), m_main(std::move(mainOpt)),
      m_area(std::move(areaOpt)) {
  // The area's locator is borrowed and takeSubblock uses it without a null test, so area must have
  // one and outlive this object.
  m_areaTarget = area.targetSize;
  m_areaFraction = area.areaFraction();
  // The encode offset is applied once, by the sides.
  m_encodeOffset = 0;
  // Each side sees just its own subblocks and a share of the budget, so checks against the
  // subblock count and slot total of the whole image do not apply to it.
  m_main->setCountCheck(false);
  m_area->setCountCheck(false);
  m_main->setBudgetCheck(false);
  m_area->setBudgetCheck(false);
}

// The shares were cut from the old limit and have to be computed anew.
void OG3OptAlgROI::consumeBytes(int64_t n) {
  OG3OptAlg::consumeBytes(n);
  split();
}

void OG3OptAlgROI::split() {
  m_split = true;
  if (m_budget == kUnlimited) return;
  // The area's share: its own target, else its pixels weighed by the area
  // weight against the rest of the image.
  const int64_t avail = std::max<int64_t>(m_budget - skipHeader(m_totalSlots), 1);
  int64_t a;
  if (m_areaTarget > 0) {
    a = std::min(m_areaTarget, avail);
  } else {
    // With 1000 bytes available, an area of 0.2 of the image and weight 4, the share is 0.8 / (0.8
    // + 0.8) = 0.5, so each side gets 500.
    const double f = std::min(std::max(m_areaFraction, 0.0), 1.0);
    const double w = m_areaWeight > 0 ? m_areaWeight : 1.0;
    const double share = f * w / (f * w + (1.0 - f));
    a = (int64_t)((double)avail * (share > 0 ? share : 0));
  }
  m_area->setBudget(std::max<int64_t>(a, 1));
  m_main->setBudget(std::max<int64_t>(avail - a, 1));
}

CV_STATUS OG3OptAlgROI::beginPass(int32_t pass) {
  CV_STATUS st = OG3OptAlg::beginPass(pass);
  if (st) return st;
  if (!m_split) split();
  m_written = 0;
  m_pending = 0;
  if ((st = m_main->beginPass(pass)) != CV_OK) return st;
  return m_area->beginPass(pass);
}

// The sides finish first; in pass 0 a two-pass side sets its threshold here. The final size comes
// from this object's own counters, because it may drop subblocks that a side kept.
CV_STATUS OG3OptAlgROI::endPass() {
  CV_STATUS st = m_main->endPass();
  if (st) return st;
  if ((st = m_area->endPass()) != CV_OK) return st;
  if (m_pass == 1) m_accounted = m_written + skipHeader(m_pending);
  return OG3OptAlg::endPass();
}

// pending counts the slots skipped since the last written chunk, also in earlier subblocks, so a
// skip that spans subblocks is priced once, at the chunk that ends it. No member changes, so the
// caller can still reject the subblock.
int64_t OG3OptAlgROI::tableCost(const SubblockChunk* slots, uint64_t pending, uint64_t& pendingAfter) const {
  const uint64_t n = (uint64_t)m_record.bands * m_record.slotsPerBand;
  int64_t cost = 0;
  uint64_t pend = pending;
  for (uint64_t i = 0; i < n; ++i) {
    if (!slots[i].present()) {
      ++pend;
      continue;
    }
    cost += skipHeader(pend) + (int64_t)slots[i].length() + (int64_t)og3ChunkHeaderSize(slots[i].length()) +
            m_overhead;
    pend = 0;
  }
  pendingAfter = pend;
  return cost;
}

CV_STATUS OG3OptAlgROI::writeTable(const OG3ChunkPos& pos, SubblockChunk* slots, float wordWeight) {
  const uint64_t n = (uint64_t)m_record.bands * m_record.slotsPerBand;
  bool any = false;
  for (uint64_t i = 0; i < n && !any; ++i) any = slots[i].present();
  if (!any) return m_writer->skip(n);
  CV_STATUS st = m_writer->beginSubblock(pos);
  if (st) return st;
  uint64_t run = 0;
  for (uint64_t i = 0; i < n; ++i) {
    SubblockChunk& c = slots[i];
    if (!c.present()) {
      ++run;
      continue;
    }
    if (run && (st = m_writer->skip(run)) != CV_OK) return st;
    run = 0;
    // The scaled word goes into a separate chunk with its own payload copy, and the table's chunk
    // keeps its unscaled word.
    if (wordWeight != 1.0f) {
      // Chunks of the area side carry the area's weight in their words.
      uint8_t* copy = (uint8_t*)std::malloc(c.length());
      if (!copy) return CV_OG3_OUT_OF_MEMORY;
      std::memcpy(copy, c.payload(), c.length());
      SubblockChunk weighted;
      weighted.set(copy, true, c.length(), og3ScaleWord(c.word(), wordWeight), c.fBit());
      weighted.keyIndex = c.keyIndex;
      st = m_writer->writeChunk(weighted);
    } else {
      st = m_writer->writeChunk(c);
    }
    if (st) return st;
  }
  return run ? m_writer->skip(run) : CV_OK;
}

CV_STATUS OG3OptAlgROI::takeSubblock(Subblock& sb) {
  const OG3ChunkPos pos = sb.pos;
  const uint64_t n = (uint64_t)m_record.bands * m_record.slotsPerBand;
  // Each subblock belongs to one side: the area's when the area covers most
  // of it, so that no byte of either budget goes to chunks the file drops.
  const bool inArea = m_locator->covers(pos) && (!m_locator->straddles(pos) || m_locator->weight(pos) >= 0.5f);
  // Both tables are emptied first, since a side that keeps nothing leaves its table untouched and
  // the previous subblock's chunks would be taken for its result.
  m_mainTable->clear();
  m_areaTable->clear();
  CV_STATUS st = inArea ? m_area->addSubblock(pos, std::move(sb.slots), 0)
                        : m_main->addSubblock(pos, std::move(sb.slots), 0);
  if (st) return st;
  // The real writer gets nothing in pass 0; what a lossless side put into its table is discarded
  // by the next clear.
  if (m_pass == 0) return CV_OK;
  ROIPlaneWriter& side = inArea ? *m_areaTable : *m_mainTable;
  SubblockChunk* chosen = side.kept() ? side.slots() : nullptr;
  // The file never grows past its budget: a subblock that would not fit is
  // left out.
  uint64_t after = 0;
  int64_t cost = chosen ? tableCost(chosen, m_pending, after) : 0;
  // Tested against the whole budget with the closing skip held back. A subblock that fails is
  // dropped entirely rather than cut shorter.
  if (chosen && m_budget != kUnlimited && m_written + cost + skipHeader(m_totalSlots) > m_budget) chosen = nullptr;
  if (!chosen) {
    m_pending += n;
    return m_writer->skip(n);
  }
  m_written += cost;
  m_pending = after;
  return writeTable(pos, chosen, inArea ? m_areaWeight : 1.0f);
}

// ---------------------------------------------------------------------------
// Creation
// ---------------------------------------------------------------------------

namespace {

// Returns null on a failed allocation, refused parameters or an unknown kind. Given an area with a
// locator, a single optimiser serves the whole image and favours the area by weight alone.
std::unique_ptr<OG3OptAlg> makeKind(int32_t kind, OG3EncodeParams& params, OG3PlaneWriter* writer,
                                    const OG3EncodeParams* area = nullptr) {
  std::unique_ptr<MSEAdjuster> adj(new (std::nothrow) MSEAdjuster());
  if (!adj || adj->prepare(params) != CV_OK) return nullptr;
  if (area && area->locator) adj->weighArea(*area);
  switch (kind) {
    case OG3_OPT_ONE_PASS: return std::unique_ptr<OG3OptAlg>(new (std::nothrow) OG3OptAlgOnePass(params, writer, std::move(adj)));
    case OG3_OPT_TWO_PASS: return std::unique_ptr<OG3OptAlg>(new (std::nothrow) OG3OptAlgTwoPass(params, writer, std::move(adj)));
    case OG3_OPT_LOSSLESS: return std::unique_ptr<OG3OptAlg>(new (std::nothrow) OG3OptAlgLossless(params, writer, std::move(adj)));
    default: return nullptr;
  }
}

}  // namespace

// The caller owns the result and has to keep params and area alive with it, since locators, custom
// weights and masks are held by pointer.
OG3OptAlg* createOptimiser(OG3EncodeParams& params, OG3PlaneWriter* writer, const OG3EncodeParams* area) {
  try {
    return makeKind(params.kind(), params, writer, area).release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

OG3OptAlg* createOptimiserPair(OG3EncodeParams& main, OG3EncodeParams& area, OG3PlaneWriter* writer) {
  if (!area.locator) return nullptr;
  try {
    const uint32_t n = (uint32_t)main.record->bands * main.record->slotsPerBand;
    std::unique_ptr<ROIPlaneWriter> mainTable(new ROIPlaneWriter(n)), areaTable(new ROIPlaneWriter(n));
    // A one-pass optimiser writes nothing before endPass, but the area optimiser reads the table
    // right after each addSubblock, so both sides need a kind that writes at once.
    auto promote = [](int32_t k) { return k == OG3_OPT_ONE_PASS ? OG3_OPT_TWO_PASS : k; };
    const int32_t mainKind = promote(main.kind());
    // A lossy file gives the area a share of the budget even without a
    // target of its own.
    int32_t areaKind = promote(area.kind());
    // A lossless side would keep all its chunks and ignore the share of the budget given to it.
    if (areaKind == OG3_OPT_LOSSLESS && mainKind != OG3_OPT_LOSSLESS) areaKind = OG3_OPT_TWO_PASS;
    // The sides hold raw pointers to the tables. These stay valid when the unique_ptrs are moved
    // into the OG3OptAlgROI, as the tables themselves do not move.
    std::unique_ptr<OG3OptAlg> mainOpt = makeKind(mainKind, main, mainTable.get());
    std::unique_ptr<OG3OptAlg> areaOpt = makeKind(areaKind, area, areaTable.get());
    // The outer optimiser does not weigh chunks, but addSubblock asks its adjuster for the
    // coverage, so it needs one of its own.
    std::unique_ptr<MSEAdjuster> adj(new (std::nothrow) MSEAdjuster());
    if (!mainOpt || !areaOpt || !adj || adj->prepare(main) != CV_OK) return nullptr;
    return new (std::nothrow) OG3OptAlgROI(main, area, writer, std::move(adj), std::move(mainTable),
                                          std::move(areaTable), std::move(mainOpt), std::move(areaOpt));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace Corvane
