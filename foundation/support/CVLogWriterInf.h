// The log sink every component writes to. Its virtual functions are declared
// in this order on purpose: the sink is handed across component boundaries
// behind an ICVLogWriter pointer, so the slot order is the contract.
#pragma once

#include <cstdint>

namespace Corvane {

// Message levels; a writer at level L accepts messages of level L and below.
// Larger is chattier. Category levels from 65792 up are numbered per decoder.
enum LogLevel : uint32_t {
  CV_LOG_EMERGENCY = 0,
  CV_LOG_ALERT = 1,
  CV_LOG_CRITICAL = 2,
  CV_LOG_ERROR = 3,
  CV_LOG_WARNING = 4,
  CV_LOG_NOTICE = 5,
  CV_LOG_INFO = 6,
  CV_LOG_DEBUG = 7,
  CV_LOG_RESULT_SUCCESS = 20,  // successful results are formatted from here up
  CV_LOG_TRACE = 40,
  CV_LOG_CATEGORY_BASE = 65792,
};

class CVIOLogWriterInf {
 public:
  virtual ~CVIOLogWriterInf() {}
  virtual void setLevel(uint32_t level) = 0;
  virtual uint32_t getLevel() = 0;
  virtual void write(uint32_t level, const char* text) = 0;
};

}  // namespace Corvane
