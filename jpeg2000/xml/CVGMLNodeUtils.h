// The GML node helpers shared by the GMLJP2 reader and writer and the CRS
// model: reading and writing properties by local name, and the namespace
// and schema-location declaration of GMLJP2 documents.
//
// Lookups (getPropertyObject, getPropertyText) take the property in the GML
// namespace first and, when there is none, in the node's own namespace, so
// documents that put GML-shaped content in a namespace of their own still
// read. A missing property is logged at level 3 as "missing or malformed
// property %s" when a log writer is given (null: silent).
//
// The XML library must be started (CVXMLPlatform.h) for the UTF-8 forms.
#pragma once

#include "foundation/support/CVLogWriterInf.h"
#include "platform/gmlkit/GMLNodes.h"

namespace Corvane {

// The property's content becomes the UTF-8 text (null: empty).
void setPropertyText(gmlkit::GMLProperty& property, const char* utf8);
// A new property gml:<localName> holding the UTF-8 text, appended to object.
gmlkit::GMLProperty addTextProperty(gmlkit::GMLObject& object, const XMLCh* localName, const char* utf8);

// The named property (GML namespace, then the node's own), or none.
gmlkit::GMLProperty findProperty(const gmlkit::GMLObject& node, const XMLCh* localName,
                                 CVIOLogWriterInf* logWriter);
// The first object held by the named property, or none.
gmlkit::GMLObject getPropertyObject(const gmlkit::GMLObject& node, const XMLCh* localName,
                                    CVIOLogWriterInf* logWriter);
// The text of the named property: its own text when it is a literal, else
// the text of its first value; null when there is no such property.
const XMLCh* getPropertyText(const gmlkit::GMLObject& node, const XMLCh* localName, CVIOLogWriterInf* logWriter);
// The first value of the property whose local name is localName (any
// namespace), or none.
gmlkit::GMLObject getValueByName(const gmlkit::GMLProperty& property, const XMLCh* localName);

// Declares the prefixes gml, xsi and xlink on object and sets
// xsi:schemaLocation to the GML namespace and the GMLJP2 profile schema.
void declareGMLJP2Namespaces(gmlkit::GMLObject& object);

}  // namespace Corvane
