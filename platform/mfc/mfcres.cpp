/*
 * Finds dialog templates, icons and strings by id in the tables that programs register. The find
 * functions each pass a small search of one table to findIn, which applies it to the registered
 * tables under a lock. Only pointers to the tables are kept, and the results point into the tables
 * themselves, so a table must stay alive as long as its resources are in use.
 */
#include "platform/mfc/mfcres.h"

#include <cstdio>
#include <mutex>
#include <vector>

namespace cvmfc {

namespace {

struct Tables {
  std::mutex lock;
  std::vector<const ResourceTable*> tables;  // the last added first
};

Tables& tables() {
  // Made on first use, so a global object may register its resources before main, whatever the
  // order of initialization.
  static Tables t;
  return t;
}

template <typename T, typename F>
const T* findIn(F pick) {
  Tables& t = tables();
  std::lock_guard<std::mutex> g(t.lock);
  // addResources appends, so walking backwards lets the table added last hide the same id in
  // earlier ones. Once it is removed, the earlier resource is found again.
  for (auto it = t.tables.rbegin(); it != t.tables.rend(); ++it)
    if (const T* found = pick(**it)) return found;
  return nullptr;
}

}  // namespace

void addResources(const ResourceTable& table) {
  Tables& t = tables();
  std::lock_guard<std::mutex> g(t.lock);
  // Tables are told apart by address; adding one again does nothing and does not move it to the
  // front of the search.
  for (const ResourceTable* known : t.tables)
    if (known == &table) return;
  t.tables.push_back(&table);
}

void removeResources(const ResourceTable& table) {
  Tables& t = tables();
  std::lock_guard<std::mutex> g(t.lock);
  for (auto it = t.tables.begin(); it != t.tables.end(); ++it)
    if (*it == &table) {
      t.tables.erase(it);
      return;
    }
}

const DialogTemplate* findDialogTemplate(UINT id) {
  return findIn<DialogTemplate>([id](const ResourceTable& t) -> const DialogTemplate* {
    for (int i = 0; i < t.dialogCount; ++i)
      if (t.dialogs[i].id == id) return &t.dialogs[i];
    return nullptr;
  });
}

const IconResource* findIcon(UINT id) {
  return findIn<IconResource>([id](const ResourceTable& t) -> const IconResource* {
    for (int i = 0; i < t.iconCount; ++i)
      if (t.icons[i].id == id) return &t.icons[i];
    return nullptr;
  });
}

const char* findString(UINT id) {
  const StringResource* s = findIn<StringResource>([id](const ResourceTable& t) -> const StringResource* {
    for (int i = 0; i < t.stringCount; ++i)
      if (t.strings[i].id == id) return &t.strings[i];
    return nullptr;
  });
  return s != nullptr ? s->text : nullptr;
}

bool xpmSize(const char* const* xpm, int& width, int& height) {
  int colours = 0, chars = 0;
  // The header must start with four numbers: "32 32 4 1" gives 32 by 32. On failure width and
  // height may already have been written, so callers must go by the result.
  return xpm != nullptr && xpm[0] != nullptr &&
         std::sscanf(xpm[0], "%d %d %d %d", &width, &height, &colours, &chars) == 4 && width > 0 && height > 0;
}

const char* kindName(ControlKind kind) {
  switch (kind) {
    case ControlKind::Static: return "static";
    case ControlKind::Edit: return "edit";
    case ControlKind::Button: return "button";
    case ControlKind::DefButton: return "defbutton";
    case ControlKind::CheckBox: return "check";
    case ControlKind::GroupBox: return "group";
    case ControlKind::Icon: return "icon";
  }
  return "control";
}

}  // namespace cvmfc

BOOL AfxLoadString(UINT id, std::string& text) {
  const char* s = cvmfc::findString(id);
  text = s != nullptr ? s : "";
  // The result tells a missing string from one that exists but is empty, since text is empty in
  // both cases.
  return s != nullptr ? TRUE : FALSE;
}
