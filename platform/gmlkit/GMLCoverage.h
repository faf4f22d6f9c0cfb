// Features and coverages of the GMLJP2 root instance: typed views over GML
// objects for reading (feature collections, rectified grid coverages, their
// grids, envelopes, points and files) and factories for writing them.
//
// Views are GMLObject handles whose accessors follow the GML 3.1.1 shape
// (properties and objects in the GML namespace); a missing part gives a
// null view or null text, never an exception. Factories make unattached
// elements of a document, to be placed with addObjectProperty or setValue.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gmlkit/GMLDocument.h"
#include "platform/gmlkit/GMLNodes.h"

namespace Corvane {
namespace gmlkit {

class GMLFeatureCollection : public GMLObject {
 public:
  GMLFeatureCollection() {}
  explicit GMLFeatureCollection(const GMLObject& object) : GMLObject(object) {}
  // The member features: level 1 are the values of this collection's
  // featureMember and featureMembers properties, level 2 the level-1
  // members of those members, and so on.
  std::vector<GMLObject> childFeatures(int level = 1) const;
};

class GMLPoint : public GMLObject {
 public:
  GMLPoint() {}
  explicit GMLPoint(const GMLObject& object) : GMLObject(object) {}
  const XMLCh* srsName() const;      // the unqualified srsName attribute
  const XMLCh* pos() const;          // text of gml:pos, or null
  const XMLCh* coordinates() const;  // text of gml:coordinates, or null
};

class GMLGridEnvelope : public GMLObject {
 public:
  GMLGridEnvelope() {}
  explicit GMLGridEnvelope(const GMLObject& object) : GMLObject(object) {}
  const XMLCh* lowText() const;
  const XMLCh* highText() const;
  // The blank-separated integers of low and high; false when the property
  // is missing or a value is no integer.
  bool low(std::vector<int64_t>& values) const;
  bool high(std::vector<int64_t>& values) const;
};

class GMLRectifiedGrid : public GMLObject {
 public:
  GMLRectifiedGrid() {}
  explicit GMLRectifiedGrid(const GMLObject& object) : GMLObject(object) {}
  GMLGridEnvelope limits() const;
  std::vector<const XMLCh*> axisNames() const;
  GMLPoint origin() const;
  // The texts of the offsetVector properties, in document order.
  std::vector<const XMLCh*> offsetVectors() const;
};

class GMLFile : public GMLObject {
 public:
  GMLFile() {}
  explicit GMLFile(const GMLObject& object) : GMLObject(object) {}
  const XMLCh* fileName() const;
  const XMLCh* fileStructure() const;
  GMLObject rangeParameters() const;  // the first value of gml:rangeParameters
};

class GMLRectifiedGridCoverage : public GMLObject {
 public:
  GMLRectifiedGridCoverage() {}
  explicit GMLRectifiedGridCoverage(const GMLObject& object) : GMLObject(object) {}
  GMLRectifiedGrid rectifiedGridDomain() const;
  GMLObject rangeSet() const;  // the first value of gml:rangeSet
  GMLFile file() const;        // the range set's gml:File
  const XMLCh* fileName() const;
};

// Factories. Every element is in the GML namespace with the prefix gml.
// A feature of the given type name (for example u"FeatureCollection").
GMLObject createFeature(GMLDocument& document, const XMLCh* typeName);
GMLFeatureCollection createFeatureCollection(GMLDocument& document);
// A coverage with its dimension attribute.
GMLRectifiedGridCoverage createRectifiedGridCoverage(GMLDocument& document, int dimension);
GMLRectifiedGrid createRectifiedGrid(GMLDocument& document, int dimension);
GMLGridEnvelope createGridEnvelope(GMLDocument& document, const std::vector<int64_t>& low,
                                   const std::vector<int64_t>& high);
// A point with its srsName attribute (none when null) and pos text.
GMLPoint createPoint(GMLDocument& document, const XMLCh* srsName, const XMLCh* pos);
GMLFile createFile(GMLDocument& document);
// A QuantityList with its uom attribute.
GMLObject createQuantityList(GMLDocument& document, const XMLCh* uom);

}  // namespace gmlkit
}  // namespace Corvane
