// The GML object model: thin handles over the elements of a Xerces DOM
// document, read and written the way GML is built, alternating objects and
// properties.
//
// - An object (GMLObject) is an element such as gml:Point or
//   gml:ProjectedCRS; its properties are its child elements.
// - A property (GMLProperty) is an element such as gml:pos or gml:baseCRS;
//   its values are its child elements (objects), and a property without
//   child elements is a literal: its text is its value.
//
// Handles are small values that do not own anything: the element belongs to
// its document (GMLDocument), and a handle is valid while that document
// lives. A null handle (operator bool false) stands for "none"; every
// accessor of a null handle answers null, empty or false.
//
// Names: lookups take a namespace URI and a local name; a null namespace
// matches any namespace. Attributes are found by local name in any
// namespace (attribute) or by exact namespace (attributeNS, where a null
// namespace means an unqualified attribute). Writers take the qualified
// name as it is to appear ("gml:pos") and its namespace. Texts are the XML
// library's UTF-16 (XMLCh); pointers returned into the document stay valid
// while it lives. DOM failures throw GMLException.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>

namespace Corvane {
namespace gmlkit {

class GMLNode {
 public:
  GMLNode() {}
  explicit GMLNode(xercesc::DOMElement* element) : m_element(element) {}

  explicit operator bool() const { return m_element != nullptr; }
  bool operator==(const GMLNode& other) const { return m_element == other.m_element; }
  bool operator!=(const GMLNode& other) const { return m_element != other.m_element; }
  xercesc::DOMElement* element() const { return m_element; }

  // Null for a null node.
  const XMLCh* localName() const;
  // Null when the element is in no namespace.
  const XMLCh* namespaceURI() const;
  // True when the local name matches and the namespace does (any namespace
  // when ns is null).
  bool hasName(const XMLCh* ns, const XMLCh* localName) const;

  // All text below the element, in document order ("" when it has none);
  // null only for a null node.
  const XMLCh* text() const;
  // Replaces the element's content by one text node.
  void setText(const XMLCh* text);
  void setText(const std::u16string& text) { setText(text.c_str()); }

  const XMLCh* attribute(const XMLCh* localName) const;
  const XMLCh* attributeNS(const XMLCh* ns, const XMLCh* localName) const;
  void setAttribute(const XMLCh* name, const XMLCh* value);
  void setAttributeNS(const XMLCh* ns, const XMLCh* qualifiedName, const XMLCh* value);
  // True when an attribute was removed. removeAttribute takes the name as
  // written (a qualified name included).
  bool removeAttribute(const XMLCh* name);
  bool removeAttributeNS(const XMLCh* ns, const XMLCh* localName);
  // Declares prefix for uri on this element (an xmlns:prefix attribute).
  void declareNamespace(const XMLCh* prefix, const XMLCh* uri);

  std::vector<GMLNode> childElements() const;
  GMLNode firstChildElement(const XMLCh* ns, const XMLCh* localName) const;
  bool hasChildElements() const;
  GMLNode parent() const;

 protected:
  xercesc::DOMElement* create(const XMLCh* ns, const XMLCh* qualifiedName) const;
  xercesc::DOMElement* adopt(xercesc::DOMElement* element) const;

  xercesc::DOMElement* m_element = nullptr;
};

class GMLProperty;

class GMLObject : public GMLNode {
 public:
  GMLObject() {}
  explicit GMLObject(xercesc::DOMElement* element) : GMLNode(element) {}
  explicit GMLObject(const GMLNode& node) : GMLNode(node.element()) {}

  // Every property, in document order.
  std::vector<GMLProperty> properties() const;
  std::vector<GMLProperty> properties(const XMLCh* ns, const XMLCh* localName) const;
  // The first property of that name, or none.
  GMLProperty property(const XMLCh* ns, const XMLCh* localName) const;

  // New properties, appended after the existing ones.
  GMLProperty addProperty(const XMLCh* ns, const XMLCh* qualifiedName);
  GMLProperty addTextProperty(const XMLCh* ns, const XMLCh* qualifiedName, const XMLCh* text);
  // value moves here (or is copied in when it belongs to another document).
  GMLProperty addObjectProperty(const XMLCh* ns, const XMLCh* qualifiedName, const GMLObject& value);
  // Lists of values as GML writes them: blank-separated in one text.
  GMLProperty addIntegerList(const XMLCh* ns, const XMLCh* qualifiedName, const std::vector<int64_t>& values);
  // decimals < 0 writes the shortest text that reads back exactly.
  GMLProperty addNumberList(const XMLCh* ns, const XMLCh* qualifiedName, const std::vector<double>& values,
                            int decimals);
  GMLProperty addTextList(const XMLCh* ns, const XMLCh* qualifiedName, const std::vector<std::u16string>& values);

  // The gml:id attribute.
  const XMLCh* gmlId() const;
  void setGmlId(const XMLCh* id);
  // The unqualified dimension attribute of grids and coverages.
  void setDimension(int dimension);
};

class GMLProperty : public GMLNode {
 public:
  GMLProperty() {}
  explicit GMLProperty(xercesc::DOMElement* element) : GMLNode(element) {}
  explicit GMLProperty(const GMLNode& node) : GMLNode(node.element()) {}

  std::vector<GMLObject> values() const;
  GMLObject firstValue() const;
  // The first value with that name (any namespace when ns is null).
  GMLObject value(const XMLCh* ns, const XMLCh* localName) const;
  // No child elements: the text is the value.
  bool isLiteral() const;
  // The text of a literal; null when the property holds objects.
  const XMLCh* literal() const;
  // Replaces the content by value (moved here, or copied in when it
  // belongs to another document).
  void setValue(const GMLObject& value);
  void addValue(const GMLObject& value);
};

// UTF-8 of a wide text ("" for null); for messages and tests.
std::string toUtf8(const XMLCh* text);
// Wide text of UTF-8 (invalid sequences end it).
std::u16string toWide(const char* text);

}  // namespace gmlkit
}  // namespace Corvane
