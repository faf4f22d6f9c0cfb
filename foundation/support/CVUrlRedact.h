// Texts that carry a URL go to log files; passwords never do.
#pragma once

#include <string>

namespace Corvane {

// The text with every password that a URL in it carries removed. Works on
// free text (a whole log line, several URLs in it): the password of each
// "scheme://user:password@host" is dropped (leaving "scheme://user@host";
// the authority ends at '/', '?', '#', a blank or a quote), and the values of
// the query parameters password, passwd, pwd and p (any case; p carries a
// database URL's protected password) are blanked up to the next '&', '#',
// blank or quote. Null gives "".
std::string redactUrlPassword(const char* text);

// Whether text may hold something that redactUrlPassword would change: a
// cheap test that lets callers skip the copy for most texts.
bool mayHoldUrlPassword(const char* text);

}  // namespace Corvane
