// A generation-3 image as an image stage: any scene, at any magnification
// 2^-n the image has (n = round(-log2 magnification)), decoded strip by
// strip through the subband decode cache and the pipelined synthesis.
//
// Scenes are in pixels of level n counted from the image's own finest level
// (for an extract: the extract's), with the image's (extract's) origin at
// 0, 0. Only the part of a scene inside the image's valid region is decoded;
// the rest of the caller's buffer gets the background pixel (else the
// no-data pixel, else black), never stale memory.
//
// OG3DecoderTool borrows its plane source and store client. The file form,
// OG3FileSimpleDecoderTool, owns a store client made from its plane source
// and brackets each decodeBegin and decodeStrip with the container's and the
// client's begin and end calls, so the file need not stay open between
// strips.
//
// Caller's contract: the plane source (and its image source and container)
// outlive the tool; one scene at a time (decodeBegin, decodeStrip for each
// strip in order, decodeEnd), which the stage's read protocol guarantees.
// Tools are reference counted (release, never delete).
#pragma once

#include <cstdint>
#include <memory>

#include "imagepipeline/core/CVIImageReader.h"
#include "waveletcodec/og3/OG3Container.h"
#include "waveletcodec/og3/OG3DecodeBase.h"
#include "waveletcodec/og3/OG3WaveletDecoder.h"

namespace Corvane {

enum : CV_STATUS {
  // A colour-model code without a colour space.
  CV_IMG_UNSUPPORTED_COLOR_SPACE = 50019,
};

class OG3DecoderTool : public CVIImageReader {
 public:
  // A new tool (reference count 1), null when out of memory.
  static OG3DecoderTool* create();

  // Properties from the image (setupImageProperties), then the extract
  // rectangle and level count. Neither argument is owned.
  CV_STATUS init(OG3PlaneSource* planes, OG3PlaneStoreClient* client);

  // The image's size at level round(-log2 mag); 3 outside the
  // magnification range.
  CV_STATUS getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override;
  // 2009 for a scene that cannot be decoded (a level beyond the image's,
  // nothing of it inside the valid region, header values the decoder does
  // not know), 2020 level arithmetic, 2012 out of memory; statuses of the
  // store pass through.
  CV_STATUS decodeBegin(const CVIScene& scene) override;
  // The strip's rows: the part inside the valid region decoded, the rest
  // filled. 2009 for rows out of order; 50027 for a window smaller than the
  // strip; 50016-50018 for a buffer of other pixel props.
  CV_STATUS decodeStrip(CVISceneBuffer& buffer, const CVIScene& strip) override;
  CV_STATUS decodeEnd() override;

  // Subblocks decoded since the tool was made (the decode cache's count).
  uint64_t subblocksDecoded() const { return m_base ? m_base->subblocksDecoded() : 0; }

 protected:
  OG3DecoderTool() {}
  ~OG3DecoderTool() override;
  CV_STATUS setupImageProperties();

  OG3PlaneSource* m_planes = nullptr;
  OG3PlaneStoreClient* m_client = nullptr;

 private:
  CV_STATUS computeSceneRect();
  CV_STATUS startScene();
  CV_STATUS fillOutside(CVISceneBuffer& window, const CVIScene& strip);

  uint8_t m_levels = 0;      // L of the image record
  int8_t m_removed = 0;      // R
  OG3Rect m_extract;         // valid region, at level R
  bool m_sceneStarted = false;
  std::unique_ptr<PipelinedWaveletDecoder> m_wavelet;
  std::unique_ptr<DecodeBase> m_base;
  CVIScene m_scene;
  OG3Rect m_sceneRect;       // as given, at level n
  int8_t m_level = 0;        // n
  int8_t m_fullLevel = 0;    // n + R
  OG3Rect m_movedRect;       // the scene moved by the region's origin
  OG3Rect m_decodeRect;      // at level n + R, image coordinates
  OG3Rect m_relativeRect;    // the decode rectangle relative to the scene
  int32_t m_outWidth = 0, m_outHeight = 0;  // the image at level n + R
  int32_t m_nextRow = 0;     // the next scene row a strip must start at
};

class OG3FileSimpleDecoderTool : public OG3DecoderTool {
 public:
  // A new tool; null when out of memory.
  static OG3FileSimpleDecoderTool* createFileSimpleDecoderTool();

  // A store client of the plane source (owned by the tool, 2010 when none
  // can be made), then init.
  CV_STATUS initWithPlaneSource(OG3FileSimplePlaneSource* planes);

  CV_STATUS decodeBegin(const CVIScene& scene) override;
  CV_STATUS decodeStrip(CVISceneBuffer& buffer, const CVIScene& strip) override;

 protected:
  OG3FileSimpleDecoderTool() {}
  ~OG3FileSimpleDecoderTool() override;

 private:
  CV_STATUS beginAccess();
  CV_STATUS endAccess();

  OG3FileSimplePlaneSource* m_filePlanes = nullptr;
  std::unique_ptr<OG3FilePlaneStoreClient> m_fileClient;
};

}  // namespace Corvane
