// A content filter that keeps decoded pixels of its contained content in
// files on disk and serves later decodes from them: one file per tile of a
// fixed grid (512 x 512 unless set) at each magnification, found by its
// path, written once and never removed by the component. It acts only while
// a cache root is set, up to a largest magnification (1 unless set), and
// on integer samples; every other decode goes straight to the contained
// content. Geographic decodes (the base's DecodeGeoRect) run through its
// Decode as well.
//
// The tree under the root:
//   <root>/<content>/<level>/<row>/r<row>.c<col>.w<w>.h<h>.c<cs>.bps<bits>.smp<type>.<layout>.raw
// <content> is 16 hexadecimal digits, a hash of the content's data source
// name (its password removed) and of its size, colour space, samples and
// bits, so two images never share tiles under one root; a content without a
// name is not cached. <level> is -log2 of the magnification printed with
// "%f" ("-0.000000" at magnification 1, "1.000000" at 0.5), <row> the tile
// row. The name carries the tile's place and size, colour space, bits per
// sample and data type, and <layout> the rest of what changes its bytes:
// "bip" for samples as the colour space implies them with no spare slots,
// followed by ".spp<n>" when the colour space does not imply the count,
// ".stride<n>" for a pixel step other than the sample count and
// ".grid<w>x<h>" for a tile that the image edge cut (its place in the
// grid depends on the grid's tile size then).
//
// A tile file holds the tile's pixels and nothing else: rows top to bottom,
// pixels left to right, the samples of a pixel in band order (whatever the
// order and sample map of the record it came from), each in the machine's
// byte order, rows unpadded. A file counts as cached only with exactly the
// tile's size. Files are written to a temporary file in the row folder and
// renamed into place, so no reader ever sees a partial tile; a file of
// another size is decoded again and replaced.
//
// One mutex per object serialises the tile-file operations of that object;
// a mutex that cannot be taken or given back fails the operation (a miss, a
// failed read or write), it is never skipped. Objects and processes that
// share a root are safe through the renames.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/io/CVFilePath.h"
#include "foundation/support/CVUtils.h"
#include "transformer/CVvGeoContentBase.h"

namespace Corvane {

class CVvPersistantPixelCache : public CVvGeoContentBase, public ICVPersistantPixelCache2 {
 public:
  CVvPersistantPixelCache();
  ~CVvPersistantPixelCache() override;
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  // ICVContentImp
  // The contained content's properties; capability 0x10 added, and "any
  // magnification" (0x4) becomes "octave magnifications" (0x2).
  HRESULT STDMETHODCALLTYPE GetRasterProps(CVvRasterProps* props) override;
  // The request's scene from tile files and as few decodes of the
  // contained content as the settings allow. Validation failures of the
  // request come first; quality 0 (agreeing the layout only) and every
  // request the cache does not act on go to the contained content.
  HRESULT STDMETHODCALLTYPE Decode(CVvDecodeBufConfig* config, int32_t quality, CVvDecodeProgress* reserved) override;
  // The base's push; then the pushed content's ICVDimsAtMag is held and its
  // native layout and background pixel are taken (again at the first
  // decode when the content cannot report them yet).
  HRESULT STDMETHODCALLTYPE PushContainedImp(ICVContentImp* imp) override;

  // ICVPersistantPixelCache / ICVPersistantPixelCache2. The getters return
  // their value itself.
  // The path (UTF-8) with its trailing '/' and '\' replaced by one '/'; null
  // or "" clears the root and turns caching off. E_OUTOFMEMORY.
  HRESULT STDMETHODCALLTYPE SetCacheRoot(const char* path) override;
  // The root's text, valid until the root is set again; null when none.
  const char* STDMETHODCALLTYPE GetCacheRoot() override;
  // Stored as given; a width or height below 1 turns caching off.
  HRESULT STDMETHODCALLTYPE SetTileSize(int32_t width, int32_t height) override;
  HRESULT STDMETHODCALLTYPE GetTileSize(int32_t* width, int32_t* height) override;
  // Above 0: caching only at magnifications where a tile is at least this
  // part of the image's width and height.
  HRESULT STDMETHODCALLTYPE SetMinTileRatio(double ratio) override;
  double STDMETHODCALLTYPE GetMinTileRatio() override { return m_minTileRatio; }
  // Above 0: decodes are clipped to the request until this part of the
  // decoded pixels was asked for, and tiles covered less are not written.
  HRESULT STDMETHODCALLTYPE SetMinUtility(double utility) override;
  double STDMETHODCALLTYPE GetMinUtility() override { return m_minUtility; }
  // More decodes than this for the missing tiles: the scene is decoded once.
  HRESULT STDMETHODCALLTYPE SetMaxCuts(int32_t cuts) override;
  int32_t STDMETHODCALLTYPE GetMaxCuts() override { return m_maxCuts; }
  HRESULT STDMETHODCALLTYPE SetMaxMagnification(double mag) override;
  double STDMETHODCALLTYPE GetMaxMagnification() override { return m_maxMag; }

  // --- The tile routines (members the decode path uses; open to tests) ---

  // The folder of this content's tiles under root ("<root><hash>/"); empty
  // when the content has no data source name.
  std::string contentDirectory(const std::string& root, const CVvRasterProps& props);
  // The file of a tile record (or of a window that becomes one) under dir,
  // in a grid of tw x th tiles.
  CVFileSpec getTilePath(const std::string& dir, const CVvDecodeBufConfig& tile, int row, int column, int tw,
                         int th) const;
  // True when the file exists with exactly the tile's size.
  bool isTileCached(const CVFileSpec& path, const CVvDecodeBufConfig& tile);
  // The file into the tile record's buffer: S_OK, E_FAIL for a short file,
  // a stream status with 0x80040000 set.
  HRESULT readTileFile(const CVFileSpec& path, const CVvDecodeBufConfig& tile);
  // Writes the tile (a record of its own or a window onto a larger buffer,
  // in any order and sample map) unless its file is cached already; wrote
  // tells whether a file was written. S_OK, E_FAIL for a short write,
  // E_OUTOFMEMORY, a status with 0x80040000 set.
  HRESULT writeTileFile(const CVFileSpec& path, const CVvDecodeBufConfig& tile, bool* wrote);
  // The overlap of the two scenes copied from tile into dest: E_FAIL when
  // they do not overlap, a copy status with 0x80040000 set.
  HRESULT tileToDest(CVvDecodeBufConfig& dest, const CVvDecodeBufConfig& tile);
  // The tiles of a tw x th grid over a W x H image that the scene touches
  // (split: only those it covers whole, or up to the image edge); last
  // below first when there is none. True when the scene reaches outside
  // the image.
  static bool computeTileRange(int tw, int th, const CVvSceneRecord& scene, bool split, int W, int H, int& firstRow,
                               int& lastRow, int& firstCol, int& lastCol);
  // Whether a tile is worth decoding and writing: the part of it that the
  // buffer covers against the minimum utility. A tile that is not has its
  // scene cut to that part.
  bool checkTileUtility(const CVvDecodeBufConfig& buffer, CVvDecodeBufConfig& tile);
  // Writes every tile that the buffer covers whole (or to the image edge);
  // the number of files written.
  int splitAndCache(const std::string& dir, const CVvDecodeBufConfig& buffer, int tw, int th, int W, int H);
  // The decode of the tiles firstRow..lastRow x firstCol..lastCol into
  // destBuf.
  HRESULT decodeAllTiles(const std::string& dir, CVvDecodeBufConfig* destBuf, int firstRow, int lastRow, int firstCol,
                         int lastCol, int tw, int th, int W, int H);

 protected:
  // The tile-file mutex; virtual so that a test can make it fail.
  virtual CV_STATUS lockTileFiles() { return m_tileMutex.lock(); }
  virtual CV_STATUS unlockTileFiles() { return m_tileMutex.unlock(); }

 private:
  struct Settings {
    std::string root;
    int32_t tileWidth;
    int32_t tileHeight;
    double minTileRatio;
    double minUtility;
    int32_t maxCuts;
    double maxMag;
  };
  Settings settings();
  // Native layout and background pixel from this object's properties;
  // false while the content cannot report them.
  bool takeContentState();
  // The background pixel in the request's layout.
  HRESULT fillBackground(CVvDecodeBufConfig& dest);
  // Runs op under the tile-file mutex; a failure to take or give it back
  // is the result (its status with 0x80040000 set).
  template <class Op>
  HRESULT underTileLock(const char* what, Op op);
  HRESULT writeTileLocked(const CVFileSpec& path, const CVvDecodeBufConfig& tile, bool* wrote);

  std::mutex m_settingsLock;  // the root text against concurrent setters
  std::string m_root;         // with its separator; empty: no cache
  int32_t m_tileWidth = 512;
  int32_t m_tileHeight = 512;
  CVMutex m_tileMutex;
  ICVDimsAtMag* m_dims = nullptr;
  CVvPixelLayout m_native = {};
  double m_minTileRatio = 0.0;
  double m_minUtility = 0.0;
  int32_t m_maxCuts = 3;
  double m_maxMag = 1.0;
  CVvDecodeBufConfig m_background;
  bool m_haveContentState = false;
};

}  // namespace Corvane
