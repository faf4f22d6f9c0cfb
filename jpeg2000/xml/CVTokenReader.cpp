/*
 * Walks a borrowed text with a single position and copies one token at a time out to the caller.
 * Both nextToken forms go through read, which asks locate for the token's extent and then advances
 * the position; the non-empty, allocating and counting calls are built on nextToken. A null
 * position means that the reading has ended. splitXMLList works apart from the reader and gives
 * quotes no meaning.
 */
#include "jpeg2000/xml/CVTokenReader.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/support/CVStatus.h"

namespace Corvane {

bool CVTokenReader::locate(const char* delimiter, size_t delimiterLength, const char*& begin, const char*& end,
                           const char*& next) const {
  if (m_pos == nullptr || delimiterLength == 0) return false;
  const char* p = m_pos;
  // Only a read from the start of the text skips a delimiter: with ',' the text ",a,b" gives "a"
  // and "b", without an empty token before them.
  if (p == m_start && std::strncmp(p, delimiter, delimiterLength) == 0) p += delimiterLength;
  if (*p == '\0') return false;
  if (std::strcmp(p, delimiter) == 0) return false;
  unsigned quotes = 0;
  for (const char* q = p; *q; ++q) {
    if (*q == '"') {
      ++quotes;
      continue;
    }
    // In "x,y",z the first comma follows one quote and is passed over; the second follows two and
    // ends the token, which read then strips to x,y.
    if (quotes % 2 == 0 && *q == delimiter[0] && std::strncmp(q, delimiter, delimiterLength) == 0) {
      begin = p;
      end = q;
      next = q + delimiterLength;
      return true;
    }
  }
  begin = p;
  end = p + std::strlen(p);
  next = nullptr;
  return true;
}

CVTokenResult CVTokenReader::read(char* buffer, uint32_t& size, const char* delimiter, size_t delimiterLength) {
  const char *begin, *end, *next;
  if (!locate(delimiter, delimiterLength, begin, end, next)) {
    m_pos = nullptr;
    return CV_TOKEN_NONE;
  }
  if (end - begin >= 2 && *begin == '"' && end[-1] == '"') {
    ++begin;
    --end;
  }
  const size_t length = size_t(end - begin);
  if (buffer == nullptr || size_t(size) < length + 1) {
    size = uint32_t(length + 1);
    return CV_TOKEN_TOO_SMALL;
  }
  std::memcpy(buffer, begin, length);
  buffer[length] = '\0';
  size = uint32_t(length);
  m_pos = next;
  return CV_TOKEN_READ;
}

CVTokenResult CVTokenReader::nextToken(char* buffer, uint32_t& size, char delimiter) {
  const char d[2] = {delimiter, '\0'};
  return read(buffer, size, d, 1);
}

CVTokenResult CVTokenReader::nextToken(char* buffer, uint32_t& size, const char* delimiter) {
  if (delimiter == nullptr) return CV_TOKEN_NONE;
  return read(buffer, size, delimiter, std::strlen(delimiter));
}

CVTokenResult CVTokenReader::nextNonEmptyToken(char* buffer, uint32_t& size, char delimiter) {
  const char d[2] = {delimiter, '\0'};
  return nextNonEmptyToken(buffer, size, d);
}

CVTokenResult CVTokenReader::nextNonEmptyToken(char* buffer, uint32_t& size, const char* delimiter) {
  for (;;) {
    const uint32_t room = size;
    CVTokenResult r = nextToken(buffer, size, delimiter);
    if (r != CV_TOKEN_READ || size != 0) return r;
    // The empty token has set size to 0; without the caller's capacity put back, the next read
    // would find the buffer too small.
    size = room;
  }
}

char* CVTokenReader::nextTokenText(char delimiter) {
  uint32_t size = 0;
  // The null buffer makes this a measuring call: a token, even an empty one, answers
  // CV_TOKEN_TOO_SMALL with its size, so another result means there is none.
  CVTokenResult r = nextToken(nullptr, size, delimiter);
  if (r != CV_TOKEN_TOO_SMALL) return nullptr;
  char* text = static_cast<char*>(std::malloc(size));
  if (text == nullptr) throw CVUtilException(CV_OUT_OF_MEMORY);
  if (nextToken(text, size, delimiter) != CV_TOKEN_READ) {
    std::free(text);
    return nullptr;
  }
  return text;
}

uint32_t CVTokenReader::tokenCount(char delimiter) {
  const char* saved = m_pos;
  char buffer[256];
  uint32_t count = 0;
  for (;;) {
    uint32_t size = sizeof buffer;
    if (nextNonEmptyToken(buffer, size, delimiter) != CV_TOKEN_READ) break;
    ++count;
  }
  // Counting moves the real position, and sets it to null at the end of the text, so it must be
  // put back.
  m_pos = saved;
  return count;
}

std::vector<std::string> splitXMLList(const std::string& text) {
  auto white = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::vector<std::string> items;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && white(text[at])) ++at;
    size_t end = at;
    while (end < text.size() && !white(text[end])) ++end;
    if (end > at) items.push_back(text.substr(at, end - at));
    at = end;
  }
  return items;
}

std::vector<std::string> splitTokens(const char* text, char delimiter, size_t maxTokens) {
  std::vector<std::string> tokens;
  if (text == nullptr) return tokens;
  CVTokenReader reader(text);
  while (tokens.size() < maxTokens) {
    // The text comes from malloc, hence free as the deleter.
    std::unique_ptr<char, void (*)(void*)> t(reader.nextTokenText(delimiter), std::free);
    if (!t) break;
    tokens.emplace_back(t.get());
  }
  return tokens;
}

}  // namespace Corvane
