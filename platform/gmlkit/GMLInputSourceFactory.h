// The hook through which the document builder obtains documents by URI:
// GMLJP2 reading serves them from the labelled XML boxes of a JPEG 2000 file,
// other users from ordinary URIs. The builder parses what
// makeDefaultInputSource gives; the other operations let a factory resolve
// and track references relative to the document being read.
//
// Input sources returned belong to the caller (the builder deletes them after
// parsing). Whatever a factory returns is parsed by the safe parser, which
// itself never fetches anything a document names.
//
// The virtual operations are declared in this order on purpose; the slot
// order is the contract between the layer and the factories.
#pragma once

#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/XercesDefs.hpp>

namespace Corvane {
namespace gmlkit {

class GMLInputSourceFactory {
 public:
  // A source for uri.
  virtual xercesc::InputSource* makeInputSource(const XMLCh* uri) = 0;
  // The document the factory stands for (its current document).
  virtual xercesc::InputSource* makeDefaultInputSource() = 0;
  // Reserved by the layer; answers none.
  virtual xercesc::InputSource* makeReservedInputSource() { return nullptr; }
  // A source for uri, the first argument being ignored.
  virtual xercesc::InputSource* makeInputSourceIgnoring(const XMLCh* ignored, const XMLCh* uri) = 0;
  // A source for relative resolved against base.
  virtual xercesc::InputSource* makeRelativeInputSource(const XMLCh* base, const XMLCh* relative) = 0;
  // The same, the first argument being ignored.
  virtual xercesc::InputSource* makeRelativeInputSourceIgnoring(const XMLCh* ignored, const XMLCh* base,
                                                                const XMLCh* relative) = 0;
  virtual ~GMLInputSourceFactory() {}
  // The current document becomes relative resolved against base (the
  // current document when base is null).
  virtual void setCurrentDocument(const XMLCh* base, const XMLCh* relative) = 0;
  virtual void setCurrentDocument(const XMLCh* uri) = 0;
  // A source for uri; flag is the caller's and has no meaning here.
  virtual xercesc::InputSource* makeInputSource(const XMLCh* uri, bool flag) = 0;
};

}  // namespace gmlkit
}  // namespace Corvane
