// libFuzzer target over the remote data sources' outside texts
// (remote_answers_fuzz.h).
#include "fuzz/remote_answers_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return remotefuzz::runRemoteAnswers(data, size);
}
