// The push side of the pipeline: a writer pulls a scene from its source
// stage strip by strip and hands each strip to a format through three
// hooks; the geo file writer adds the output target (a file it opens itself
// or a caller's stream) and an optional world file.
#pragma once

#include <cstdint>

#include "foundation/support/CVStatus.h"
#include "imagepipeline/core/CVIImageStage.h"
#include "imagepipeline/core/CVIScene.h"

namespace Corvane {

class CVFileSpec;
class CVIOStreamInf;
class CVISceneBuffer;

enum : CV_STATUS {
  CV_IMG_STREAM_OUTPUT_REFUSED = 50002,  // a file-only format given a stream
  CV_IMG_NO_OUTPUT = 50011,              // neither a file nor a stream to write to
};

class CVIImageWriter {
 public:
  // Retains the source.
  explicit CVIImageWriter(CVIImageStage* source);
  // Releases the source.
  virtual ~CVIImageWriter();
  CVIImageWriter(const CVIImageWriter&) = delete;
  CVIImageWriter& operator=(const CVIImageWriter&) = delete;

  // The strip height becomes the source's current one.
  virtual CV_STATUS initialize();
  // writeBegin; progress 0; the source read strip by strip, each strip
  // handed to writeStrip; the source read always ended; writeEnd; progress
  // 1. The first error is returned.
  virtual CV_STATUS write(const CVIScene& scene);
  virtual CV_STATUS writeBegin(const CVIScene& scene) = 0;
  virtual CV_STATUS writeStrip(CVISceneBuffer& buffer, const CVIScene& stripScene) = 0;
  virtual CV_STATUS writeEnd() = 0;
  // Stored, and set on the source (its status is returned).
  virtual CV_STATUS setStripHeight(int32_t height);
  virtual int32_t getStripHeight() const { return m_stripHeight; }
  virtual int32_t getSourceStripHeight() const { return m_source->getStripHeight(); }
  virtual int64_t getReadCost(const CVIScene& scene) const { return m_source->getReadCost(scene); }
  // Bytes of the scene: columns x rows x samples x the largest sample size
  // of the source's pixel.
  virtual int64_t getRawSize(const CVIScene& scene) const;
  // Not owned.
  virtual void setProgressDelegate(CVIProgressDelegate* delegate) { m_progressDelegate = delegate; }
  virtual void setInterruptDelegate(CVIInterruptDelegate* delegate) { m_interruptDelegate = delegate; }
  virtual CVIProgressDelegate* getProgressDelegate() const { return m_progressDelegate; }
  virtual CVIInterruptDelegate* getInterruptDelegate() const { return m_interruptDelegate; }

  CVIImageStage* getSource() const { return m_source; }

 protected:
  // Interrupt first (its non-zero answer stops the write), then progress:
  // the strip's rows before it over the scene height, 0 at the start (no
  // strip), 1 at the end.
  CV_STATUS notify(const CVIScene& scene, const CVIScene* strip, bool final);

 private:
  CVIImageStage* m_source;  // counted
  int32_t m_stripHeight = 0;
  CVIProgressDelegate* m_progressDelegate = nullptr;
  CVIInterruptDelegate* m_interruptDelegate = nullptr;
};

class CVIGeoFileImageWriter : public CVIImageWriter {
 public:
  // supportsStreams: whether the format writes through a stream. No output
  // yet; no world file.
  CVIGeoFileImageWriter(CVIImageStage* source, bool supportsStreams);
  // Closes and deletes a stream it opened itself.
  ~CVIGeoFileImageWriter() override;

  // Keeps the scene; in file mode a stream-writing format opens the file
  // (50004 when it cannot). 50011 without a target.
  CV_STATUS writeBegin(const CVIScene& scene) override;
  // The world file of the written scene next to the output file (when
  // asked and writing to a file), then the closing of a file it opened.
  CV_STATUS writeEnd() override;

  // The path in the ANSI code page; file mode. 8 when out of memory.
  virtual CV_STATUS setOutputFileSpec(const char* path);
  // File mode: a stream set before is forgotten, a copy of the file spec kept.
  virtual CV_STATUS setOutputFileSpec(const CVFileSpec& spec);
  // The caller's stream, left open and not owned; the file spec is dropped.
  // 50002 when the format writes files only.
  virtual CV_STATUS setOutputStream(CVIOStreamInf* stream);
  virtual void setWriteWorldFile(bool write) { m_writeWorldFile = write; }

  bool getSupportsStreams() const { return m_supportsStreams; }
  const CVFileSpec* getOutputFileSpec() const { return m_outputFile; }
  // The stream writeStrip writes to (null for a file-only format).
  CVIOStreamInf* getOutputStream() const { return m_stream; }
  const CVIScene& getScene() const { return m_scene; }

 private:
  void dropOwnedStream();

  bool m_supportsStreams;
  CVFileSpec* m_outputFile = nullptr;  // owned
  CVIOStreamInf* m_stream = nullptr;   // owned in file mode only
  bool m_ownsStream = false;
  bool m_writeWorldFile = false;
  CVIScene m_scene;
};

}  // namespace Corvane
