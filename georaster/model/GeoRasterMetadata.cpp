/*
 * Translates between Xerces DOM elements and plain C++ values, in both directions. Reading starts
 * from a tag name: getSimpleElementText or findFirstElement picks the element, and the number
 * readers then parse its text with their own range checks. Writing rests on addTextElement, which
 * the integer, double and polynomial builders call once they have formatted their values. Two
 * further functions reduce a pixel to a single text value: samplesAllEqual tells whether one value
 * can stand for all bands, and sampleToString formats it. No state is kept between calls, and
 * failures come back as a status, false or null.
 */
#include "georaster/model/GeoRasterMetadata.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/dom/DOMNodeList.hpp>
#include <xercesc/dom/DOMText.hpp>

#include "foundation/support/CVNumberText.h"
#include "foundation/xml/CVXMLPlatform.h"
#include "georaster/model/GeoRasterStatus.h"

namespace Corvane {

using namespace xercesc;

const char* const kGeoRasterMetadataNamespace = "http://xmlns.oracle.com/spatial/georaster";

namespace {

// A DOM call that may throw (out of memory, a name the library refuses)
// gives null instead.
template <class F>
DOMElement* guarded(F make) {
  try {
    return make();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

bool getSimpleElementText(const char* name, const DOMElement& element, const char* typeValue, std::string& text) {
  // An empty wide name counts as a failed conversion; findFirstElement reports the same case as
  // out of memory.
  const std::u16string wideName = xmlWideString(name);
  if (wideName.empty()) return false;
  DOMNodeList* list = element.getElementsByTagName(wideName.c_str());
  if (list == nullptr) return false;
  const DOMNode* candidate = nullptr;
  if (typeValue == nullptr) {
    candidate = list->getLength() > 0 ? list->item(0) : nullptr;
  } else {
    const std::u16string wanted = xmlWideString(typeValue);
    // The loop ends at the first match because candidate is part of its condition. With
    // dimensionSize elements typed ROW, COLUMN and BAND, a search for BAND stops at the third.
    for (XMLSize_t i = 0; i < list->getLength() && candidate == nullptr; ++i) {
      const DOMNode* n = list->item(i);
      if (n->getNodeType() != DOMNode::ELEMENT_NODE) continue;
      const XMLCh* type = static_cast<const DOMElement*>(n)->getAttribute(u"type");
      // The comparison is exact and case-sensitive, so "Band" does not match "BAND".
      if (XMLString::compareString(type ? type : u"", wanted.c_str()) == 0) candidate = n;
    }
  }
  // Down to the first text: through element children first, else through
  // whatever child there is.
  for (const DOMNode* n = candidate; n != nullptr;) {
    if (n->getNodeType() == DOMNode::TEXT_NODE) {
      text = xmlUtf8String(n->getNodeValue());
      return true;
    }
    // Element children come first so that indentation is not mistaken for the value. In a
    // dimensionSize holding a line break and then <size>512</size>, the line break is a text node
    // too, but the descent goes to size and returns "512".
    const DOMNode* next = nullptr;
    for (const DOMNode* c = n->getFirstChild(); c != nullptr && next == nullptr; c = c->getNextSibling())
      if (c->getNodeType() == DOMNode::ELEMENT_NODE) next = c;
    n = next ? next : n->getFirstChild();
  }
  // Reached when nothing matched or the descent ended at a node without children, as for an empty
  // ID element. The text keeps its former content, so a caller that reuses one string must test
  // the result first.
  return false;
}

CV_STATUS findFirstElement(const char* name, const DOMElement& element, DOMElement** out) {
  const std::u16string wideName = xmlWideString(name);
  if (wideName.empty()) return CV_OUT_OF_MEMORY;
  DOMNodeList* list = element.getElementsByTagName(wideName.c_str());
  if (list == nullptr || list->getLength() == 0) return CV_GEOR_ELEMENT_MISSING;
  DOMNode* first = list->item(0);
  // On each failure *out stays as the caller set it.
  if (first->getNodeType() != DOMNode::ELEMENT_NODE) return CV_GEOR_NODE_TYPE;
  *out = static_cast<DOMElement*>(first);
  return CV_OK;
}

namespace {

// "%u" without its wrap-around: white space, an optional '+', digits, and
// nothing checked after them.
bool scanUnsigned(const std::string& text, uint64_t limit, uint64_t& value) {
  const char* p = text.c_str();
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  if (*p == '+') ++p;
  if (*p < '0' || *p > '9') return false;
  uint64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (uint64_t)(*p - '0');
    // Checking after each digit keeps v at no more than ten times the limit plus nine, far from
    // wrapping 64 bits. With the limit 65535, the text "65536" passes 6553 and is refused at the
    // last digit.
    if (v > limit) return false;
  }
  value = v;
  return true;
}

}  // namespace

CV_STATUS readUIntElement(const char* name, const DOMElement& element, const char* typeValue, uint32_t& value) {
  std::string text;
  uint64_t v = 0;
  // The value is assigned after both steps succeed, so a caller's default survives a failure;
  // loadProperties relies on this for maxLevel.
  if (!getSimpleElementText(name, element, typeValue, text) || !scanUnsigned(text, UINT32_MAX, v))
    return CV_GEOR_ELEMENT_TEXT;
  value = (uint32_t)v;
  return CV_OK;
}

CV_STATUS readUShortElement(const char* name, const DOMElement& element, uint16_t& value) {
  std::string text;
  uint64_t v = 0;
  if (!getSimpleElementText(name, element, nullptr, text) || !scanUnsigned(text, UINT16_MAX, v))
    return CV_GEOR_ELEMENT_TEXT;
  value = (uint16_t)v;
  return CV_OK;
}

CV_STATUS readPolynomialCoefficients(const DOMElement& model, const char* name, double& constant, double& x,
                                     double& y) {
  DOMElement* polynomial = nullptr;
  if (findFirstElement(name, model, &polynomial) != CV_OK) return CV_GEOR_MALFORMED;
  const XMLCh* count = polynomial->getAttribute(u"nCoefficients");
  // This is a comparison of texts, not numbers: "03" or " 3" is refused.
  if (count == nullptr || XMLString::compareString(count, u"3") != 0) return CV_GEOR_MALFORMED_MODEL;
  std::string text;
  if (!getSimpleElementText("polynomialCoefficients", *polynomial, nullptr, text)) return CV_GEOR_MALFORMED;
  // "%lf %lf %lf": each number after optional white space.
  double values[3];
  const char* p = text.c_str();
  // Each call moves p past the number it read, so the next one starts there. "5 0.5 0 9" gives 5,
  // 0.5 and 0, and the fourth number is ignored.
  for (double& v : values)
    if (!parseLeadingDouble(p, v, &p)) return CV_GEOR_MALFORMED;
  // The outputs are set together, after all three numbers were read, so a failure leaves the
  // caller's values alone.
  constant = values[0];
  x = values[1];
  y = values[2];
  return CV_OK;
}

DOMElement* addTextElement(const char* value, const char* name, DOMDocument& document, DOMElement& parent) {
  return guarded([&]() -> DOMElement* {
    const std::u16string wideName = xmlWideString(name);
    const std::u16string wideNamespace = xmlWideString(kGeoRasterMetadataNamespace);
    if (wideName.empty()) return nullptr;
    // In the document's namespace, so that the serialised text declares it
    // once, on the root, and every element stays in it.
    DOMElement* e = document.createElementNS(wideNamespace.c_str(), wideName.c_str());
    // A null value makes an empty container for child elements. A text goes in as a text node, so
    // characters such as & and < are escaped by the serialiser and need no treatment here.
    if (value != nullptr) e->appendChild(document.createTextNode(xmlWideString(value).c_str()));
    // Attached last: if making the element or its text throws, the parent is still unchanged.
    parent.appendChild(e);
    return e;
  });
}

DOMElement* addIntElement(int64_t value, const char* name, DOMDocument& document, DOMElement& parent) {
  return addTextElement(formatInteger(value).c_str(), name, document, parent);
}

// Fifteen significant digits keep 0.1 as "0.1"; a double that needs 16 or 17 digits does not read
// back bit for bit.
std::string formatCoefficient(double value) { return formatGeneral(value, 15); }

DOMElement* addDoubleElement(double value, const char* name, DOMDocument& document, DOMElement& parent) {
  return addTextElement(formatCoefficient(value).c_str(), name, document, parent);
}

DOMElement* addPolynomialElement(DOMElement& parent, DOMDocument& document, const char* name, uint16_t nVars,
                                 uint16_t order, uint16_t nCoefficients, const double* coefficients) {
  return guarded([&]() -> DOMElement* {
    // The polynomial is attached to the parent before its attributes and coefficients are filled
    // in.
    DOMElement* polynomial = addTextElement(nullptr, name, document, parent);
    if (polynomial == nullptr) return nullptr;
    polynomial->setAttribute(u"pType", u"1");
    polynomial->setAttribute(u"nVars", xmlWideString(formatInteger(nVars).c_str()).c_str());
    polynomial->setAttribute(u"order", xmlWideString(formatInteger(order).c_str()).c_str());
    polynomial->setAttribute(u"nCoefficients", xmlWideString(formatInteger(nCoefficients).c_str()).c_str());
    std::string text;
    // The array must hold at least nCoefficients values. For {10, 0.5, 0} the text becomes "10 0.5
    // 0", the form readPolynomialCoefficients parses.
    for (uint16_t i = 0; i < nCoefficients; ++i) {
      if (i > 0) text += ' ';
      text += formatCoefficient(coefficients[i]);
    }
    addTextElement(text.c_str(), "polynomialCoefficients", document, *polynomial);
    return polynomial;
  });
}

bool sampleToString(const CVISample& sample, std::string& text) {
  // The longest text printed here is "-9223372036854775808", 20 characters and a terminator.
  char buf[32];
  const void* v = sample.getValueAddr();
  switch (sample.getDataType()) {
    case CVIDataType::Uint8:
      // The 8-bit formats print a number, not a character: the value 65 gives "65", not "A".
      std::snprintf(buf, sizeof buf, "%" PRIu8, *static_cast<const uint8_t*>(v));
      break;
    case CVIDataType::Sint8:
      std::snprintf(buf, sizeof buf, "%" PRId8, *static_cast<const int8_t*>(v));
      break;
    case CVIDataType::Uint16:
      std::snprintf(buf, sizeof buf, "%" PRIu16, *static_cast<const uint16_t*>(v));
      break;
    case CVIDataType::Sint16:
      std::snprintf(buf, sizeof buf, "%" PRId16, *static_cast<const int16_t*>(v));
      break;
    case CVIDataType::Uint32:
      std::snprintf(buf, sizeof buf, "%" PRIu32, *static_cast<const uint32_t*>(v));
      break;
    case CVIDataType::Sint32:
      std::snprintf(buf, sizeof buf, "%" PRId32, *static_cast<const int32_t*>(v));
      break;
    case CVIDataType::Uint64:
      std::snprintf(buf, sizeof buf, "%" PRIu64, *static_cast<const uint64_t*>(v));
      break;
    case CVIDataType::Sint64:
      std::snprintf(buf, sizeof buf, "%" PRId64, *static_cast<const int64_t*>(v));
      break;
    case CVIDataType::Float32:
      // Formatted at its own width: widened to double first, the float nearest 0.1 would show
      // digits such as 0.10000000149.
      text = formatShortestFloat(sample.getValueFloat32());
      return true;
    case CVIDataType::Float64:
      text = formatShortest(sample.getValueFloat64());
      return true;
    default:
      return false;
  }
  text = buf;
  return true;
}

namespace {

// Both samples must have the same data type, because the type and size are taken from a alone.
// Floating point uses ==, so 0.0 equals -0.0 and a NaN equals nothing, itself included; the other
// types are compared byte by byte.
bool sameValue(const CVISample& a, const CVISample& b) {
  switch (a.getDataType()) {
    case CVIDataType::Float32:
      return a.getValueFloat32() == b.getValueFloat32();
    case CVIDataType::Float64:
      return a.getValueFloat64() == b.getValueFloat64();
    default:
      return std::memcmp(a.getValueAddr(), b.getValueAddr(), (size_t)a.getBytesPerSample()) == 0;
  }
}

}  // namespace

bool samplesAllEqual(const CVIPixel& pixel) {
  const uint16_t n = pixel.getNumBands();
  if (n == 0) return true;
  const CVISample& first = pixel.getSample(0);
  // Checking the first sample is enough, since the loop requires the others to have the same type.
  if (!isKnownDataType(first.getDataType())) return false;
  for (uint16_t i = 0; i < n; ++i) {
    const CVISample& s = pixel.getSample(i);
    // The type test must come first: it is what makes the call of sameValue valid.
    if (s.getDataType() != first.getDataType() || !sameValue(s, first)) return false;
  }
  return true;
}

}  // namespace Corvane
