// A byte stream over a C library FILE that it does not own: the console
// mirror tool hands it (over standard output) to its log writer. Closing it
// leaves the file open; positions beyond 32 bits cannot be sought.
#pragma once

#include <cstdio>

#include "foundation/io/CVIOStream.h"

namespace Corvane {

class CVSTDIOStream : public CVIOStreamInf {
 public:
  CVSTDIOStream() {}
  ~CVSTDIOStream() override {}
  CVSTDIOStream(const CVSTDIOStream&) = delete;
  CVSTDIOStream& operator=(const CVSTDIOStream&) = delete;

  bool isEOF() override { return m_file != nullptr && std::feof(m_file) != 0; }
  bool isOpen() override { return m_file != nullptr; }
  // 0 when a file is set, else 1.
  CV_STATUS open() override { return m_file != nullptr ? CV_OK : CV_FAILURE; }
  // The file stays open.
  CV_STATUS close() override { return CV_OK; }
  uint32_t read(uint8_t* dest, uint32_t count) override;
  uint32_t write(const uint8_t* src, uint32_t count) override;
  // 1 for an offset beyond 32 bits or an unknown origin, else fseek's result.
  CV_STATUS seek(int64_t offset, CVIOSeekDir dir) override;
  int64_t tell() override;
  // Another stream over the same file; null when it cannot be made.
  CVIOStreamInf* duplicate() override;
  // The file's error indicator.
  CV_STATUS getLastError() override { return m_file != nullptr && std::ferror(m_file) ? CV_FAILURE : CV_OK; }
  const char* getID() override { return "cv_stdiostream:"; }

  // 1 for a null file, else 0.
  CV_STATUS initialize(FILE* file);

 private:
  FILE* m_file = nullptr;
};

}  // namespace Corvane
