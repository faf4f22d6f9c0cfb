// How many read calls this process has made, as the kernel counts them
// (/proc/self/io). Tests bound the reads a parser makes by the difference
// of two counts, never by time.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace cvtest {

// 0 when the kernel keeps no count.
inline uint64_t readCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "syscr:") return value;
  return 0;
}

}  // namespace cvtest
