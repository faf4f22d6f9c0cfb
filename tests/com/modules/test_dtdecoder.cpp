// libcvtest_dtdecoder.so: a decoder component on the decode-stage base, as
// the format decoders are built, over the raw reader of an ENVI file.
#include <cctype>
#include <fstream>
#include <map>
#include <string>

#include "CVTestDtDecoder.h"
#include "foundation/com/CVComModule.h"
#include "foundation/io/CVFilePath.h"
#include "foundation/io/CVIOStream.h"
#include "imagepipeline/com/CVDtImageStageBase.h"
#include "imagepipeline/core/CVIRawImageReader.h"

using namespace Corvane;
using namespace Corvane::testing;

namespace {

// "key = value" lines of an ENVI header, keys in lower case.
bool readEnviHeader(const std::string& path, std::map<std::string, std::string>& out) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    // Only the first '=' divides the line, so a value may hold more of them; lines with no '=' are
    // passed over.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Blanks go from both ends, and an all-blank string becomes empty. The casts matter because
    // std::isspace is undefined for a negative char.
    auto trim = [](std::string s) {
      while (!s.empty() && std::isspace((unsigned char)s.back())) s.pop_back();
      size_t i = 0;
      while (i < s.size() && std::isspace((unsigned char)s[i])) ++i;
      return s.substr(i);
    };
    std::string key = trim(line.substr(0, eq));
    for (char& c : key) c = (char)std::tolower((unsigned char)c);
    // A repeated key keeps its last value. "Data Type = 12" is stored as "data type" with "12";
    // the value keeps its letter case.
    out[key] = trim(line.substr(eq + 1));
  }
  return true;
}

class TestRawDecoder : public CVDtImageStageBase {
 public:
  explicit TestRawDecoder(bool colorSpaceCap = true) : CVDtImageStageBase(true), m_colorSpaceCap(colorSpaceCap) {}

  // The source's content is read as a file path, not as image bytes; open() then finds the header
  // beside that path and sets up the reader.
  HRESULT STDMETHODCALLTYPE Init() override {
    ICVDataSourceBase* source = dataSource();
    if (source == nullptr) return E_FAIL;
    ICVSimpleDataSource* simple = nullptr;
    if (FAILED(source->QueryInterface(IID_ICVSimpleDataSource, reinterpret_cast<void**>(&simple)))) return E_FAIL;
    ICVMemoryObject* name = nullptr;
    HRESULT hr = simple->GetContent(&name);
    simple->Release();
    if (FAILED(hr)) return hr;
    // The text is copied before the memory object is released, since the pointer belongs to that
    // object. It must end in a NUL.
    const std::string path(static_cast<const char*>(name->GetDataPtr()));
    name->Release();
    hr = open(path);
    if (FAILED(hr)) logger().logResult(hr, "TestRawDecoder::Init %s", getURL().c_str());
    return hr;
  }

 private:
  HRESULT open(const std::string& path) {
    std::map<std::string, std::string> hdr;
    const size_t dot = path.rfind('.');
    // For "/d/x.img" this tries "/d/x.hdr", then "/d/x.img.hdr". A failed first try returns before
    // it stores a key, so the map is still empty for the second.
    if (!readEnviHeader((dot == std::string::npos ? path : path.substr(0, dot)) + ".hdr", hdr) &&
        !readEnviHeader(path + ".hdr", hdr))
      return E_FAIL;
    const uint32_t width = (uint32_t)std::stoul(hdr["samples"]), height = (uint32_t)std::stoul(hdr["lines"]);
    const uint16_t bands = (uint16_t)std::stoul(hdr["bands"]);
    CVIDataType type;
    // Other type codes are refused here, before the reader exists, so this return has nothing to
    // release.
    switch (std::stoi(hdr["data type"])) {
      case 1: type = CVIDataType::Uint8; break;
      case 12: type = CVIDataType::Uint16; break;
      case 4: type = CVIDataType::Float32; break;
      default: return E_FAIL;
    }
    const CVIColorSpace cs = bands == 1 ? CVIColorSpace::Grayscale
                                        : (bands == 3 ? CVIColorSpace::RGB : CVIColorSpace::Multispectral);
    CVIRawImageReader* reader = CVIRawImageReader::create();
    if (reader == nullptr) return E_OUTOFMEMORY;
    const std::string il = hdr["interleave"];
    // The comparison is exact and in lower case; any other value, or a header without the key,
    // means pixel interleaved.
    reader->setLayout(il == "bsq" ? CVIRawImageReader::LAYOUT_BAND_SEQUENTIAL
                                  : il == "bil" ? CVIRawImageReader::LAYOUT_LINE_INTERLEAVED
                                                : CVIRawImageReader::LAYOUT_PIXEL_INTERLEAVED);
    reader->setByteOrder(hdr["byte order"] == "1" ? 3 : 1);
    reader->setOwnsStream(true);
    CVIOFileStream* stream = openFileStreamForReading(CVFileSpec(path.c_str()));
    CV_STATUS s = stream ? CV_OK : CV_IMG_FILE_OPEN;
    if (s == CV_OK) s = reader->initialize(stream, CVIPixel(cs, bands, type), width, height, false);
    // The background is optional. Its single number is converted to the sample type and put in
    // every band, so 255 with three bands gives 255, 255, 255.
    if (s == CV_OK && hdr.count("cv background")) {
      CVIPixel background(cs, bands, type);
      const double v = std::stod(hdr["cv background"]);
      for (uint16_t b = 0; b < bands; ++b) {
        if (type == CVIDataType::Uint8) background.setSampleValueUint8(b, (uint8_t)v);
        else if (type == CVIDataType::Uint16) background.setSampleValueUint16(b, (uint16_t)v);
        else background.getSample(b).setValueFloat32((float)v);
      }
      s = reader->setBackgroundPixel(&background);
    }
    if (s == CV_OK) {
      // The stage goes in before initRasterProps(), and a failure of either that call or an
      // earlier step ends in the shared release below.
      setImageStage(reader);
      s = initRasterProps(false);
    }
    // This gives up the creation reference on success and failure alike, so it must stay ahead of
    // the status check.
    reader->release();
    if (s != CV_OK) return statusToHResult(s);
    // The bit is cleared after initRasterProps() has run and before the object is marked
    // initialized; the other capability bits stay as they are.
    if (!m_colorSpaceCap) rasterProps().caps &= ~CVV_CAP_COLOR_SPACE;
    initNativeLayout();
    setInitialized(true);
    return S_OK;
  }

  bool m_colorSpaceCap;
};

class TestRawDecoderNativeColor : public TestRawDecoder {
 public:
  // The class table creates objects without constructor arguments, so the false needs a class of
  // its own.
  TestRawDecoderNativeColor() : TestRawDecoder(false) {}
};

// Both class ids lead to the same decoding code and differ only in the capability bit. The null
// entry ends the table.
const CVComClassEntry kClasses[] = {
    {&CLSID_CVTestRawDecoder, &comCreateInstance<TestRawDecoder>, "Corvane test raw decoder", 0, 0},
    {&CLSID_CVTestRawDecoderNativeColor, &comCreateInstance<TestRawDecoderNativeColor>,
     "Corvane test raw decoder, native colour space", 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

CVComDllInfo g_dllInfo(kClasses);

}  // namespace

CV_COM_MODULE(g_dllInfo)
