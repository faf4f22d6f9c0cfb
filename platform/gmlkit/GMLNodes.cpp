/*
 * Reads and edits elements of a Xerces DOM tree through handles that hold nothing but an element
 * pointer. Readers step over text and comments with firstElementChild and nextElement and compare
 * names with nameMatches. Writers run their DOM calls inside guarded, so that failures come out as
 * GMLException. New elements are made by create in the document of the element they go under, and
 * existing ones pass through adopt, which copies those of other documents. Lists are first joined
 * into one text and then written like any text property.
 */
#include "platform/gmlkit/GMLNodes.h"

#include <cstdlib>
#include <memory>

#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/dom/DOMText.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/XMLString.hpp>

#include "foundation/io/CVFilePath.h"
#include "foundation/support/CVNumberText.h"
#include "platform/gmlkit/GMLException.h"
#include "platform/gmlkit/GMLNames.h"

namespace Corvane {
namespace gmlkit {

using namespace xercesc;

namespace {

const XMLCh kEmpty[] = u"";
const XMLCh kDimension[] = u"dimension";

// Null and the empty string count as equal, so a missing namespace matches "".
bool sameText(const XMLCh* a, const XMLCh* b) { return XMLString::equals(a ? a : kEmpty, b ? b : kEmpty); }

// Turns the XML library's failures into the layer's exception.
template <class Fn>
auto guarded(Fn fn) -> decltype(fn()) {
  // Passes fn's result through and translates just these two exception types; anything else fn
  // throws goes on unchanged.
  try {
    return fn();
  } catch (const DOMException& e) {
    throw GMLException("DOM error: " + toUtf8(e.getMessage()));
  } catch (const OutOfMemoryException&) {
    throw GMLException("out of memory in the XML library");
  }
}

// n itself is examined first, so a loop has to pass the sibling after its last hit; passing the
// hit again would never advance.
DOMElement* nextElement(DOMNode* n) {
  for (; n; n = n->getNextSibling())
    if (n->getNodeType() == DOMNode::ELEMENT_NODE) return static_cast<DOMElement*>(n);
  return nullptr;
}

DOMElement* firstElementChild(const DOMElement* e) { return e ? nextElement(e->getFirstChild()) : nullptr; }

bool nameMatches(const DOMElement* e, const XMLCh* ns, const XMLCh* localName) {
  const XMLCh* local = e->getLocalName();
  if (local == nullptr) local = e->getTagName();  // made without namespace support
  if (!sameText(local, localName)) return false;
  // A null ns is a wildcard, while "" asks for an element without a namespace.
  return ns == nullptr || sameText(e->getNamespaceURI(), ns);
}

std::u16string joined(const std::vector<std::string>& parts) {
  std::string all;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) all += ' ';
    all += parts[i];
  }
  return toWide(all.c_str());
}

}  // namespace

std::string toUtf8(const XMLCh* text) {
  if (text == nullptr) return std::string();
  // The converter's block is released with std::free; a null result becomes an empty string.
  std::unique_ptr<char, void (*)(void*)> s(utf16ToUtf8(text), std::free);
  return s ? std::string(s.get()) : std::string();
}

std::u16string toWide(const char* text) {
  if (text == nullptr) return std::u16string();
  std::unique_ptr<char16_t, void (*)(void*)> s(utf8ToUtf16(text), std::free);
  return s ? std::u16string(s.get()) : std::u16string();
}

const XMLCh* GMLNode::localName() const {
  if (!m_element) return nullptr;
  const XMLCh* local = m_element->getLocalName();
  return local ? local : m_element->getTagName();
}

const XMLCh* GMLNode::namespaceURI() const { return m_element ? m_element->getNamespaceURI() : nullptr; }

bool GMLNode::hasName(const XMLCh* ns, const XMLCh* localName) const {
  return m_element && nameMatches(m_element, ns, localName);
}

const XMLCh* GMLNode::text() const {
  if (!m_element) return nullptr;
  const XMLCh* t = guarded([&] { return m_element->getTextContent(); });
  return t ? t : kEmpty;
}

void GMLNode::setText(const XMLCh* text) {
  if (!m_element) return;
  guarded([&] {
    m_element->setTextContent(text ? text : kEmpty);
    return 0;
  });
}

const XMLCh* GMLNode::attribute(const XMLCh* localName) const {
  if (!m_element) return nullptr;
  const DOMNamedNodeMap* attrs = m_element->getAttributes();
  const XMLCh* qualified = nullptr;
  // The scan goes on after a qualified match, because an unqualified attribute further on takes
  // precedence. With gml:id="a" and id="b", looking for id gives b in either order; with gml:id
  // alone it gives a. Among several qualified ones the first in the map counts.
  for (XMLSize_t i = 0; attrs && i < attrs->getLength(); ++i) {
    const DOMAttr* a = static_cast<const DOMAttr*>(attrs->item(i));
    const XMLCh* ns = a->getNamespaceURI();
    if (sameText(ns, XMLNS_NAMESPACE)) continue;  // namespace declarations are no attributes
    const XMLCh* local = a->getLocalName() ? a->getLocalName() : a->getName();
    if (!sameText(local, localName)) continue;
    if (ns == nullptr || *ns == 0) return a->getValue();  // an unqualified one wins
    if (!qualified) qualified = a->getValue();
  }
  return qualified;
}

const XMLCh* GMLNode::attributeNS(const XMLCh* ns, const XMLCh* localName) const {
  if (!m_element) return nullptr;
  // Going through the attribute node keeps an absent attribute (null) apart from an empty one
  // ("").
  const DOMAttr* a = m_element->getAttributeNodeNS(ns, localName);
  return a ? a->getValue() : nullptr;
}

void GMLNode::setAttribute(const XMLCh* name, const XMLCh* value) {
  if (!m_element) return;
  guarded([&] {
    // The attribute gets no namespace, so the DOM refuses a prefixed name and the caller sees a
    // GMLException.
    m_element->setAttributeNS(nullptr, name, value ? value : kEmpty);
    return 0;
  });
}

void GMLNode::setAttributeNS(const XMLCh* ns, const XMLCh* qualifiedName, const XMLCh* value) {
  if (!m_element) return;
  guarded([&] {
    m_element->setAttributeNS(ns, qualifiedName, value ? value : kEmpty);
    return 0;
  });
}

bool GMLNode::removeAttribute(const XMLCh* name) {
  if (!m_element || !m_element->getAttributeNode(name)) return false;
  guarded([&] {
    m_element->removeAttribute(name);
    return 0;
  });
  return true;
}

bool GMLNode::removeAttributeNS(const XMLCh* ns, const XMLCh* localName) {
  if (!m_element || !m_element->getAttributeNodeNS(ns, localName)) return false;
  guarded([&] {
    m_element->removeAttributeNS(ns, localName);
    return 0;
  });
  return true;
}

void GMLNode::declareNamespace(const XMLCh* prefix, const XMLCh* uri) {
  if (!m_element) return;
  std::u16string name = u"xmlns:";
  name += prefix ? prefix : kEmpty;
  setAttributeNS(XMLNS_NAMESPACE, name.c_str(), uri);
}

std::vector<GMLNode> GMLNode::childElements() const {
  std::vector<GMLNode> out;
  for (DOMElement* e = firstElementChild(m_element); e; e = nextElement(e->getNextSibling()))
    out.push_back(GMLNode(e));
  return out;
}

GMLNode GMLNode::firstChildElement(const XMLCh* ns, const XMLCh* localName) const {
  for (DOMElement* e = firstElementChild(m_element); e; e = nextElement(e->getNextSibling()))
    if (nameMatches(e, ns, localName)) return GMLNode(e);
  return GMLNode();
}

bool GMLNode::hasChildElements() const { return firstElementChild(m_element) != nullptr; }

GMLNode GMLNode::parent() const {
  if (!m_element) return GMLNode();
  DOMNode* p = m_element->getParentNode();
  // The root's parent is the document node, which is no element, so the root answers a null
  // handle.
  return p && p->getNodeType() == DOMNode::ELEMENT_NODE ? GMLNode(static_cast<DOMElement*>(p)) : GMLNode();
}

// The element is not yet in the tree, but belongs to the same document as this one and can be
// appended without an import. A null handle throws here, unlike in the readers.
DOMElement* GMLNode::create(const XMLCh* ns, const XMLCh* qualifiedName) const {
  if (!m_element) throw GMLException("no element to create a node beside");
  return guarded([&] { return m_element->getOwnerDocument()->createElementNS(ns, qualifiedName); });
}

// An element of the same document comes back as it is, still in its old place until the caller
// appends it. One of another document is imported as a deep copy, so the caller's handle goes on
// naming the original and later changes through it do not reach the copy.
DOMElement* GMLNode::adopt(DOMElement* element) const {
  if (!m_element || !element) throw GMLException("no element to add");
  DOMDocument* own = m_element->getOwnerDocument();
  if (element->getOwnerDocument() == own) return element;
  return guarded([&] { return static_cast<DOMElement*>(own->importNode(element, true)); });
}

std::vector<GMLProperty> GMLObject::properties() const {
  std::vector<GMLProperty> out;
  for (DOMElement* e = firstElementChild(m_element); e; e = nextElement(e->getNextSibling()))
    out.push_back(GMLProperty(e));
  return out;
}

std::vector<GMLProperty> GMLObject::properties(const XMLCh* ns, const XMLCh* localName) const {
  std::vector<GMLProperty> out;
  for (DOMElement* e = firstElementChild(m_element); e; e = nextElement(e->getNextSibling()))
    if (nameMatches(e, ns, localName)) out.push_back(GMLProperty(e));
  return out;
}

GMLProperty GMLObject::property(const XMLCh* ns, const XMLCh* localName) const {
  return GMLProperty(firstChildElement(ns, localName));
}

GMLProperty GMLObject::addProperty(const XMLCh* ns, const XMLCh* qualifiedName) {
  // create throws on a null handle, so m_element needs no test below.
  DOMElement* e = create(ns, qualifiedName);
  guarded([&] { return m_element->appendChild(e); });
  return GMLProperty(e);
}

GMLProperty GMLObject::addTextProperty(const XMLCh* ns, const XMLCh* qualifiedName, const XMLCh* text) {
  GMLProperty p = addProperty(ns, qualifiedName);
  p.setText(text);
  return p;
}

GMLProperty GMLObject::addObjectProperty(const XMLCh* ns, const XMLCh* qualifiedName, const GMLObject& value) {
  GMLProperty p = addProperty(ns, qualifiedName);
  p.setValue(value);
  return p;
}

// Values are joined by single blanks: 3 and 4 give "3 4". An empty list still adds a property,
// with empty text.
GMLProperty GMLObject::addIntegerList(const XMLCh* ns, const XMLCh* qualifiedName,
                                      const std::vector<int64_t>& values) {
  std::vector<std::string> parts;
  for (int64_t v : values) parts.push_back(formatInteger(v));
  return addTextProperty(ns, qualifiedName, joined(parts).c_str());
}

GMLProperty GMLObject::addNumberList(const XMLCh* ns, const XMLCh* qualifiedName, const std::vector<double>& values,
                                     int decimals) {
  std::vector<std::string> parts;
  for (double v : values) parts.push_back(decimals < 0 ? formatShortest(v) : formatFixed(v, decimals));
  return addTextProperty(ns, qualifiedName, joined(parts).c_str());
}

GMLProperty GMLObject::addTextList(const XMLCh* ns, const XMLCh* qualifiedName,
                                   const std::vector<std::u16string>& values) {
  std::u16string all;
  for (size_t i = 0; i < values.size(); ++i) {
    // Items are joined as they are, so one containing a blank reads back as two.
    if (i) all += u' ';
    all += values[i];
  }
  return addTextProperty(ns, qualifiedName, all.c_str());
}

const XMLCh* GMLObject::gmlId() const { return attributeNS(GML_NAMESPACE, u"id"); }

// Writes the prefix gml whatever prefix the document uses; gmlId looks the attribute up by
// namespace, so the prefix does not matter to it.
void GMLObject::setGmlId(const XMLCh* id) { setAttributeNS(GML_NAMESPACE, u"gml:id", id); }

void GMLObject::setDimension(int dimension) {
  setAttribute(kDimension, toWide(formatInteger(dimension).c_str()).c_str());
}

std::vector<GMLObject> GMLProperty::values() const {
  std::vector<GMLObject> out;
  for (DOMElement* e = firstElementChild(m_element); e; e = nextElement(e->getNextSibling()))
    out.push_back(GMLObject(e));
  return out;
}

GMLObject GMLProperty::firstValue() const { return GMLObject(firstElementChild(m_element)); }

GMLObject GMLProperty::value(const XMLCh* ns, const XMLCh* localName) const {
  return GMLObject(firstChildElement(ns, localName));
}

// A null handle is no literal, while an element without any content is one, with "" as its text.
bool GMLProperty::isLiteral() const { return m_element && !hasChildElements(); }

const XMLCh* GMLProperty::literal() const { return isLiteral() ? text() : nullptr; }

void GMLProperty::setValue(const GMLObject& value) {
  if (!m_element) return;
  // A null value throws here, before the old content is touched.
  DOMElement* v = adopt(value.element());
  guarded([&] {
    // Clears from the front up to v, then from the back down to v, because v may already be a
    // child and releasing it would destroy the value. With children a, v, b the first loop drops
    // a, the second b, and v stays. If v is not a child, the first loop empties the element and
    // the second finds nothing.
    while (DOMNode* c = m_element->getFirstChild()) {
      if (c == v) break;
      m_element->removeChild(c)->release();
    }
    while (DOMNode* c = m_element->getLastChild()) {
      if (c == v) break;
      m_element->removeChild(c)->release();
    }
    if (v->getParentNode() != m_element) m_element->appendChild(v);
    return 0;
  });
}

void GMLProperty::addValue(const GMLObject& value) {
  if (!m_element) return;
  DOMElement* v = adopt(value.element());
  // Appending moves a value of the same document out of its old place; one already under this
  // property goes to the end.
  guarded([&] { return m_element->appendChild(v); });
}

}  // namespace gmlkit
}  // namespace Corvane
