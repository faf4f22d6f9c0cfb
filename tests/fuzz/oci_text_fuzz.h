// Fuzz entry over the texts the Oracle-call layer parses: a logon's database
// text (it comes from a URL), SQL for its placeholders, and Oracle NUMBERs
// from the server's decimal texts or as raw bytes. The first byte picks the
// parser. Checks: an accepted database text has a host without separators,
// a port of 1 to 65535 digits-only and a database without '/' or ':', and
// never holds an '@'; a number that converts converts back to itself; the
// scanner's output grows only by its placeholders. Shared by the libFuzzer
// target and the gtest over its seeds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/oci/ociimpl.h"

namespace ocifuzz {

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "oci text fuzz: %s\n", what);
  std::abort();
}

inline int runOciText(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      std::string host, port, db;
      if (!cvoci::parseConnectIdentifier(text, host, port, db)) break;
      if (text.find('@') != std::string::npos) fail("accepted a text with '@'");
      if (host.find_first_of("/ \t") != std::string::npos) fail("host with a separator");
      if (db.find_first_of("/:") != std::string::npos) fail("database with '/' or ':'");
      if (!port.empty()) {
        if (port.find_first_not_of("0123456789") != std::string::npos) fail("port not digits");
        const long n = std::strtol(port.c_str(), nullptr, 10);
        if (n < 1 || n > 65535) fail("port out of range");
      }
      break;
    }
    case 1: {
      const cvoci::ScannedSql s = cvoci::scanSql(text.data(), text.size());
      if (s.sql.size() > text.size() + 10 * (size_t)s.placeholders) fail("scanner output grew");
      break;
    }
    case 2: {
      OCINumber n, again;
      const std::string z = text.substr(0, text.find('\0'));
      if (!cvoci::numberFromText(z.c_str(), &n)) break;
      const std::string back = cvoci::numberToText(n);
      if (!cvoci::numberFromText(back.c_str(), &again)) fail("a number's text does not read back");
      if (std::memcmp(n.OCINumberPart, again.OCINumberPart, n.OCINumberPart[0] + 1) != 0)
        fail("a number changed on the way back");
      break;
    }
    default: {
      OCINumber n = {};
      std::memcpy(n.OCINumberPart, text.data(), text.size() < sizeof n ? text.size() : sizeof n);
      (void)cvoci::numberToText(n);
      for (uword length : {1u, 2u, 4u, 8u})
        for (uword flag : {(uword)OCI_NUMBER_SIGNED, (uword)OCI_NUMBER_UNSIGNED}) {
          uint64_t out = 0;
          OCINumberToInt(nullptr, &n, length, flag, &out);
        }
    }
  }
  return 0;
}

}  // namespace ocifuzz
