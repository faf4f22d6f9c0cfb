// Fuzz entry over what the remote data sources read from outside: the
// image server's info answers, the oracle URLs of reference lists (with
// their p values) and base64 texts. The first byte picks which; the rest is
// the text. Nothing may crash or read past the text, and the results must
// keep their own rules. Shared by the libFuzzer target and the gtest over
// its seeds.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "renderengine/db/CVvPasswordCipher.h"
#include "renderengine/sources/CVvBrentaDataSource.h"
#include "renderengine/sources/CVvDatabaseDataSource.h"

namespace remotefuzz {

using namespace Corvane;

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "remote answers fuzz: %s\n", what);
  std::abort();
}

inline void infoAnswer(const char* text, size_t size) {
  CVvBrentaDataSource::InfoAnswer answer;
  try {
    CVvBrentaDataSource::parseInfoText(text, size, answer);
  } catch (const CVUtilException&) {
    return;
  }
  const CVvRasterProps& p = answer.props;
  if (p.size != 0 && p.size != sizeof(CVvRasterProps)) fail("record size");
  if (p.size != 0 && p.caps != 0x23) fail("capability flags");
  if (answer.hasPages && answer.pages < 1) fail("page count below 1");
  if (p.minMag < 0 || p.minMag > 1 || std::isnan(p.minMag)) fail("smallest magnification");
  if (answer.hasSrs && !answer.hasDomain) fail("a reference system without a domain");
}

inline void oracleUrl(const char* text) {
  CVvDatabaseDataSource* source = new CVvDatabaseDataSource();
  if (SUCCEEDED(source->Init(text, nullptr))) {
    const char* connect = source->GetConnectString();
    const char* database = source->GetDatabase();
    if ((connect == nullptr) != (database == nullptr)) fail("database without connect string");
    if (connect != nullptr && (database < connect || database > connect + std::strlen(connect)))
      fail("database outside the connect string");
    if (source->GetPassword() != nullptr) (void)std::strlen(source->GetPassword());
  }
  source->nonDelegatingUnknown()->Release();
}

inline void base64(const char* text) {
  uint32_t n = 0;
  uint8_t* bytes = base64Decode(text, &n);
  if (bytes == nullptr) return;
  char* again = base64Encode(n, bytes);
  if (again == nullptr) fail("no text for decoded bytes");
  uint32_t m = 0;
  uint8_t* twice = base64Decode(again, &m);
  if (twice == nullptr || m != n || std::memcmp(bytes, twice, n) != 0) fail("decode(encode(x)) != x");
  std::free(twice);
  std::free(again);
  std::free(bytes);
}

inline int runRemoteAnswers(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) return 0;
  // Blocks of exactly the text's size: a read past its end is an error.
  std::vector<char> text(data + 1, data + size);
  switch (data[0] % 3) {
    case 0:
      infoAnswer(text.data(), text.size());
      break;
    case 1:
      text.push_back('\0');
      oracleUrl(text.data());
      break;
    default:
      text.push_back('\0');
      base64(text.data());
      break;
  }
  return 0;
}

}  // namespace remotefuzz
