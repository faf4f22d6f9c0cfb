// The rate optimiser: decides how many bit-plane chunks of every subblock
// band go into the file and writes them, in the order the planeset encoder
// hands the subblocks out (pipe order), through a plane writer.
//
//   lossless (kind 3)  every chunk, written as it comes;
//   one-pass (kind 1)  every coded chunk kept in memory; at the end the
//                      steepest distortion-per-byte runs are taken from a
//                      heap until the budget is spent;
//   two-pass (kind 2)  the image is coded twice: the first pass gathers the
//                      bytes and distortion of every run into 65536 slope
//                      bins and finds the threshold, the second writes;
//   area of interest   without a budget of its own, the area's subblocks
//                      weigh more in the one optimiser (their covered share
//                      counts with the area's weight); with one, two
//                      two-pass optimisers, one for the whole image and one
//                      for the area, each with its budget: a subblock that
//                      the area covers for the most part is the area side's,
//                      every other one the main side's, so no byte of either
//                      budget is spent on chunks the file then drops.
//
// Budget: the target size covers the whole file. The planeset's body writer
// tells the optimiser where the plane data starts (consumeBytes); every byte
// of plane data (chunk headers, words, key indexes, payloads, skip runs) is
// then counted exactly, so a written file never exceeds its target. A target
// that leaves no room for any plane data is refused with 50704.
//
// Distortion is a chunk's word (the upper half of a float: the decrease of
// squared error the plane brings) weighted by MSEAdjuster per band, level
// and area. Slopes order with a total order: a slope that is not a number
// or is negative counts as 0, and only non-negative finite bins can become
// the two-pass threshold.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "foundation/support/CVStatus.h"
#include "imagepipeline/core/CVIImageStage.h"
#include "imagepipeline/core/CVISpanMask.h"
#include "waveletcodec/og3/OG3ImageInfo.h"
#include "waveletcodec/og3/OG3Ordering.h"
#include "waveletcodec/og3/OG3Subblock.h"
#include "waveletcodec/og3writer/OG3AreaMasks.h"
#include "waveletcodec/og3writer/OG3PacketWriter.h"
#include "waveletcodec/og3writer/OG3PlanesetEncoder.h"

namespace Corvane {

enum : int32_t {
  OG3_OPT_ONE_PASS = 1,
  OG3_OPT_TWO_PASS = 2,
  OG3_OPT_LOSSLESS = 3,
};

// One parameter set of the optimiser. The encoder tool keeps a main set and,
// with an area of interest, a second one over the same record.
class OG3EncodeParams {
 public:
  // A copy of info is kept (ordering 1, layout 2 unless changed).
  OG3EncodeParams(const OG3ImageInfo& info, CVIProgressDelegate* progress, CVIInterruptDelegate* interrupt);
  ~OG3EncodeParams();
  OG3EncodeParams(const OG3EncodeParams&) = delete;
  OG3EncodeParams& operator=(const OG3EncodeParams&) = delete;

  // 3 lossless when no target size, distortion target or slope threshold is
  // set; else 2 with the two-pass flag, 1 without.
  int32_t kind() const;

  // 2009 for a negative weight.
  CV_STATUS setAreaWeight(float w);
  // A rectangle at level (its pixels), for levelCount levels from there.
  // The locator is kept only when the rectangle is not the record's whole
  // valid region or the level is not its removed-level count. areaFlag set:
  // the area gets an optimiser and a budget of its own (the encoder tool's
  // way); clear: the area only weighs its subblocks up in this set's
  // optimiser. 2012 when the locator cannot be made; its setup status.
  CV_STATUS setAreaRect(const OG3Rect& rect, uint32_t level, uint32_t levelCount, bool areaFlag);
  // A mask (of the image at level) for levelCount levels; always kept.
  CV_STATUS setAreaMask(CVIMaskSource* mask, uint32_t level, uint32_t levelCount, bool areaFlag);
  // The offset added to the coarsest band's coefficients under the mask
  // (everywhere without one). 8 when the masks cannot be allocated; the
  // mask's status passes through.
  CV_STATUS setEncodeMask(int32_t offset, CVIMaskSource* mask);
  void dropArea();

  // Sets a new level count or block size in the record copy and rebuilds its
  // tables; 2012 when out of memory, 2005 for a geometry the record cannot
  // hold. Any area locator is dropped (it described the old geometry).
  CV_STATUS setGeometry(uint8_t levels, uint16_t blockSize);

  // Share of the image the area covers (1 without an area).
  double areaFraction() const;
  bool hasArea() const { return locator != nullptr; }

  CVIProgressDelegate* progress;
  CVIInterruptDelegate* interrupt;
  std::unique_ptr<OG3ImageInfo> record;

  int64_t targetSize = 0;
  float distortionTarget = -std::numeric_limits<float>::infinity();
  float slopeThreshold = -1.0f;
  float weight = 2.0f;
  float kWeight = -1.0f;
  float frequencyBalance = 2.0f;
  std::vector<float> customWeights;  // bands x subbands, empty: none
  float sharpness = 0.0f;
  bool twoPass = false;

  OG3Rect areaExtent;
  bool extentDiffers = false;
  bool areaFlag = false;
  uint8_t areaLevel = 0;
  bool levelDiffers = false;
  float areaWeight = 1.0f;
  std::unique_ptr<OG3SubblockLocator> locator;

  int32_t encodeOffset = 0;
  std::vector<SubbandMask> encodeMasks;  // empty: the offset applies everywhere

 private:
  void takeArea(const OG3Rect& extent, uint8_t level, bool flag);
};

// Distortion weighting of one parameter set.
class MSEAdjuster {
 public:
  virtual ~MSEAdjuster() {}
  // From the set's record and weights; 2009 for a custom table of the wrong
  // size.
  CV_STATUS prepare(const OG3EncodeParams& params);
  // The weighted reduction of pass p of band b in subband s for a raw
  // reduction x; coverage is the locator's share of the subblock (1 without
  // one), area the subblock's width x height.
  double adjust(double x, uint32_t s, uint16_t b, uint32_t p, double coverage, double area) const;
  // The locator's share of the subblock (1 without a locator).
  double coverage(const OG3ChunkPos& pos) const;
  // Weighs the subblocks of another set's area by its weight (the covered
  // share of a subblock counts with the weight, the rest with 1).
  void weighArea(const OG3EncodeParams& area);
  OG3SubblockLocator* locator() const { return m_locator; }
  float areaWeight() const { return m_areaWeight; }

 private:
  uint16_t m_bands = 0;
  float m_weight = 2.0f, m_kWeight = 2.0f, m_sharpness = 0.0f;
  const std::vector<float>* m_custom = nullptr;
  bool m_noLuminanceWeight = false;
  float m_bandWeight[4] = {1, 1, 1, 1};
  std::vector<double> m_levelFactor;
  bool m_areaMode = false;  // the set's area flag: an area optimiser of its own
  float m_areaWeight = 1.0f;
  OG3SubblockLocator* m_locator = nullptr;
};

// What the optimiser knows of one band of a subblock: per pass whether a
// chunk is there, its exact cost and its weighted reduction.
struct OG3OptBand {
  static constexpr int32_t PASSES = OG3_PLANES;
  const SubblockChunk* slots = nullptr;  // 32, owned by the subblock
  double reduction[PASSES] = {};
  int32_t cost[PASSES] = {};  // payload, chunk header, word and key index
  int32_t first = PASSES;     // first set pass, PASSES when none
  int32_t last = -1;
  bool has(int32_t p) const { return p >= 0 && p < PASSES && slots[p].present(); }
};

// A run of passes of one band that the optimiser may take next.
struct OG3OptCandidate {
  int32_t end = -1;
  double slope = 0;
  uint16_t key = 0;  // the slope's upper 16 bits as a float
  int64_t bytes = 0;
  double reduction = 0;
};

// The total order of slopes: NaN and negative slopes count as 0, infinite
// ones as the largest float.
double og3SanitizeSlope(double slope);
// The bin of a (sanitised) slope: the upper 16 bits of it as a float, so bins
// of non-negative finite slopes order by their index.
uint16_t og3SlopeKey(double slope);
// The float a bin stands for.
float og3KeyValue(uint16_t key);

// The next candidate of a band from truncation point t (-1: nothing taken)
// with allowance bytes; false when there is none.
bool og3NextCandidate(const OG3OptBand& band, int32_t t, int64_t allowance, bool rawCosts, OG3OptCandidate& out);

class OG3OptAlg : public OG3SubblockSink {
 public:
  ~OG3OptAlg() override;

  // One subblock's slots for all bands (bands x 32, band-major).
  CV_STATUS addSubblock(const OG3ChunkPos& position, std::unique_ptr<SubblockChunk[]> slots,
                        float weight) override;
  // Subtracts n from the budget (a result of 0 or less leaves 1).
  virtual void consumeBytes(int64_t n);
  void setBudgetActive(bool active) { m_budgetActive = active; }
  void setRawCosts(bool raw) { m_rawCosts = raw; }

  // Encoding passes the optimiser needs (1 or 2); beginPass and endPass
  // bracket each. endPass of the last pass writes what is left.
  virtual int32_t passes() const { return 1; }
  virtual CV_STATUS beginPass(int32_t pass);
  virtual CV_STATUS endPass();

  int64_t remainingBudget() const { return m_budget; }
  // The area-of-interest optimiser sets its sides' budgets and lets them
  // see only some subblocks.
  void setBudget(int64_t b) { m_budget = b; }
  void setCountCheck(bool check) { m_checkCount = check; }
  void setBudgetCheck(bool check) { m_checkBudget = check; }
  // Plane-data bytes the optimiser has accounted for.
  int64_t bytesAccounted() const { return m_accounted; }
  const OG3ImageInfo& record() const { return m_record; }
  MSEAdjuster& adjuster() { return *m_adjuster; }

 protected:
  struct Subblock {
    OG3ChunkPos pos;
    std::unique_ptr<SubblockChunk[]> slots;
    double coverage = 1;
  };

  OG3OptAlg(const OG3EncodeParams& params, OG3PlaneWriter* writer, std::unique_ptr<MSEAdjuster> adjuster);

  // A subblock whose slots are final (offsets applied).
  virtual CV_STATUS takeSubblock(Subblock& sb) = 0;
  // Fills the band's costs and weighted reductions.
  void describeBand(const Subblock& sb, uint16_t b, OG3OptBand& band) const;
  // Writes bands' slots up to truncation[b] (set chunks written, the rest
  // skipped), announcing the subblock first.
  CV_STATUS writeSubblock(const Subblock& sb, const int32_t* truncation);
  // The skip-run header of n slots (0 for none).
  static int64_t skipHeader(uint64_t n) { return n ? (int64_t)og3ChunkHeaderSize(n) : 0; }
  // 50704 when the budget left cannot hold the plane's skip runs.
  CV_STATUS checkBudget() const;
  CV_STATUS applyEncodeOffset(Subblock& sb);

  const OG3ImageInfo& m_record;
  OG3PlaneWriter* m_writer;
  int64_t m_budget;
  float m_distortionTarget;
  float m_slopeThreshold;
  int32_t m_pass = 0;
  uint64_t m_expected;
  uint64_t m_counted = 0;
  std::unique_ptr<MSEAdjuster> m_adjuster;
  bool m_rawCosts = false;
  bool m_budgetActive = true;
  bool m_checkCount = true;
  bool m_checkBudget = true;
  int32_t m_overhead;
  int32_t m_encodeOffset;
  const std::vector<SubbandMask>* m_encodeMasks;
  int64_t m_accounted = 0;
  uint64_t m_totalSlots;
  float m_recodeTable[257];
  SubblockEncode m_recoder;
  SubblockDecode m_decoder;
};

class OG3OptAlgLossless : public OG3OptAlg {
 public:
  OG3OptAlgLossless(const OG3EncodeParams& params, OG3PlaneWriter* writer, std::unique_ptr<MSEAdjuster> adjuster)
      : OG3OptAlg(params, writer, std::move(adjuster)) {}

 protected:
  CV_STATUS takeSubblock(Subblock& sb) override;

 private:
  std::vector<int32_t> m_all;
};

class OG3OptAlgOnePass : public OG3OptAlg {
 public:
  OG3OptAlgOnePass(const OG3EncodeParams& params, OG3PlaneWriter* writer, std::unique_ptr<MSEAdjuster> adjuster)
      : OG3OptAlg(params, writer, std::move(adjuster)) {}
  CV_STATUS endPass() override;

 protected:
  CV_STATUS takeSubblock(Subblock& sb) override;

 private:
  std::vector<Subblock> m_subblocks;
  std::vector<OG3OptBand> m_bands;  // subblock-major, bands x subblocks
};

class OG3OptAlgTwoPass : public OG3OptAlg {
 public:
  OG3OptAlgTwoPass(const OG3EncodeParams& params, OG3PlaneWriter* writer, std::unique_ptr<MSEAdjuster> adjuster);
  int32_t passes() const override { return 2; }
  CV_STATUS beginPass(int32_t pass) override;
  CV_STATUS endPass() override;

  // After the first pass: the bin at which the second pass stops, and
  // whether every bin fits.
  uint16_t thresholdKey() const { return m_threshold; }
  bool takesAll() const { return m_takeAll; }

 protected:
  CV_STATUS takeSubblock(Subblock& sb) override;

 private:
  std::vector<double> m_binBytes;
  std::vector<double> m_binReduction;
  uint64_t m_gatherSlot = 0;     // slots seen in the first pass
  uint64_t m_lastCandidateEnd = 0;
  uint16_t m_threshold = 0;
  bool m_takeAll = false;
  // Second pass: exact bytes of plane data so far and the skipped slots
  // since the last chunk.
  int64_t m_written = 0;
  uint64_t m_pending = 0;
  double m_total = 0, m_removed = 0;
};

// The in-memory plane writer of one side of the area-of-interest optimiser:
// the slots of the subblock written last.
class ROIPlaneWriter : public OG3PlaneWriter {
 public:
  explicit ROIPlaneWriter(uint32_t slotsPerSubblock);
  CV_STATUS begin() override { return CV_OK; }
  CV_STATUS beginSubblock(const OG3ChunkPos& pos) override;
  CV_STATUS writeChunk(const SubblockChunk& chunk) override;
  CV_STATUS skip(uint64_t n) override;
  CV_STATUS end() override { return CV_OK; }

  void clear();
  bool kept() const { return m_kept; }
  const OG3ChunkPos& position() const { return m_pos; }
  SubblockChunk* slots() { return m_slots.get(); }

 private:
  uint32_t m_perSubblock;
  std::unique_ptr<SubblockChunk[]> m_slots;
  OG3ChunkPos m_pos;
  bool m_open = false;
  bool m_kept = false;
  uint64_t m_slot = 0;
};

class OG3OptAlgROI : public OG3OptAlg {
 public:
  // Takes the two optimisers (each over its own ROI plane writer) and the
  // writers; the area set's locator says which subblocks are in the area.
  OG3OptAlgROI(const OG3EncodeParams& main, const OG3EncodeParams& area, OG3PlaneWriter* writer,
               std::unique_ptr<MSEAdjuster> adjuster, std::unique_ptr<ROIPlaneWriter> mainTable,
               std::unique_ptr<ROIPlaneWriter> areaTable, std::unique_ptr<OG3OptAlg> mainOpt,
               std::unique_ptr<OG3OptAlg> areaOpt);
  int32_t passes() const override { return 2; }
  CV_STATUS beginPass(int32_t pass) override;
  CV_STATUS endPass() override;
  void consumeBytes(int64_t n) override;

 protected:
  CV_STATUS takeSubblock(Subblock& sb) override;

 private:
  CV_STATUS writeTable(const OG3ChunkPos& pos, SubblockChunk* slots, float wordWeight);
  // Exact bytes of a subblock's slots after pending skipped slots, and the
  // skipped slots left pending after it.
  int64_t tableCost(const SubblockChunk* slots, uint64_t pending, uint64_t& pendingAfter) const;
  // Shares the budget between the two sides.
  void split();

  OG3SubblockLocator* m_locator;
  float m_areaWeight;
  int64_t m_areaTarget = 0;
  double m_areaFraction = 1;
  bool m_split = false;
  std::unique_ptr<ROIPlaneWriter> m_mainTable, m_areaTable;
  std::unique_ptr<OG3OptAlg> m_main, m_area;
  int64_t m_written = 0;
  uint64_t m_pending = 0;
};

// The optimiser of one parameter set, by its kind; null on failure. With
// area, that set's area of interest weighs its subblocks up in this one
// optimiser and budget.
OG3OptAlg* createOptimiser(OG3EncodeParams& params, OG3PlaneWriter* writer, const OG3EncodeParams* area = nullptr);
// The area-of-interest optimiser over both sets (the area set has a locator);
// null on failure.
OG3OptAlg* createOptimiserPair(OG3EncodeParams& main, OG3EncodeParams& area, OG3PlaneWriter* writer);

// Multiplies a chunk word (a float's upper half) by w, keeping the upper
// half of the product.
uint16_t og3ScaleWord(uint16_t word, float w);

}  // namespace Corvane
