// Reading and building the elements of a georasterMetadata document (Xerces
// DOM), the pieces GeoRasterImage::loadProperties and saveProperties are
// made of.
//
// Elements are found by their tag name as written, anywhere below the given
// element, in document order; names are matched without namespaces (a
// prefixed "g:ID" is not "ID"). Texts are UTF-8 on our side. Numbers are
// read and written in the "C" locale. Callers hold a start of the XML
// library (CVXMLPlatform.h) while they use any of these.
#pragma once

#include <cstdint>
#include <string>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>

#include "foundation/support/CVStatus.h"
#include "imagepipeline/core/CVIPixel.h"

namespace Corvane {

// The georasterMetadata namespace of Oracle's GeoRaster metadata schema.
extern const char* const kGeoRasterMetadataNamespace;

// The text of the first element of that name below element (with a type
// value: the first whose attribute type equals it exactly; a missing
// attribute reads as empty), found by descending: a text node ends the
// descent, else the node's first element child, else its first child of any
// kind; a node without children gives null. Not trimmed. Null also when no
// element matches. (The std::string form: false for null.)
bool getSimpleElementText(const char* name, const xercesc::DOMElement& element, const char* typeValue,
                          std::string& text);
// The first element of that name below element: 0; 53330 when there is
// none; 53350 when the first node of the list is no element.
CV_STATUS findFirstElement(const char* name, const xercesc::DOMElement& element, xercesc::DOMElement** out);
// An unsigned decimal number in the element's text (leading white space
// skipped, what follows the number ignored): 0, or 53309 when there is no
// text, no digits, a minus sign or a value beyond the type.
CV_STATUS readUIntElement(const char* name, const xercesc::DOMElement& element, const char* typeValue, uint32_t& value);
CV_STATUS readUShortElement(const char* name, const xercesc::DOMElement& element, uint16_t& value);
// The three coefficients of a polynomial element below the polynomialModel
// element (constant, X coefficient, Y coefficient): 0; 53331 when the
// polynomial, its polynomialCoefficients text or one of three numbers is
// missing; 53332 when its attribute nCoefficients is not the text "3".
CV_STATUS readPolynomialCoefficients(const xercesc::DOMElement& model, const char* name, double& constant, double& x,
                                     double& y);

// New elements appended to parent; null (and nothing appended) when the
// library cannot make them. Numbers: integers in decimal, doubles as "%.15G".
xercesc::DOMElement* addTextElement(const char* value, const char* name, xercesc::DOMDocument& document,
                                    xercesc::DOMElement& parent);
xercesc::DOMElement* addIntElement(int64_t value, const char* name, xercesc::DOMDocument& document,
                                   xercesc::DOMElement& parent);
xercesc::DOMElement* addDoubleElement(double value, const char* name, xercesc::DOMDocument& document,
                                      xercesc::DOMElement& parent);
// A polynomial: attributes pType "1", nVars, order and nCoefficients, and a
// child polynomialCoefficients holding the coefficients ("%.15G", one blank
// between them).
xercesc::DOMElement* addPolynomialElement(xercesc::DOMElement& parent, xercesc::DOMDocument& document, const char* name,
                                          uint16_t nVars, uint16_t order, uint16_t nCoefficients,
                                          const double* coefficients);

// "%.15G" in the "C" locale.
std::string formatCoefficient(double value);

// The value of a sample as text: integers in decimal, floating point in the
// shortest form that reads back to the same value of its own width. False
// for the types that have no value text (opaque, invalid).
bool sampleToString(const CVISample& sample, std::string& text);
// True when the pixel has no samples, or when every sample has the first's
// data type (one of the known types, 1 to 10) and the same value (exact
// comparison, floating point included).
bool samplesAllEqual(const CVIPixel& pixel);

}  // namespace Corvane
