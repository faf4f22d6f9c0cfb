/*
 * Reads GML feature collections and rectified grid coverages through typed handles, and builds the
 * same kinds of elements for writing. The accessors store nothing of their own: they look a
 * property up in the GML namespace when called and wrap what they find, so a chain of calls passes
 * a null object along when a link is missing. On the writing side, gmlElement creates each new
 * element and the factory then adds the attributes or text it was given.
 */
#include "platform/gmlkit/GMLCoverage.h"

#include "foundation/support/CVNumberText.h"
#include "platform/gmlkit/GMLNames.h"

namespace Corvane {
namespace gmlkit {

namespace {

const XMLCh* propertyText(const GMLObject& object, const XMLCh* localName) {
  GMLProperty p = object.property(GML_NAMESPACE, localName);
  return p ? p.text() : nullptr;
}

// With a valueName, the value of that element name is picked. A null valueName takes the first
// value, whatever its type.
GMLObject propertyValue(const GMLObject& object, const XMLCh* localName, const XMLCh* valueName) {
  GMLProperty p = object.property(GML_NAMESPACE, localName);
  if (!p) return GMLObject();
  return valueName ? p.value(GML_NAMESPACE, valueName) : p.firstValue();
}

// The list is read whole or not at all: "10 20" gives {10, 20}, while "10 x" gives false and
// leaves values empty, even though 10 had already been stored. Null, empty and blank text also
// give false.
bool integerList(const XMLCh* text, std::vector<int64_t>& values) {
  values.clear();
  if (text == nullptr) return false;
  const std::string all = toUtf8(text);
  size_t at = 0;
  while (at < all.size()) {
    while (at < all.size() && (all[at] == ' ' || all[at] == '\t' || all[at] == '\n' || all[at] == '\r')) ++at;
    // Blanks after the last number end the loop here. Otherwise an empty token would go to the
    // parser.
    if (at == all.size()) break;
    size_t end = at;
    while (end < all.size() && !(all[end] == ' ' || all[end] == '\t' || all[end] == '\n' || all[end] == '\r'))
      ++end;
    int64_t v;
    if (!parseWholeInteger(all.substr(at, end - at).c_str(), v)) {
      values.clear();
      return false;
    }
    values.push_back(v);
    at = end;
  }
  return !values.empty();
}

// Both property forms are flattened into one list in the order of the properties, so callers can't
// tell which form held a feature.
std::vector<GMLObject> members(const GMLObject& collection) {
  std::vector<GMLObject> out;
  for (const GMLProperty& p : collection.properties()) {
    if (p.hasName(GML_NAMESPACE, u"featureMember") || p.hasName(GML_NAMESPACE, u"featureMembers"))
      for (const GMLObject& v : p.values()) out.push_back(v);
  }
  return out;
}

GMLObject gmlElement(GMLDocument& document, const XMLCh* localName) {
  std::u16string q = u"gml:";
  q += localName;
  return document.createObject(GML_NAMESPACE, q.c_str());
}

}  // namespace

// Each pass replaces the current objects with their members. With level 2, a collection of two
// members that hold three and one features goes from 1 object to 2, then to 4. Objects without
// members drop out on the next pass.
std::vector<GMLObject> GMLFeatureCollection::childFeatures(int level) const {
  std::vector<GMLObject> current{*this};
  for (int l = 0; l < level; ++l) {
    std::vector<GMLObject> next;
    for (const GMLObject& c : current)
      for (const GMLObject& m : members(c)) next.push_back(m);
    current.swap(next);
  }
  // With a level below 1 the loop never ran and current still holds the collection itself, which
  // is not its own child.
  if (level < 1) current.clear();
  return current;
}

const XMLCh* GMLPoint::srsName() const { return attributeNS(nullptr, u"srsName"); }
const XMLCh* GMLPoint::pos() const { return propertyText(*this, u"pos"); }
const XMLCh* GMLPoint::coordinates() const { return propertyText(*this, u"coordinates"); }

const XMLCh* GMLGridEnvelope::lowText() const { return propertyText(*this, u"low"); }
const XMLCh* GMLGridEnvelope::highText() const { return propertyText(*this, u"high"); }
bool GMLGridEnvelope::low(std::vector<int64_t>& values) const { return integerList(lowText(), values); }
bool GMLGridEnvelope::high(std::vector<int64_t>& values) const { return integerList(highText(), values); }

GMLGridEnvelope GMLRectifiedGrid::limits() const {
  return GMLGridEnvelope(propertyValue(*this, u"limits", u"GridEnvelope"));
}

std::vector<const XMLCh*> GMLRectifiedGrid::axisNames() const {
  std::vector<const XMLCh*> out;
  for (const GMLProperty& p : properties(GML_NAMESPACE, u"axisName")) out.push_back(p.text());
  return out;
}

GMLPoint GMLRectifiedGrid::origin() const { return GMLPoint(propertyValue(*this, u"origin", u"Point")); }

std::vector<const XMLCh*> GMLRectifiedGrid::offsetVectors() const {
  std::vector<const XMLCh*> out;
  for (const GMLProperty& p : properties(GML_NAMESPACE, u"offsetVector")) out.push_back(p.text());
  return out;
}

const XMLCh* GMLFile::fileName() const { return propertyText(*this, u"fileName"); }
const XMLCh* GMLFile::fileStructure() const { return propertyText(*this, u"fileStructure"); }
GMLObject GMLFile::rangeParameters() const { return propertyValue(*this, u"rangeParameters", nullptr); }

GMLRectifiedGrid GMLRectifiedGridCoverage::rectifiedGridDomain() const {
  return GMLRectifiedGrid(propertyValue(*this, u"rectifiedGridDomain", u"RectifiedGrid"));
}

GMLObject GMLRectifiedGridCoverage::rangeSet() const { return propertyValue(*this, u"rangeSet", nullptr); }

// This looks for a File by name, so it can differ from rangeSet() when another value comes first.
GMLFile GMLRectifiedGridCoverage::file() const { return GMLFile(propertyValue(*this, u"rangeSet", u"File")); }

const XMLCh* GMLRectifiedGridCoverage::fileName() const { return file().fileName(); }

// typeName is given without a prefix, since gmlElement puts "gml:" in front.
GMLObject createFeature(GMLDocument& document, const XMLCh* typeName) { return gmlElement(document, typeName); }

GMLFeatureCollection createFeatureCollection(GMLDocument& document) {
  return GMLFeatureCollection(gmlElement(document, u"FeatureCollection"));
}

GMLRectifiedGridCoverage createRectifiedGridCoverage(GMLDocument& document, int dimension) {
  GMLRectifiedGridCoverage c(gmlElement(document, u"RectifiedGridCoverage"));
  c.setDimension(dimension);
  return c;
}

GMLRectifiedGrid createRectifiedGrid(GMLDocument& document, int dimension) {
  GMLRectifiedGrid g(gmlElement(document, u"RectifiedGrid"));
  g.setDimension(dimension);
  return g;
}

// The GML schema wants low before high. Both corners are inclusive, so a grid of 100 by 50 points
// starting at 0 has low {0, 0} and high {99, 49}. The lengths of the two lists are not compared.
GMLGridEnvelope createGridEnvelope(GMLDocument& document, const std::vector<int64_t>& low,
                                   const std::vector<int64_t>& high) {
  GMLGridEnvelope e(gmlElement(document, u"GridEnvelope"));
  e.addIntegerList(GML_NAMESPACE, u"gml:low", low);
  e.addIntegerList(GML_NAMESPACE, u"gml:high", high);
  return e;
}

GMLPoint createPoint(GMLDocument& document, const XMLCh* srsName, const XMLCh* pos) {
  GMLPoint p(gmlElement(document, u"Point"));
  if (srsName) p.setAttribute(u"srsName", srsName);
  p.addTextProperty(GML_NAMESPACE, u"gml:pos", pos);
  return p;
}

GMLFile createFile(GMLDocument& document) { return GMLFile(gmlElement(document, u"File")); }

// Only the unit is set here. The quantities are left for the caller to add.
GMLObject createQuantityList(GMLDocument& document, const XMLCh* uom) {
  GMLObject q = gmlElement(document, u"QuantityList");
  q.setAttribute(u"uom", uom);
  return q;
}

}  // namespace gmlkit
}  // namespace Corvane
