// The preferences of zelFetch: the last server, port and target directory,
// kept in "zelFetchPrefs.xml" in the directory of the program file.
//
// The file, one line each, in this order:
//   <?xml version='1.0' encoding='utf-8'?>
//   <!-- ZelFetch Preferences File -->
//   <!-- Modified: Sun Dec 20 00:57:38 2026 -->     (local time, asctime form)
//   <ZelFetch Version='1.0'>
//      <Server>SERVER</Server>                      (only when not empty)
//      <Port>PORT</Port>
//      <ImageDir>DIRECTORY</ImageDir>               (only when not empty)
//   </ZelFetch>
// with & ' " < > in the texts written as entities and every other byte as
// it is. The file is replaced whole: it is written beside itself and renamed
// over the old one once complete, so a crash never leaves it half written.
//
// Reading keeps the defaults (or what was read before a fault) for a file
// that is missing, empty, not well-formed, of another root or version, and
// says nothing. Only a document whose root is ZelFetch with the first
// attribute Version='1.0' is taken; an element inside it other than Server,
// Port and ImageDir makes the rest of it ignored (until a new valid root).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace Corvane {

// The server shown on first start.
extern const char* const CVZF_DEFAULT_SERVER;  // "localhost"
extern const char* const CVZF_PREFS_FILE;      // "zelFetchPrefs.xml"

class CZelFetchPrefs {
 public:
  // The defaults: the built-in server, port 80, the user's home directory
  // (USERPROFILE, else HOME; empty when neither is set).
  CZelFetchPrefs();

  std::string m_server;
  int32_t m_port;
  std::string m_imageDir;
  bool m_loaded = false;  // a valid file was read to its end

  // The file of prefsFilePath(GetCommandLineA()); nothing without a path.
  void load();
  void save() const;

  void loadFrom(const std::string& path);
  // false when nothing was written (no path, or the file cannot be made,
  // written or renamed; the old file then stays as it was).
  bool saveTo(const std::string& path, std::time_t when) const;
  // The file's bytes, modified at when.
  std::string text(std::time_t when) const;
  // Reads the document over the fields; true when it was valid to its end.
  bool parse(const std::string& document);
};

// The preferences file for a program's command line: when it starts with a
// double quote, the program file's directory (up to the last '\' or '/'
// before the closing quote, that separator included) + "zelFetchPrefs.xml";
// else "" (no preferences are read or written).
std::string prefsFilePath(const char* commandLine);
// & ' " < > as entities.
std::string escapePrefsText(const std::string& text);
// A port typed or stored as text: blanks, an optional sign and decimal
// digits (what follows them is ignored). true with port set for a number
// from 0 to 2^31 - 1; false (port untouched) for text without digits, a
// negative number or one that does not fit.
bool readPortNumber(const std::string& text, int32_t& port);
// The local time as the C library's asctime writes it, without its line end.
std::string asctimeText(std::time_t when);

}  // namespace Corvane
