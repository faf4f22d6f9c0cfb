// Splits the blank-, comma- and prefix-separated texts found in GML
// (positions, offset vectors, URNs, schema locations, "gmljp2://xml/"
// references) into tokens.
//
// Rules
// - A token ends at the next delimiter (one character, or a whole delimiter
//   text) that is not inside double quotes: quotes are counted from the
//   token's start, and a delimiter counts only after an even number of them.
// - A delimiter at the very start of the text is skipped; one directly at
//   the current position later on gives an empty token.
// - A token whose first and last characters are double quotes loses them.
// - After the last delimiter the rest of the text is the last token, unless
//   it is empty or is the delimiter itself, which ends the reading.
//
// Buffer protocol of nextToken: with a size smaller than the token length
// plus one nothing is copied, the position stays and the size needed is
// written back (CV_TOKEN_TOO_SMALL); otherwise the token is copied with its
// terminator, the size becomes its length and the position moves past the
// delimiter.
//
// The reader does not own the text, which must outlive it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Corvane {

enum CVTokenResult : int32_t {
  CV_TOKEN_NONE = 0,       // no more tokens
  CV_TOKEN_READ = 1,       // a token was copied
  CV_TOKEN_TOO_SMALL = 2,  // the buffer is too small; size holds what is needed
};

class CVTokenReader {
 public:
  explicit CVTokenReader(const char* text) : m_start(text), m_pos(text) {}

  CVTokenResult nextToken(char* buffer, uint32_t& size, char delimiter);
  CVTokenResult nextToken(char* buffer, uint32_t& size, const char* delimiter);
  // Reads and drops empty tokens first.
  CVTokenResult nextNonEmptyToken(char* buffer, uint32_t& size, char delimiter);
  CVTokenResult nextNonEmptyToken(char* buffer, uint32_t& size, const char* delimiter);
  // The next token as a new text (free it with free), or null when there
  // is none. Throws CVUtilException(8) when out of memory.
  char* nextTokenText(char delimiter);
  // The number of non-empty tokens from the current position (which is
  // kept), counted through a 256-byte buffer: counting stops at the first
  // token of 256 characters or more.
  uint32_t tokenCount(char delimiter);

  bool atEnd() const { return m_pos == nullptr; }

 private:
  // Finds the next token: its extent [begin, end) before quote removal and
  // the position after it. False when reading has ended.
  bool locate(const char* delimiter, size_t delimiterLength, const char*& begin, const char*& end,
              const char*& next) const;
  CVTokenResult read(char* buffer, uint32_t& size, const char* delimiter, size_t delimiterLength);

  const char* m_start;
  const char* m_pos;  // null when exhausted
};

// The items of an XML list value (xs:list: positions, offset vectors, grid
// limits, schema locations): the text between runs of XML white space
// (blank, tab, CR, LF), never empty.
std::vector<std::string> splitXMLList(const std::string& text);

// The first maxTokens tokens of text (empty ones included), read as above.
std::vector<std::string> splitTokens(const char* text, char delimiter, size_t maxTokens);

}  // namespace Corvane
