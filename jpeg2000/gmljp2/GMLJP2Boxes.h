// The GMLJP2 part of a JPEG 2000 file's box tree, for reading and writing.
//
// A file carries its GML in a top-level association box whose first box is
// the label "gml.data". Each further child of it is an association of a
// label (the document's name) and one XML box (the document); the root
// instance is labelled "gml.root-instance", a CRS dictionary for example
// "crsdictionary.gml". A document is named by "gmljp2://xml/<label>",
// optionally followed by "#" and an element identifier.
//
// GMLJP2BoxTree is a view of the top-level boxes of a reader source or of a
// box list built in memory; it owns nothing, and the boxes must outlive it
// and the documents served from them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/support/CVLogWriterInf.h"
#include "foundation/support/CVStatus.h"
#include "jpeg2000/boxes/JPXBox.h"

namespace Corvane {

class Jpeg2000ReaderSource;

// The text of a label box (up to its first NUL, as writers may end it with
// one); null for any other box and for null.
const char* boxLabel(const JPXBox* box);

class GMLJP2BoxTree {
 public:
  explicit GMLJP2BoxTree(const Jpeg2000ReaderSource* source) : m_source(source) {}
  explicit GMLJP2BoxTree(const JPXBoxList* list) : m_list(list) {}

  uint32_t getCount() const;
  const JPXBox* get(uint32_t index) const;

  // The first top-level association labelled "gml.data", or null.
  const JPXBoxAssoc* findGMLData() const;
  // 0, or 51703 when a child of any "gml.data" association is not an
  // association holding a label and exactly one further box.
  CV_STATUS checkStructure() const;
  // The XML box of the document the URI names: the label is the text
  // after "gmljp2://xml/" (the whole text without that prefix) up to a
  // "#"; the first child association of the "gml.data" association with
  // exactly that label, whose box after the label must be an XML box.
  // Null otherwise, each failure logged at level 3 (log may be null).
  const JPXBoxXML* findDocument(const char* uri, CVIOLogWriterInf* log) const;

 private:
  const Jpeg2000ReaderSource* m_source = nullptr;
  const JPXBoxList* m_list = nullptr;
};

// A new association of a label box and an XML box holding length bytes of
// text (without a terminator). Throws CVUtilException(8) when out of memory.
JPXBoxAssoc* makeLabelledXMLBox(const char* label, const char* text, size_t length);
// A new association holding only the label; children are added later.
JPXBoxAssoc* makeLabelledAssoc(const char* label);

}  // namespace Corvane
