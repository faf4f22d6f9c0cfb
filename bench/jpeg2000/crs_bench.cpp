// Reading GMLJP2 georeferencing and the CRS dictionary route, each against
// what a user would pick instead, in one run:
// - the root instance gdal_translate wrote (the committed fuzz seed), parsed
//   by our safe parser and navigated to the grid origin through the GML
//   layer, against a plain XercesDOMParser finding the same gml:pos;
// - UTM 33N from WKT through the model to a dictionary, parsed back into
//   the model and into OGR, against GDAL's own GML CRS code
//   (exportToXML, then importFromXML).
// Counters give the time of each side per run and their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include <cpl_conv.h>
#include <ogr_spatialref.h>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMNodeList.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>

#include "jpeg2000/crs/CVCRSConfigurator.h"
#include "platform/gmlkit/GMLCoverage.h"
#include "platform/gmlkit/GMLNames.h"

using namespace Corvane;
using namespace Corvane::gmlkit;

namespace {

using Clock = std::chrono::steady_clock;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void report(benchmark::State& state, double ours, double peer, const char* peerName) {
  const double n = double(state.iterations());
  state.counters["ours_us"] = ours / n * 1e6;
  state.counters[std::string(peerName) + "_us"] = peer / n * 1e6;
  state.counters[std::string(peerName) + "/ours"] = ours / peer;  // > 1: the peer is faster
}

void BM_RootInstance(benchmark::State& state) {
  CVXMLLibraryUse use;
  const std::string text = readFile(CV_SOURCE_DIR "/tests/fuzz/seeds/gmlcrs/gdal_root_instance.xml");
  double ours = 0, peer = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    {
      GMLDocumentBuilder builder;
      GMLDocument* doc = builder.parseBuffer(text.data(), text.size());
      if (!doc) state.SkipWithError(builder.lastError().c_str());
      std::vector<GMLObject> c = GMLFeatureCollection(doc->root()).childFeatures(2);
      benchmark::DoNotOptimize(GMLRectifiedGridCoverage(c.at(0)).rectifiedGridDomain().origin().pos());
    }
    auto t1 = Clock::now();
    {
      xercesc::XercesDOMParser parser;
      parser.setDoNamespaces(true);
      xercesc::MemBufInputSource in(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "bench");
      parser.parse(in);
      benchmark::DoNotOptimize(
          parser.getDocument()->getElementsByTagNameNS(GML_NAMESPACE, u"pos")->item(0)->getTextContent());
    }
    auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    peer += std::chrono::duration<double>(t2 - t1).count();
  }
  report(state, ours, peer, "xerces");
}

void BM_DictionaryRoute(benchmark::State& state) {
  CVXMLLibraryUse use;
  OGRSpatialReference utm;
  utm.importFromEPSG(32633);
  char* wkt = nullptr;
  utm.exportToWkt(&wkt);
  const std::string text = wkt;
  CPLFree(wkt);
  double ours = 0, peer = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    {
      OGRSpatialReference ref;
      ref.importFromWkt(text.c_str());
      CVCoordinateReferenceSystem crs, back;
      crs.initialize(ref.GetRoot(), nullptr);
      CVCRSConfigurator config;
      std::unique_ptr<GMLDocument> doc;
      config.crsToGMLDictionaryDoc(crs, doc, u"crs1");
      std::string xml;
      doc->serialize(xml);
      GMLDocumentBuilder builder;
      GMLDocument* parsed = builder.parseBuffer(xml.data(), xml.size());
      back.initialize(parsed->elementById(u"crs1"), nullptr);
      OGRSpatialReference out;
      config.crsToOGR(back, out);
      benchmark::DoNotOptimize(out.IsProjected());
    }
    auto t1 = Clock::now();
    {
      OGRSpatialReference ref;
      ref.importFromWkt(text.c_str());
      char* xml = nullptr;
      ref.exportToXML(&xml);
      OGRSpatialReference out;
      out.importFromXML(xml);
      CPLFree(xml);
      benchmark::DoNotOptimize(out.IsProjected());
    }
    auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    peer += std::chrono::duration<double>(t2 - t1).count();
  }
  report(state, ours, peer, "gdal");
}

}  // namespace

BENCHMARK(BM_RootInstance)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_DictionaryRoute)->Unit(benchmark::kMicrosecond)->Iterations(300);
