/*
 * Reads and writes GML properties by local name. Reading by GMLObject goes through findProperty,
 * where the namespace fallback and the logging live, so both getters treat a missing property
 * alike; writing converts the UTF-8 text to wide text first.
 */
#include "jpeg2000/xml/CVGMLNodeUtils.h"

#include <string>

#include "foundation/support/CVLogger.h"
#include "foundation/xml/CVXMLPlatform.h"
#include "platform/gmlkit/GMLNames.h"

namespace Corvane {

using namespace gmlkit;

void setPropertyText(GMLProperty& property, const char* utf8) { property.setText(xmlWideString(utf8)); }

// The localName description becomes the qualified name gml:description; the prefix needs a
// declaration, as declareGMLJP2Namespaces makes.
GMLProperty addTextProperty(GMLObject& object, const XMLCh* localName, const char* utf8) {
  std::u16string q = u"gml:";
  q += localName;
  return object.addTextProperty(GML_NAMESPACE, q.c_str(), xmlWideString(utf8).c_str());
}

GMLProperty findProperty(const GMLObject& node, const XMLCh* localName, CVIOLogWriterInf* logWriter) {
  GMLProperty p = node.property(GML_NAMESPACE, localName);
  if (!p && node) {
    const XMLCh* own = node.namespaceURI();
    // A node without a namespace reports null, which becomes the empty namespace for the second
    // lookup.
    p = node.property(own ? own : u"", localName);
  }
  if (!p) CVLogger(logWriter).error("missing or malformed property %s", toUtf8(localName).c_str());
  return p;
}

GMLObject getPropertyObject(const GMLObject& node, const XMLCh* localName, CVIOLogWriterInf* logWriter) {
  GMLProperty p = findProperty(node, localName, logWriter);
  return p ? p.firstValue() : GMLObject();
}

const XMLCh* getPropertyText(const GMLObject& node, const XMLCh* localName, CVIOLogWriterInf* logWriter) {
  GMLProperty p = findProperty(node, localName, logWriter);
  if (!p) return nullptr;
  if (p.isLiteral()) return p.literal();
  return p.firstValue().text();
}

GMLObject getValueByName(const GMLProperty& property, const XMLCh* localName) {
  return property.value(nullptr, localName);
}

void declareGMLJP2Namespaces(GMLObject& object) {
  object.declareNamespace(u"gml", GML_NAMESPACE);
  object.declareNamespace(u"xsi", XSI_NAMESPACE);
  object.declareNamespace(u"xlink", XLINK_NAMESPACE);
  // xsi:schemaLocation holds pairs of namespace and schema location separated by white space; this
  // builds one such pair.
  std::u16string location = GML_NAMESPACE;
  location += u' ';
  location += GMLJP2_PROFILE_SCHEMA;
  object.setAttributeNS(XSI_NAMESPACE, u"xsi:schemaLocation", location.c_str());
}

}  // namespace Corvane
