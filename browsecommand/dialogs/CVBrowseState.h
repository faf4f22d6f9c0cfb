// What the browse command keeps from one click to the next (one record per
// process): the login of the last login dialog, and the objects and options
// picked in the last browse dialog. The login dialog replaces database,
// user and password; the browse dialog replaces the selection and the two
// options. The next login dialog shows the last database and user again.
//
// Texts may be missing (null), which is not the same as empty: an accepted
// empty password is "" and is sent as such. The password is wiped from
// memory whenever it is replaced or dropped; the click flow drops it
// (wipePassword) once it has handed it on (to the connection's logon and,
// unless the images ask for it, to the reference-list files).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Corvane {

// A text that may be missing; a secret one is wiped when it goes.
class CVStateText {
 public:
  explicit CVStateText(bool secret = false) : m_secret(secret) {}
  ~CVStateText() { clear(); }
  CVStateText(const CVStateText&) = delete;
  CVStateText& operator=(const CVStateText&) = delete;

  bool isSet() const { return m_set; }
  // Null when missing.
  const char* c_str() const { return m_set ? m_text.c_str() : nullptr; }
  const std::string& str() const { return m_text; }
  // Takes the text (the argument is left empty; a secret argument is not
  // copied on the way).
  void set(std::string&& text);
  void clear();

 private:
  bool m_secret;
  bool m_set = false;
  std::string m_text;
};

struct GeoRasterRef {
  int64_t rasterId = 0;
  std::string rasterDataTable;
};

struct BrowseState {
  std::vector<GeoRasterRef> selection;  // the objects picked, in list order
  bool askPassword = false;  // "Prompt for password before opening images" was checked
  bool writeAux = false;     // "Write (overwrite) Aux file" was checked
  CVStateText database;
  CVStateText user;
  CVStateText password{true};

  uint32_t selectionCount() const { return (uint32_t)selection.size(); }
  void wipePassword() { password.clear(); }
};

// The record of the process.
BrowseState& browseState();

}  // namespace Corvane
