// Fuzz entry over the URL value: the input bytes (up to the first NUL) are
// URL text. Parsing, composing, re-parsing and the local path must never read
// past the text or crash, and urlDecode must undo urlEncode exactly. Shared by
// the libFuzzer target and the gtest over its seeds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "renderengine/url/CVUrl.h"

namespace urlfuzz {

using namespace Corvane;

[[noreturn]] inline void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "url fuzz: %s for \"%s\"\n", what, text.c_str());
  std::abort();
}

inline int runUrl(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  // A block of exactly the text's size: a read past its NUL is an error.
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  const std::string t(text.data());

  CVUrl url(text.data());
  const std::string plain = url.toString();
  const std::string encoded = url.toEncodedString();
  if (url.getKind() < 1 || url.getKind() > 3) fail("kind out of range", t);
  CVUrl again(plain.c_str());
  (void)again.toEncodedString();
  CVUrl fromEncoded(encoded.c_str());
  (void)fromEncoded.getQuery();
  CVFileSpec spec;
  if (url.toFileSpec(spec, false) == CV_OK && spec.getPath() != nullptr) {
    CVUrl back(spec);
    (void)back.toString();
  }
  for (const CVUrlParam& p : url.getParameters()) (void)url.getParameter(p.name.c_str());
  url.normalizeParameterNames(true);

  if (urlDecode(urlEncode(text.data()).c_str()) != t) fail("urlDecode does not undo urlEncode", t);
  (void)urlDecode(text.data());
  return 0;
}

}  // namespace urlfuzz
