// The statement scanner (Oracle placeholders to the server's, and the
// statement's kind) and Oracle NUMBER conversions.
#include <cctype>
#include <cstring>

#include "platform/oci/ociimpl.h"

namespace cvoci {

namespace {

bool identStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool identPart(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

std::string upper(const std::string& s) {
  std::string u(s);
  for (char& c : u) c = (char)std::toupper((unsigned char)c);
  return u;
}

// Copies a quoted run starting at t[i] (the opening quote) up to and with
// its closing quote; a doubled quote stays inside. Backslashes escape in
// PostgreSQL's E'...' texts.
size_t copyQuoted(const char* t, size_t len, size_t i, char quote, bool backslash, std::string& out) {
  out += t[i++];
  while (i < len) {
    const char c = t[i];
    if (backslash && c == '\\' && i + 1 < len) {
      out += c;
      out += t[i + 1];
      i += 2;
      continue;
    }
    out += c;
    ++i;
    if (c == quote) {
      if (i < len && t[i] == quote) {
        out += t[i++];
        continue;
      }
      break;
    }
  }
  return i;
}

}  // namespace

ScannedSql scanSql(const char* t, size_t len) {
  ScannedSql r;
  std::string& out = r.sql;
  out.reserve(len + 16);
  std::vector<std::string> words;  // the first two, and the last one seen
  std::string last;
  ub4 colonCount = 0;
  ub4 dollarMax = 0;
  size_t i = 0;
  while (i < len) {
    const unsigned char c = (unsigned char)t[i];
    if (c == '\'') {
      i = copyQuoted(t, len, i, '\'', false, out);
    } else if (c == '"') {
      i = copyQuoted(t, len, i, '"', false, out);
    } else if (c == '-' && i + 1 < len && t[i + 1] == '-') {
      while (i < len && t[i] != '\n') out += t[i++];
    } else if (c == '/' && i + 1 < len && t[i + 1] == '*') {
      const char* end = nullptr;
      for (size_t j = i + 2; j + 1 < len; ++j)
        if (t[j] == '*' && t[j + 1] == '/') {
          end = t + j + 2;
          break;
        }
      const size_t stop = end ? (size_t)(end - t) : len;
      out.append(t + i, stop - i);
      i = stop;
    } else if (c == '$') {
      // $n (already the server's form) or a $tag$ quoted text
      size_t j = i + 1;
      if (j < len && std::isdigit((unsigned char)t[j])) {
        ub4 n = 0;
        while (j < len && std::isdigit((unsigned char)t[j])) n = n * 10 + (ub4)(t[j++] - '0');
        if (n > dollarMax) dollarMax = n;
        out.append(t + i, j - i);
        i = j;
        continue;
      }
      while (j < len && identPart((unsigned char)t[j]) && t[j] != '$') ++j;
      if (j < len && t[j] == '$') {
        const std::string tag(t + i, j + 1 - i);
        const char* close = nullptr;
        for (size_t k = j + 1; k + tag.size() <= len; ++k)
          if (std::memcmp(t + k, tag.data(), tag.size()) == 0) {
            close = t + k + tag.size();
            break;
          }
        const size_t stop = close ? (size_t)(close - t) : len;
        out.append(t + i, stop - i);
        i = stop;
      } else {
        out += t[i++];
      }
    } else if (c == ':') {
      if (i + 1 < len && t[i + 1] == ':') {
        out += "::";
        i += 2;
      } else if (i + 1 < len && identPart((unsigned char)t[i + 1]) && t[i + 1] != '$') {
        size_t j = i + 1;
        while (j < len && identPart((unsigned char)t[j]) && t[j] != '$') ++j;
        out += "$" + std::to_string(++colonCount);
        i = j;
      } else {
        out += t[i++];
      }
    } else if (identStart(c)) {
      size_t j = i;
      while (j < len && identPart((unsigned char)t[j])) ++j;
      const std::string word(t + i, j - i);
      out += word;
      i = j;
      const std::string w = upper(word);
      if ((w == "E") && i < len && t[i] == '\'') {
        i = copyQuoted(t, len, i, '\'', true, out);
        continue;
      }
      if (last == "FOR" && w == "UPDATE") r.forUpdate = true;
      last = w;
      if (words.size() < 2) words.push_back(w);
    } else {
      out += t[i++];
    }
  }
  r.placeholders = colonCount > dollarMax ? colonCount : dollarMax;

  const std::string first = words.empty() ? std::string() : words[0];
  const std::string second = words.size() > 1 ? words[1] : std::string();
  if (first == "SELECT" || first == "WITH" || first == "VALUES" || first == "TABLE") {
    r.query = true;
    r.kind = OCI_STMT_SELECT;
  } else if (first == "INSERT") {
    r.kind = OCI_STMT_INSERT;
  } else if (first == "UPDATE") {
    r.kind = OCI_STMT_UPDATE;
  } else if (first == "DELETE") {
    r.kind = OCI_STMT_DELETE;
  } else if (first == "CREATE") {
    r.kind = OCI_STMT_CREATE;
    r.ddl = true;
  } else if (first == "DROP") {
    r.kind = OCI_STMT_DROP;
    r.ddl = true;
  } else if (first == "ALTER") {
    r.kind = OCI_STMT_ALTER;
    r.ddl = true;
  } else if (first == "TRUNCATE" || first == "GRANT" || first == "REVOKE" || first == "COMMENT") {
    r.ddl = true;
  } else if (first == "COMMIT" && (second.empty() || second == "WORK")) {
    r.commitWord = true;
  } else if (first == "ROLLBACK" && (second.empty() || second == "WORK")) {
    r.rollbackWord = true;
  }
  return r;
}

// Oracle NUMBER: an exponent byte (base 100, biased by 193 for positive
// values; 62 minus it for negative ones) and up to 20 mantissa bytes, each
// a base-100 digit plus 1 (positive) or 101 minus it (negative, followed by
// 102 when there are fewer than 20). Zero is the single byte 0x80.
bool numberFromText(const char* text, OCINumber* out) {
  std::memset(out, 0, sizeof *out);
  const char* p = text;
  while (*p == ' ') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  std::string raw;
  long intDigits = 0;
  bool any = false;
  while (std::isdigit((unsigned char)*p)) {
    raw += *p++;
    ++intDigits;
    any = true;
  }
  if (*p == '.') {
    ++p;
    while (std::isdigit((unsigned char)*p)) {
      raw += *p++;
      any = true;
    }
  }
  if (!any) return false;
  long exp10 = 0;
  if (*p == 'e' || *p == 'E') {
    ++p;
    bool eneg = false;
    if (*p == '+' || *p == '-') eneg = *p++ == '-';
    if (!std::isdigit((unsigned char)*p)) return false;
    while (std::isdigit((unsigned char)*p)) {
      exp10 = exp10 * 10 + (*p++ - '0');
      if (exp10 > 100000) return false;
    }
    if (eneg) exp10 = -exp10;
  }
  while (*p == ' ') ++p;
  if (*p != 0) return false;

  size_t lead = 0;
  while (lead < raw.size() && raw[lead] == '0') ++lead;
  if (lead == raw.size()) {
    out->OCINumberPart[0] = 1;
    out->OCINumberPart[1] = 0x80;
    return true;
  }
  long point = intDigits + exp10 - (long)lead;  // digits before the decimal point
  std::string d = raw.substr(lead);
  while (!d.empty() && d.back() == '0') d.pop_back();
  if (((point % 2) + 2) % 2 != 0) {
    d.insert(d.begin(), '0');
    ++point;
  }
  if (d.size() % 2) d += '0';
  std::vector<int> pairs;
  for (size_t k = 0; k < d.size(); k += 2) pairs.push_back((d[k] - '0') * 10 + (d[k + 1] - '0'));
  long exp100 = point / 2 - 1;
  if (pairs.size() > 20) {
    const bool up = pairs[20] >= 50;
    pairs.resize(20);
    for (int k = 19; up && k >= 0; --k) {
      if (++pairs[k] < 100) break;
      pairs[k] = 0;
      if (k == 0) {
        pairs.insert(pairs.begin(), 1);
        pairs.pop_back();
        ++exp100;
      }
    }
  }
  while (!pairs.empty() && pairs.back() == 0) pairs.pop_back();
  if (exp100 < -65 || exp100 > 62) return false;
  ub1* b = out->OCINumberPart;
  size_t n = 1;
  if (!negative) {
    b[n++] = (ub1)(193 + exp100);
    for (int v : pairs) b[n++] = (ub1)(v + 1);
  } else {
    b[n++] = (ub1)(62 - exp100);
    for (int v : pairs) b[n++] = (ub1)(101 - v);
    if (pairs.size() < 20) b[n++] = 102;
  }
  b[0] = (ub1)(n - 1);
  return true;
}

namespace {

// The base-100 digits and exponent of a NUMBER; false when malformed.
bool numberDigits(const OCINumber& num, bool& negative, long& exp100, std::vector<int>& pairs) {
  const ub1* b = num.OCINumberPart;
  const size_t len = b[0];
  pairs.clear();
  negative = false;
  exp100 = 0;
  if (len < 1 || len > 21) return false;
  if (len == 1 && b[1] == 0x80) return true;  // zero
  const ub1 e = b[1];
  negative = (e & 0x80) == 0;
  exp100 = negative ? 62 - (long)e : (long)e - 193;
  for (size_t k = 2; k <= len; ++k) {
    if (negative && b[k] == 102) break;
    const int v = negative ? 101 - b[k] : b[k] - 1;
    if (v < 0 || v > 99) return false;
    pairs.push_back(v);
  }
  return !pairs.empty();
}

}  // namespace

std::string numberToText(const OCINumber& num) {
  bool negative;
  long exp100;
  std::vector<int> pairs;
  if (!numberDigits(num, negative, exp100, pairs) || pairs.empty()) return "0";
  std::string digits;
  for (int v : pairs) {
    digits += (char)('0' + v / 10);
    digits += (char)('0' + v % 10);
  }
  const long point = (exp100 + 1) * 2;  // digits before the decimal point
  std::string intPart, frac;
  if (point <= 0) {
    frac = std::string((size_t)-point, '0') + digits;
  } else if ((size_t)point >= digits.size()) {
    intPart = digits + std::string((size_t)point - digits.size(), '0');
  } else {
    intPart = digits.substr(0, (size_t)point);
    frac = digits.substr((size_t)point);
  }
  size_t lead = 0;
  while (lead + 1 < intPart.size() && intPart[lead] == '0') ++lead;
  intPart = intPart.substr(lead);
  if (intPart.empty()) intPart = "0";
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return (negative ? "-" : "") + intPart + (frac.empty() ? "" : "." + frac);
}

}  // namespace cvoci

using namespace cvoci;

extern "C" sword OCINumberToInt(OCIError* err, const OCINumber* number, uword rsl_length, uword rsl_flag, void* rsl) {
  if (number == nullptr || rsl == nullptr) return OCI_INVALID_HANDLE;
  clearError(err);
  if (rsl_length != 1 && rsl_length != 2 && rsl_length != 4 && rsl_length != 8)
    return fail(err, ORA_BAD_DATATYPE, "integer of " + std::to_string(rsl_length) + " bytes");
  bool negative;
  long exp100;
  std::vector<int> pairs;
  if (!numberDigits(*number, negative, exp100, pairs)) return fail(err, ORA_INVALID_NUMBER);
  // The integer part; a fraction is dropped (towards zero).
  unsigned __int128 magnitude = 0;
  const unsigned __int128 cap = (unsigned __int128)1 << 64;
  for (long k = 0; k <= exp100; ++k) {
    const int v = k < (long)pairs.size() ? pairs[(size_t)k] : 0;
    magnitude = magnitude * 100 + (unsigned)v;
    if (magnitude >= cap) return fail(err, ORA_NUMBER_OVERFLOW);
  }
  if (!storeInteger(rsl, rsl_length, rsl_flag == OCI_NUMBER_SIGNED, negative, (uint64_t)magnitude))
    return fail(err, ORA_NUMBER_OVERFLOW);
  return OCI_SUCCESS;
}
