// The last step of a click: every reference-list file written becomes a
// raster layer of the host (its own raster-layer class, made in-process
// through COM) and is added to the document's focus map, in the order of
// the list.
//
// An entry without a path (its file could not be written) is passed over,
// and the later layers are still added; the answer then says that a layer
// could not be created. Any other failure ends the loop: the layers added
// before it stay in the map, the rest are not tried. Every way out releases
// the objects obtained.
#pragma once

#include <cstddef>
#include <vector>

#include "foundation/support/CVStatus.h"
#include "platform/arcobjects/ArcObjects.h"

namespace Corvane {

// The paths of a click's reference-list files: one entry per object picked,
// a null entry where the file was not written. Owns its strings.
class CVLayerPathList {
 public:
  CVLayerPathList() {}
  ~CVLayerPathList();
  CVLayerPathList(const CVLayerPathList&) = delete;
  CVLayerPathList& operator=(const CVLayerPathList&) = delete;

  // Room for count entries; false when it cannot be allocated.
  bool reserve(size_t count);
  // Appends the path (null: an entry without a path); false when the entry
  // cannot be allocated (nothing is appended then).
  bool add(const char* path);
  size_t size() const { return m_entries.size(); }
  BSTR at(size_t i) const { return m_entries[i]; }

 private:
  std::vector<BSTR> m_entries;
};

// 0 when every layer was added; 3 without a list or a map; 55002 when the
// raster-layer class or a layer object cannot be made; 55003 when a layer
// cannot be made from its file or is not valid, and when an entry had no
// path (after the others were added); 55004 when the map refuses a layer.
CV_STATUS addLayersToMap(const CVLayerPathList* paths, IMap* map);

}  // namespace Corvane
