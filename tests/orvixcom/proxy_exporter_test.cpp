// The services beside the decoder, through class ids only: the content
// proxy of wavelet files (its answers, the decoder it makes, the "USER::"
// properties, credentials for locked files, alone and through the engine),
// the OG3 exporter (a decoded content written back losslessly, with its
// georeferencing and user properties), and the wavelet source (the file's
// compressed data for a remote client, checked with the message reader).
#include <algorithm>
#include <string>
#include <vector>

#include "orvix_com.h"
#include "waveletcodec/og3/OG3Message.h"
#include "waveletcodec/og3/OG3RequestReply.h"

using namespace Corvane;
using namespace orvixtest;

namespace {

class Services : public OrvixComTest {
 protected:
  // Hands the proxy back even when Init fails as expected, so a test can supply credentials and
  // call Init again on the same object.
  CVComRef<ICVRasterProxy> proxy(const std::string& path, HRESULT expectInit = S_OK) {
    CVComRef<ICVRasterProxy> p;
    EXPECT_EQ(create(CLSID_OVXContentProxy, IID_ICVRasterProxy, p), S_OK);
    // Creation is checked with EXPECT, which does not stop the function, so a null proxy has to
    // leave here before it is used.
    if (!p) return p;
    EXPECT_EQ(p->SetDataSource(source(path, true).get()), S_OK);
    EXPECT_EQ(p->Init(), expectInit);
    return p;
  }
  static CVComRef<ICVUserProps> userProps(ICVRasterProxy* p) {
    CVComRef<ICVUserProps> u;
    EXPECT_EQ(p->QueryInterface(IID_ICVUserProps, u.outVoid()), S_OK);
    return u;
  }
  // Turns a missing property into a comparable text; a std::string built from null would be
  // undefined.
  static std::string text(const char* s) { return s ? s : "(null)"; }

  // The wavelet source's answer to a request (null: none).
  static HRESULT waveletData(ICVContentImp* imp, const std::vector<uint8_t>* request, std::vector<uint8_t>& out) {
    CVComRef<ICVWaveletSource> source;
    HRESULT hr = imp->QueryInterface(IID_ICVWaveletSource, source.outVoid());
    if (FAILED(hr)) return hr;
    // With no request, the first reference stays null and is passed on as null, which is how the
    // description is asked for.
    CVComRef<ICVMemoryObject> in, reply;
    if (request != nullptr &&
        FAILED(hr = newMemoryObject(request->data(), (uint32_t)request->size(), in.out(), true)))
      return hr;
    hr = source->GetWaveletData(in.get(), reply.out());
    if (FAILED(hr)) return hr;
    const uint8_t* p = static_cast<const uint8_t*>(reply->GetDataPtr());
    // Copied because the reply object may go away with its reference when the function returns.
    out.assign(p, p + reply->GetDataSize());
    return hr;
  }
};

// High half first: the byte 0x4F becomes the characters 4 and F.
std::vector<uint8_t> hexText(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::vector<uint8_t> t;
  for (uint8_t b : bytes) {
    t.push_back((uint8_t)digits[b >> 4]);
    t.push_back((uint8_t)digits[b & 15]);
  }
  t.push_back(0);  // a text, as memory objects carry it
  return t;
}

// The messages of a reply stream: type and tag of each, and the bodies of
// packet replies.
struct Message {
  int32_t type;
  uint32_t tag;
  // Filled, like the body, only for packet replies; other messages keep the defaults.
  OG3PacketType packet;
  std::vector<uint8_t> body;
};
// Appends to out without clearing it and returns false at the first message that cannot be read.
// The bytes come by value so that the stream has a buffer of its own that outlives it.
bool readMessages(std::vector<uint8_t> bytes, std::vector<Message>& out) {
  CVIOMemStream s;
  if (s.initialize(bytes.data(), (uint32_t)bytes.size()) != CV_OK || s.open() != CV_OK) return false;
  OG3MessageReader reader(&s);
  if (reader.begin() != CV_OK) return false;
  while (reader.hasMessage()) {
    // Type and tag are taken before the body is read and before next() moves the reader to another
    // message.
    Message m{reader.type, reader.tag, {}, {}};
    if (reader.type == OG3_MSG_PACKET_REPLY) {
      OG3PacketReplyMessage reply;
      if (reader.readBody(reply) != CV_OK) return false;
      m.packet = reply.packetType;
      // The body belongs to the local reply, which ends with this block, so its bytes are copied.
      CVIODynamicMemStream* b = reply.body();
      m.body.assign(b->getBuffer(), b->getBuffer() + b->getLength());
    } else if (reader.type == OG3_MSG_VERSION_REPLY) {
      OG3VersionReplyMessage v;
      // The content is not kept; reading it shows that the body can be parsed.
      if (reader.readBody(v) != CV_OK) return false;
    }
    out.push_back(std::move(m));
    if (reader.next() != CV_OK) return false;
  }
  return true;
}

}  // namespace

TEST_F(Services, ProxyAnswersMakesTheDecoderAndServesUserProperties) {
  CVComRef<ICVRasterProxy> bare;
  ASSERT_EQ(create(CLSID_OVXContentProxy, IID_ICVRasterProxy, bare), S_OK);
  EXPECT_EQ(bare->Init(), E_FAIL);  // no data source
  CVComRef<ICVContentImp> none;
  // With no data source, the proxy has no decoder to give either.
  EXPECT_EQ(bare->CreateContentImp(0, none.out()), E_FAIL);

  const std::string path = fixture("user.ovx");
  CVComRef<ICVRasterProxy> p = proxy(path);
  ASSERT_TRUE(p);
  EXPECT_STREQ(p->GetMimeType(), "image/x-orvix-image");
  EXPECT_STREQ(p->GetExtension(), "ovx");
  EXPECT_EQ(p->GetProxyValue(), 1);
  EXPECT_EQ(p->GetContentKind(), 3);
  EXPECT_EQ(std::string(p->GetURL()), "file://" + path);

  CVComRef<ICVUserProps> props = userProps(p.get());
  struct Lookup {
    const char* name;
    const char* group;
    const char* want;
  };
  // A null group selects the one-argument overload, and an empty group must give the same answer.
  // The "(null)" rows show that a name is not searched for across groups: "site" is found only
  // under "survey", and "title" only outside it.
  const Lookup lookups[] = {
      {"title", nullptr, "Landsat 7, bands 3 2 1"},
      {"title", "", "Landsat 7, bands 3 2 1"},
      {"site", "survey", "south coast"},
      {"operator", "survey", "the project's tests"},
      {"site", nullptr, "(null)"},
      {"title", "survey", "(null)"},
      {"nothing", nullptr, "(null)"},
  };
  for (const Lookup& l : lookups)
    EXPECT_EQ(text(l.group ? props->GetUserProperty(l.name, l.group) : props->GetUserProperty(l.name)), l.want)
        << l.name << " " << (l.group ? l.group : "-");

  CVComRef<ICVContentImp> imp;
  // Index 0 is accepted and 1 refused, before any decoder has been taken from the proxy.
  EXPECT_EQ(p->CreateContentImp(1, imp.out()), E_INVALIDARG);
  const Pixels want = readWithGdal(fixture("rgb.tif"));
  for (int round = 0; round < 2; ++round) {  // the kept decoder, then a new one
    ASSERT_EQ(p->CreateContentImp(0, imp.out()), S_OK);
    EXPECT_TRUE(decode(imp.get(), 0, 0, 349, 352, 1.0) == want) << round;
  }
  CVComRef<ICVStream> stream;
  ASSERT_EQ(p->GetByteStream(stream.out()), S_OK);
  CVIOStreamInf* s = streamOf(stream.get());
  // The stream is handed over closed, so it is opened here before the first read and closed
  // afterwards.
  ASSERT_EQ(s->open(), CV_OK);
  uint8_t magic[4] = {};
  EXPECT_EQ(s->read(magic, 4), 4u);
  EXPECT_EQ(std::string(magic, magic + 4), "ovrm");
  s->close();
  EXPECT_EQ(p->GetByteStream(0, 1, stream.out()), S_OK);
  // Against the accepted pair 0, 1 above, each of these two calls changes one argument, so both
  // are shown to be checked.
  EXPECT_EQ(p->GetByteStream(1, 1, stream.out()), E_INVALIDARG);
  EXPECT_EQ(p->GetByteStream(0, 2, stream.out()), E_INVALIDARG);

  // A source neither decoder takes: the streamed decoder's refusal.
  CVComRef<ICVRasterProxy> wrong;
  ASSERT_EQ(create(CLSID_OVXContentProxy, IID_ICVRasterProxy, wrong), S_OK);
  ASSERT_EQ(wrong->SetDataSource(source(fixture("rgb.tif"), true).get()), S_OK);
  // The same code the streamed decoder gives for any source without its streaming interface.
  EXPECT_EQ(wrong->Init(), E_NOINTERFACE);
}

TEST_F(Services, ALockedFileThroughTheProxyAsksForCredentials) {
  CVComRef<ICVRasterProxy> p = proxy(fixture("locked.ovx"), E_ACCESSDENIED);
  ASSERT_TRUE(p);
  CVComRef<ICVLockable> lock;
  ASSERT_EQ(p->QueryInterface(IID_ICVLockable, lock.outVoid()), S_OK);
  // Setting a password does not test it; a wrong one is accepted here and only the next Init
  // fails.
  ASSERT_EQ(lock->SetPassword("wrong"), S_OK);
  EXPECT_TRUE(FAILED(p->Init()));
  ASSERT_EQ(lock->SetPassword(kPassword1), S_OK);
  // The same proxy recovers after two failed attempts, so a failed Init must not leave it
  // unusable.
  ASSERT_EQ(p->Init(), S_OK);
  CVComRef<ICVContentImp> imp;
  ASSERT_EQ(p->CreateContentImp(0, imp.out()), S_OK);
  EXPECT_TRUE(decode(imp.get(), 0, 0, 349, 352, 1.0) == readWithGdal(fixture("rgb.tif")));

  // The engine's own road: the proxy's E_ACCESSDENIED makes it ask the
  // keychain and pass the password on.
  CVComRef<ICVRenderingEngine> engine;
  ASSERT_EQ(create(CLSID_CVRenderingEngine, IID_ICVRenderingEngine, engine), S_OK);
  CVTestKeychain* keychain = new CVTestKeychain(kPassword1);
  CVComRef<ICVContentProxy> viaEngine;
  // The joined URL is a temporary that lives until the end of this statement, long enough for the
  // call.
  EXPECT_EQ(engine->CreateContentProxyFromURL(("file://" + fixture("locked.ovx")).c_str(), keychain, viaEngine.out()),
            S_OK);
  // A lower bound, since the number of times the engine asks is not fixed here.
  EXPECT_GE(keychain->calls(), 1);
  keychain->Release();
  ASSERT_TRUE(viaEngine);
  CVComRef<ICVRasterProxy> raster;
  ASSERT_EQ(viaEngine->QueryInterface(IID_ICVRasterProxy, raster.outVoid()), S_OK);
  ASSERT_EQ(raster->CreateContentImp(0, imp.out()), S_OK);
  EXPECT_TRUE(decode(imp.get(), 0, 0, 349, 352, 1.0) == readWithGdal(fixture("rgb.tif")));

  // A keychain whose dialog was cancelled: the proxy says so, and tries no
  // streamed image instead.
  CVComRef<ICVRasterProxy> cancelled = proxy(fixture("locked.ovx"), E_ACCESSDENIED);
  ASSERT_TRUE(cancelled);
  ASSERT_EQ(cancelled->QueryInterface(IID_ICVLockable, lock.outVoid()), S_OK);
  CVTestKeychain* declining = new CVTestKeychain();
  declining->setFailure(E_ABORT);
  ASSERT_EQ(lock->SetKeychain(declining), S_OK);
  // The file source cannot stream, so falling back to the streamed decoder would have given
  // E_NOINTERFACE, as the TIFF in the test above shows. E_ABORT therefore proves that the
  // cancellation stopped the search.
  EXPECT_EQ(cancelled->Init(), E_ABORT);
  // Shows that the abort came from a keychain that was really asked.
  EXPECT_GE(declining->calls(), 1);
  declining->Release();
}

TEST_F(Services, ExportedContentDecodesBackLosslesslyWithItsPropertiesAndPlace) {
  CVComRef<ICVContentImp> content = open(fixture("user.ovx"));
  ASSERT_TRUE(content);
  CVComRef<ICVExportPlugin2> exporter;
  ASSERT_EQ(create(CLSID_OG3Exporter, IID_ICVExportPlugin2, exporter), S_OK);
  CVvRasterProps props;
  ASSERT_EQ(content->GetRasterProps(&props), S_OK);

  // The whole content, read from it by the export.
  CVvDecodeBufConfig whole;
  // No buffer is allocated for this request, unlike the scene further down, so the export has to
  // fetch the pixels from the content itself.
  whole.initWholeImage(props, false);
  const std::string out = dir.file("exported.ovx");
  ASSERT_EQ(exporter->Export(0, out.c_str(), &whole, content.get()), S_OK);
  // The expected pixels come from the TIFF and not from the content, so an error shared by
  // decoding and exporting cannot hide.
  const Pixels want = readWithGdal(fixture("rgb.tif"));
  CVComRef<ICVContentImp> back = open(out);
  ASSERT_TRUE(back);
  const Pixels got = decode(back.get(), 0, 0, 349, 352, 1.0);
  EXPECT_TRUE(got == want) << firstDifference(got, want);
  // User properties are read through a proxy, so the exported file is opened a second time that
  // way.
  CVComRef<ICVRasterProxy> p = proxy(out);
  ASSERT_TRUE(p);
  EXPECT_EQ(text(userProps(p.get())->GetUserProperty("site", "survey")), "south coast");
  EXPECT_EQ(text(userProps(p.get())->GetUserProperty("title")), "Landsat 7, bands 3 2 1");
  // Original and export are each held against the TIFF's georeferencing, not merely against each
  // other.
  for (ICVContentImp* imp : {content.get(), back.get()}) {
    CVComRef<ICVGeoSpatialInfo> geo;
    ASSERT_EQ(imp->FindInterface(IID_ICVGeoSpatialInfo, geo.outVoid()), S_OK);
    CVvSpatialDomain d;
    ASSERT_EQ(geo->GetSpatialDomain(&d), S_OK);
    double gt[6];
    ASSERT_TRUE(cvtest::gdalGeoTransform(fixture("rgb.tif"), gt));
    // GDAL's origin is the outer corner of the first pixel, while the domain gives that pixel's
    // centre, hence the half pixel. With an origin of 100 and a pixel width of 30, the domain
    // would start at 115.
    EXPECT_NEAR(d.upperLeftX, gt[0] + gt[1] / 2, 1e-6);
    EXPECT_NEAR(d.upperLeftY, gt[3] + gt[5] / 2, 1e-6);
  }

  // A scene decoded into a caller's buffer, exported into memory.
  CVvDecodeBufConfig scene;
  scene.init({40, 60, 120, 90, 1.0}, props, false);
  ASSERT_GT(scene.alloc(), 0u);
  // The buffer has to be filled before the export below, which is given this same request.
  ASSERT_EQ(content->Decode(&scene, CVV_BEST_QUALITY, nullptr), S_OK);
  CVComRef<ICVMemoryObject> memory;
  ASSERT_EQ(exporter->ExportToMemoryObject(0, memory.out(), &scene, content.get()), S_OK);
  const uint8_t* bytes = static_cast<const uint8_t*>(memory->GetDataPtr());
  // Fatal, because the next lines read the first bytes.
  ASSERT_GT(memory->GetDataSize(), 8u);
  EXPECT_EQ(std::string(bytes, bytes + 4), "ovrm");
  // Written to disk because open() takes a path.
  cvtest::writeFile(dir.file("scene.ovx"), std::vector<uint8_t>(bytes, bytes + memory->GetDataSize()));
  CVComRef<ICVContentImp> sceneBack = open(dir.file("scene.ovx"));
  ASSERT_TRUE(sceneBack);
  const Pixels part = decode(sceneBack.get(), 0, 0, 120, 90, 1.0);
  // Checked before at() is used on the loop's full range.
  ASSERT_EQ(part.width, 120);
  // The exported scene starts again at 0,0, so its pixel 0,0 is the sample's 40,60 and its last
  // one, 119,89, is the sample's 159,149.
  for (int r = 0; r < 90; ++r)
    for (int c = 0; c < 120; ++c)
      for (int b = 0; b < 3; ++b) ASSERT_EQ(part.at(c, r, b), want.at(40 + c, 60 + r, b)) << c << "," << r;
}

TEST_F(Services, WaveletSourceServesTheDescriptionAndAnswersRequests) {
  CVComRef<ICVContentImp> imp = open(fixture("rgb.ovx"));
  ASSERT_TRUE(imp);
  std::vector<uint8_t> description, schema;
  ASSERT_EQ(waveletData(imp.get(), nullptr, description), S_OK);
  // Six bytes without a closing NUL. The letter s is no hexadecimal digit, so the word has to be
  // recognised before the request is read as hexadecimal.
  const std::vector<uint8_t> word = {'s', 'c', 'h', 'e', 'm', 'a'};
  ASSERT_EQ(waveletData(imp.get(), &word, schema), S_OK);
  EXPECT_EQ(schema, description);
  std::vector<Message> messages;
  ASSERT_TRUE(readMessages(description, messages));
  // Fatal, because the first two messages are indexed below. More may follow, so this is only a
  // lower bound.
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[0].type, OG3_MSG_VERSION_REPLY);
  EXPECT_EQ(messages[1].type, OG3_MSG_PACKET_REPLY);
  EXPECT_EQ(messages[1].packet.kind, OG3_PACKET_HEADER);

  // The header packet asked for again, and the version: exactly the file's
  // header body.
  std::vector<Packet> packets;
  // The packets are read straight from the file's bytes, which gives an expected body that does
  // not pass through the decoder under test.
  ASSERT_TRUE(readPackets(cvtest::readFile(fixture("rgb.ovx")), packets));
  // Points into packets, which must therefore stay unchanged until the comparison at the end. If
  // there were several header packets, the last would be kept.
  const Packet* header = nullptr;
  for (const Packet& p : packets)
    if (p.type.kind == OG3_PACKET_HEADER) header = &p;
  ASSERT_TRUE(header);
  CVIODynamicMemStream requests;
  requests.initialize(256, 2.0f);
  requests.open();
  OG3MessageWriter writer(&requests);
  ASSERT_EQ(writer.begin(), CV_OK);
  OG3VersionRequestMessage version;
  ASSERT_EQ(writer.write(version), CV_OK);
  OG3PacketType query(OG3_PACKET_HEADER, (uint32_t)OG3PacketType::ANY, (uint32_t)OG3PacketType::ANY, 0);
  query.majorVersion = query.minorVersion = 255;
  OG3PacketRequestMessage ask(query);
  ASSERT_EQ(writer.write(ask), CV_OK);
  // The message stream has to be ended before its buffer is copied, or the request would be
  // incomplete.
  ASSERT_EQ(writer.end(), CV_OK);
  const std::vector<uint8_t> raw(requests.getBuffer(), requests.getBuffer() + requests.getLength());
  std::vector<uint8_t> replies;
  const std::vector<uint8_t> hex = hexText(raw);
  ASSERT_EQ(waveletData(imp.get(), &hex, replies), S_OK);
  // readMessages appends, so the description's messages have to go first.
  messages.clear();
  ASSERT_TRUE(readMessages(replies, messages));
  // One reply for each request, in the order they were written: version, then packet.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].type, OG3_MSG_VERSION_REPLY);
  EXPECT_EQ(messages[1].type, OG3_MSG_PACKET_REPLY);
  EXPECT_EQ(messages[1].body, header->body);

  // Texts that are not hexadecimal digit pairs are refused.
  for (const char* bad : {"0", "4G00", "ovre", "12 34"}) {
    // The extra byte is the closing NUL, as in a valid request, so each refusal is due to the
    // text: an odd number of digits, a G, letters outside the digits, a space.
    std::vector<uint8_t> t(bad, bad + std::strlen(bad) + 1);
    std::vector<uint8_t> ignored;
    EXPECT_EQ(waveletData(imp.get(), &t, ignored), E_FAIL) << bad;
  }
  CVComRef<ICVWaveletSource> source;
  ASSERT_EQ(imp->QueryInterface(IID_ICVWaveletSource, source.outVoid()), S_OK);
  // A null request is allowed, but there must be somewhere to put the reply.
  EXPECT_EQ(source->GetWaveletData(nullptr, nullptr), E_INVALIDARG);

  // A generation-2 file describes itself in its extract format.
  CVComRef<ICVContentImp> og2 = open(fixture("gray2.ovx"));
  ASSERT_TRUE(og2);
  std::vector<uint8_t> info;
  ASSERT_EQ(waveletData(og2.get(), nullptr, info), S_OK);
  // The checks below cut out the first 13 bytes, so a shorter answer has to stop the test here.
  ASSERT_GT(info.size(), 13u);
  // The Header section: FF 01, the text's length, "pintle" and its NUL.
  EXPECT_EQ(std::vector<uint8_t>(info.begin(), info.begin() + 6), (std::vector<uint8_t>{0xFF, 1, 0, 0, 0, 7}));
  // The length 7 counts six letters and the NUL, so the name fills bytes 6 to 12. Giving the
  // string an explicit length of 7 keeps its NUL in the comparison.
  EXPECT_EQ(std::string(info.begin() + 6, info.begin() + 13), std::string("pintle", 7));
  // The path this process opened the file by does not travel.
  const std::string path = fixture("gray2.ovx");
  // std::search returns the end of the range when the path does not occur in the answer.
  EXPECT_EQ(std::search(info.begin(), info.end(), path.begin(), path.end()), info.end());
}
