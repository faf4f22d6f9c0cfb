// The database data source of the engine component (by class id) and the
// password cipher of oracle URLs, without a database server: the logon
// fields and connect strings a URL gives, p values enciphered here and by an
// independent implementation (python3-cryptography) of the same recipe,
// the built-in secret's setting, and environments shared by name.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "foundation/io/CVTextHelpers.h"
#include "foundation/support/CVUtils.h"
#include "imagepipeline/GdalTestUtil.h"
#include "platform/oci/cvoci.h"
#include "renderengine/db/CVvPasswordCipher.h"

using namespace Corvane;
using namespace Corvane::testing;

namespace {

std::string text(ICVMemoryObject* object) {
  if (object == nullptr) return "<null>";
  const char* p = static_cast<const char*>(object->GetDataPtr());
  return p ? std::string(p) : std::string();
}
std::string shown(const char* t) { return t ? std::string(t) : std::string("<null>"); }

std::string hex(const std::string& bytes) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out.empty() ? "-" : out;
}

// The built-in secret as plain text, from the setting.
std::string plainSecret(const CVPasswordCipherSettings& s = passwordCipherSettings()) {
  std::string out;
  for (uint8_t b : s.scrambledSecret) out += (char)(b ^ s.scramble);
  return out;
}

// The key text of the recipe, built here from its description: the secret,
// then user@host:port/instance,path/rasterId, one character short for the
// ports whose digits were always counted one too few.
std::string keyText(const std::string& secret, const std::string& host, uint32_t port, const std::string& instance,
                    const std::string& user, const std::string& path, const std::string& rasterId) {
  std::string t = secret + user + "@" + host + ":" + std::to_string(port) + "/" + instance + "," + path + "/" + rasterId;
  const bool shortCount = port == 10 || (port >= 100 && port <= 109) || (port >= 1000 && port <= 1099) ||
                          (port >= 10000 && port <= 10999);
  if (shortCount) t.pop_back();
  return t;
}

// p values of the independent implementation, one per "keytext password".
std::vector<std::string> pythonCipher(const std::vector<std::pair<std::string, std::string>>& inputs,
                                      const std::string& scratch) {
  std::string lines;
  for (const auto& in : inputs) lines += hex(in.first) + " " + hex(in.second) + "\n";
  FILE* f = std::fopen(scratch.c_str(), "w");
  if (f == nullptr) return {};
  std::fwrite(lines.data(), 1, lines.size(), f);
  std::fclose(f);
  const std::string out = cvtest::capture("python3 " + std::string(CV_SOURCE_DIR) +
                                          "/tests/renderengine/fixtures/password_cipher.py < '" + scratch + "'");
  std::vector<std::string> result;
  std::istringstream words(out);
  for (std::string w; words >> w;) result.push_back(w == "-" ? std::string() : w);
  return result;
}

// The connection fields a key is made of.
struct KeyFields {
  const char* host;
  uint32_t port;
  const char* instance;
  const char* user;
  const char* path;
  const char* id;
};

// A cipher's p value for a password under the fields.
std::string encipher(const KeyFields& f, const std::string& password) {
  CVvPasswordCipher c;
  if (c.setKey(f.host, f.port, f.instance, f.user, f.path, f.id) != CV_OK) return "<no key>";
  char* out = nullptr;
  if (c.encrypt(password.c_str(), &out) != CV_OK) return "<failed>";
  std::string p = out;
  CVvPasswordCipher::freeText(out);
  return p;
}

class DatabaseSource : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_TRUE(registerEngine());
  }
  CVComRef<ICVDataSourceBase> newSource() {
    CVComRef<ICVDataSourceBase> s;
    EXPECT_EQ(create(CLSID_CVDatabaseDataSource, IID_ICVDataSourceBase, s.out()), S_OK);
    return s;
  }
  static CVComRef<ICVDatabaseSpecifier> spec(ICVDataSourceBase* s) {
    CVComRef<ICVDatabaseSpecifier> d;
    EXPECT_EQ(s->QueryInterface(IID_ICVDatabaseSpecifier, d.outVoid()), S_OK);
    return d;
  }
  static bool hasContext(ICVDataSourceBase* s) {
    CVComRef<ICVOracleContext> c;
    return s->QueryInterface(IID_ICVOracleContext, c.outVoid()) == S_OK;
  }
};

// An environment of this process with an error handle and a pool.
struct Environment {
  OCIEnv* env = nullptr;
  OCIError* err = nullptr;
  OCICPool* pool = nullptr;
  Environment() {
    EXPECT_EQ(OCIEnvCreate(&env, OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
              OCI_SUCCESS);
    EXPECT_EQ(OCIHandleAlloc(env, reinterpret_cast<void**>(&err), OCI_HTYPE_ERROR, 0, nullptr), OCI_SUCCESS);
    EXPECT_EQ(OCIHandleAlloc(env, reinterpret_cast<void**>(&pool), OCI_HTYPE_CPOOL, 0, nullptr), OCI_SUCCESS);
  }
  ~Environment() { free(); }
  void free() {
    if (env) OCIHandleFree(env, OCI_HTYPE_ENV);
    env = nullptr;
  }
};

}  // namespace

// What a URL gives: extension, MIME type, logon fields, connect string and
// database, for the forms the browse command writes and their edges.
TEST_F(DatabaseSource, ConnectStringsFromUrls) {
  struct Case {
    const char* url;
    HRESULT init;
    const char* extension;  // null: none (and no memory object)
    const char* user;
    const char* password;
    const char* host;
    uint32_t port;
    const char* instance;
    const char* connect;
    const char* database;
  } cases[] = {
      {"oracle://u1@db1:1521/RDT/7.georaster?v=1&i=orcl", S_OK, "georaster", "u1", nullptr, "db1", 1521, "orcl",
       "u1@db1:1521/orcl", "db1:1521/orcl"},
      {"oracle://u1@no.host/RDT/7.georaster?v=1&i=orcl", S_OK, "georaster", "u1", nullptr, nullptr, 0, "orcl",
       "u1@orcl", "orcl"},
      {"oracle://u1:pw@db1:1521/SCOTT/RDT/7.georaster?v=1&i=orcl", S_OK, "georaster", "u1", "pw", "db1", 1521,
       "orcl", "u1/pw@db1:1521/orcl", "db1:1521/orcl"},
      {"oracle://u1:pw@DB1.Example/RDT/7.georaster?i=orcl&v=1", S_OK, "georaster", "u1", "pw", "DB1.Example", 0,
       "orcl", "u1/pw@DB1.Example/orcl", "DB1.Example/orcl"},
      {"oracle://u1@db1:1521/RDT/7.georaster?v=1", S_OK, "georaster", "u1", nullptr, "db1", 1521, nullptr, nullptr,
       nullptr},
      {"oracle://db1:1521/RDT/7.georaster?v=1&i=orcl", S_OK, "georaster", "", nullptr, "db1", 1521, "orcl",
       "@db1:1521/orcl", "db1:1521/orcl"},
      {"ORACLE://u1@db1:1521/RDT/7.georaster?v=1&i=orcl", S_OK, "georaster", "u1", nullptr, "db1", 1521, "orcl",
       nullptr, nullptr},
      {"oracle://u1@db1:1521/RDT/7?v=1&i=orcl", S_OK, nullptr, "u1", nullptr, "db1", 1521, "orcl",
       "u1@db1:1521/orcl", "db1:1521/orcl"},
      {"oracle://u1@db1:1521/RDT/7.grc.georaster?v=01&i=orcl", S_OK, "georaster", "u1", nullptr, "db1", 1521, "orcl",
       "u1@db1:1521/orcl", "db1:1521/orcl"},
      {"oracle://u1@db1:1521/RDT/7.georaster?v=2&i=orcl", E_FAIL, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
       nullptr, nullptr},
      {"oracle://u1@db1:1521/RDT/7.georaster?i=orcl", E_FAIL, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
       nullptr},
      {"oracle://u1@db1:1521/RDT/7.georaster?V=1&i=orcl", E_FAIL, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
       nullptr, nullptr},
  };
  for (const Case& c : cases) {
    CVComRef<ICVDataSourceBase> s = newSource();
    CVComRef<ICVMemoryObject> ext;
    EXPECT_EQ(s->Init(c.url, ext.out()), c.init) << c.url;
    EXPECT_EQ(text(ext.get()), c.extension && SUCCEEDED(c.init) ? c.extension : "<null>") << c.url;
    auto d = spec(s.get());
    EXPECT_EQ(shown(d->GetUsername()), shown(c.user)) << c.url;
    EXPECT_EQ(shown(d->GetPassword()), shown(c.password)) << c.url;
    EXPECT_EQ(shown(d->GetHost()), shown(c.host)) << c.url;
    EXPECT_EQ(d->GetPort(), c.port) << c.url;
    EXPECT_EQ(shown(d->GetInstance()), shown(c.instance)) << c.url;
    EXPECT_EQ(shown(d->GetConnectString()), shown(c.connect)) << c.url;
    EXPECT_EQ(shown(d->GetDatabase()), shown(c.database)) << c.url;
    CVComRef<ICVContentType> type;
    ASSERT_EQ(s->QueryInterface(IID_ICVContentType, type.outVoid()), S_OK);
    EXPECT_EQ(shown(type->GetExtension()), shown(SUCCEEDED(c.init) ? c.extension : nullptr)) << c.url;
    EXPECT_STREQ(type->GetMimeType(), SUCCEEDED(c.init) && c.extension ? "image/x-georaster"
                                                                       : "application/octet-stream")
        << c.url;
    // The URL copy is kept even when Init refuses the URL.
    CVComRef<ICVDataSourceInfo> info;
    ASSERT_EQ(s->QueryInterface(IID_ICVDataSourceInfo, info.outVoid()), S_OK);
    EXPECT_EQ(shown(info->GetName()), c.url);
    CVComRef<ICVMemoryObject> url;
    EXPECT_EQ(s->GetURL(url.out()), S_OK);
    EXPECT_EQ(text(url.get()), c.url);
  }
}

// A second Init replaces every text; before any there is no URL object; the
// source answers its five interfaces and no others.
TEST_F(DatabaseSource, SecondInitAndInterfaces) {
  CVComRef<ICVDataSourceBase> s = newSource();
  CVComRef<ICVMemoryObject> url;
  EXPECT_EQ(s->GetURL(url.out()), S_OK);
  EXPECT_FALSE(url);
  EXPECT_EQ(s->Init(nullptr, nullptr), E_INVALIDARG);
  ASSERT_EQ(s->Init("oracle://u1:pw@db1:1521/RDT/7.georaster?v=1&i=orcl", nullptr), S_OK);
  ASSERT_EQ(s->Init("oracle://u2@no.host/T2/8.georaster?v=1", nullptr), S_OK);
  auto d = spec(s.get());
  EXPECT_STREQ(d->GetUsername(), "u2");
  EXPECT_EQ(d->GetPassword(), nullptr);
  EXPECT_EQ(d->GetHost(), nullptr);
  EXPECT_EQ(d->GetPort(), 0u);
  EXPECT_EQ(d->GetInstance(), nullptr);
  EXPECT_EQ(d->GetConnectString(), nullptr);
  CVComRef<ICVDataSourceInfo> info;
  ASSERT_EQ(s->QueryInterface(IID_ICVDataSourceInfo, info.outVoid()), S_OK);
  uint32_t low = 9, high = 9, t = 9;
  EXPECT_EQ(info->GetSize(&low, &high), S_OK);
  EXPECT_EQ(low + high, 0u);
  EXPECT_EQ(info->GetModificationTime(&t), S_OK);
  EXPECT_EQ(t, 0u);
  for (REFIID iid : {IID_ICVOracleContext, IID_ICVDataAccessorByte, IID_ICVLoggable2, IID_ICVStreamingDataSource}) {
    CVComRef<IUnknown> none;
    EXPECT_EQ(s->QueryInterface(iid, none.outVoid()), E_NOINTERFACE);
  }
}

// base64 without padding, and its inverse.
TEST(PasswordCipherBase64, Vectors) {
  struct Case {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", ""}, {"a", "YQ"}, {"ab", "YWI"}, {"abc", "YWJj"}, {"abcd", "YWJjZA"}, {std::string("\xfb\xff", 2), "+/8"},
      {std::string("\0\0\0\0", 4), "AAAAAA"},
  };
  for (const Case& c : cases) {
    char* t = base64Encode((uint32_t)c.bytes.size(), reinterpret_cast<const uint8_t*>(c.bytes.data()));
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, c.text);
    uint32_t n = 99;
    uint8_t* back = base64Decode(t, &n);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), n), c.bytes) << c.text;
    std::free(back);
    std::free(t);
  }
  // A single character left over is ignored, and so is anything after the
  // first character outside the alphabet.
  for (auto [in, out] : {std::pair<const char*, const char*>{"YWJjZ", "abc"}, {"YWI=", "ab"}, {"YW\xff" "JjZA", "a"},
                         {"Y", ""}}) {
    uint32_t n = 99;
    uint8_t* back = base64Decode(in, &n);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), n), out) << in;
    std::free(back);
  }
  uint32_t n = 5;
  EXPECT_EQ(base64Decode(nullptr, &n), nullptr);
  EXPECT_EQ(n, 0u);
}

// The p values of this cipher equal those of python3-cryptography following
// the recipe (SHA-1 of the key text, Blowfish in 64-bit cipher feedback from
// 5A1C93E07B24D86F, base64 without padding), for the default secret and
// for another one, with the ports whose key text is digested one character
// short.
TEST(PasswordCipher, EqualsAnIndependentImplementation) {
  IoTempDir scratch;
  struct Fields {
    KeyFields key;
    std::string password;
  } fields[] = {
      {{"db1", 1521, "orcl", "u1", "RDT", "7"}, "tiger"},
      {{"DB1.EXAMPLE.COM", 1521, "orcl", "scott", "SCOTT/IMAGES_RDT", "12345"}, "a longer password, with spaces!"},
      {{"", 0, "orcl", "u1", "RDT", "7"}, "x"},
      {{"db1", 1050, "orcl", "u1", "RDT", "7"}, "tiger"},
      {{"db1", 10, "i", "u", "p", "42"}, "pw"},
      {{"db1", 105, "i", "u", "p", "42"}, "pw"},
      {{"db1", 10999, "i", "u", "p", "42"}, "pw"},
      {{"db1", 65535, "i", "u", "p", "42"}, "pw"},
      {{"db1", 4294967295u, "i", "u", "p", "42"}, "pw"},
      {{"h", 1521, "", "", "", ""}, ""},
      {{"h", 1521, "i", "u", "p", "9"}, std::string(300, 'z')},
  };
  const CVPasswordCipherSettings defaults = passwordCipherSettings();
  CVPasswordCipherSettings other;
  other.setSecret("another site's secret");
  for (const CVPasswordCipherSettings* settings : {&defaults, const_cast<const CVPasswordCipherSettings*>(&other)}) {
    setPasswordCipherSettings(*settings);
    std::vector<std::pair<std::string, std::string>> inputs;
    for (const Fields& f : fields) {
      const KeyFields& k = f.key;
      inputs.push_back({keyText(plainSecret(*settings), k.host, k.port, k.instance, k.user, k.path, k.id), f.password});
    }
    const std::vector<std::string> expected = pythonCipher(inputs, scratch.file("in"));
    ASSERT_EQ(expected.size(), inputs.size()) << "python3 with python3-cryptography is needed";
    for (size_t k = 0; k < inputs.size(); ++k) {
      const KeyFields& f = fields[k].key;
      const std::string p = encipher(f, fields[k].password);
      EXPECT_EQ(p, expected[k]) << f.host << ":" << f.port << " " << f.id;
      CVvPasswordCipher c;
      ASSERT_EQ(c.setKey(f.host, f.port, f.instance, f.user, f.path, f.id), CV_OK);
      char* back = nullptr;
      ASSERT_EQ(c.decrypt(p.c_str(), &back), CV_OK);
      EXPECT_EQ(std::string(back), fields[k].password);
      CVvPasswordCipher::freeText(back);
    }
  }
  setPasswordCipherSettings(defaults);
  EXPECT_EQ(plainSecret().size(), CV_PASSWORD_CIPHER_SECRET_LENGTH);
}

// For port 1050 the raster id's last character takes no part in the key,
// for 1521 it does; every field changes the key; null fields are empty.
TEST(PasswordCipher, WhichFieldsMakeTheKey) {
  EXPECT_EQ(encipher({"db1", 1050, "orcl", "u1", "RDT", "7"}, "tiger"),
            encipher({"db1", 1050, "orcl", "u1", "RDT", "8"}, "tiger"));
  EXPECT_NE(encipher({"db1", 1521, "orcl", "u1", "RDT", "7"}, "tiger"),
            encipher({"db1", 1521, "orcl", "u1", "RDT", "8"}, "tiger"));
  const std::string base = encipher({"db1", 1521, "orcl", "u1", "RDT", "7"}, "tiger");
  for (const std::string& p : {encipher({"DB1", 1521, "orcl", "u1", "RDT", "7"}, "tiger"),
                               encipher({"db1", 1522, "orcl", "u1", "RDT", "7"}, "tiger"),
                               encipher({"db1", 1521, "orcx", "u1", "RDT", "7"}, "tiger"),
                               encipher({"db1", 1521, "orcl", "u2", "RDT", "7"}, "tiger"),
                               encipher({"db1", 1521, "orcl", "u1", "RDX", "7"}, "tiger")})
    EXPECT_NE(p, base);
  EXPECT_EQ(encipher({nullptr, 0, nullptr, nullptr, nullptr, nullptr}, "pw"), encipher({"", 0, "", "", "", ""}, "pw"));
  // Five bytes give seven characters: the length is kept, nothing is padded.
  EXPECT_EQ(base.size(), 7u);
  EXPECT_EQ(base.find('='), std::string::npos);

  CVvPasswordCipher c;
  char* out = reinterpret_cast<char*>(1);
  EXPECT_EQ(c.encrypt("pw", &out), CV_LOCK_KEY_INVALID);  // no key yet
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(c.decrypt("cHc", &out), CV_LOCK_KEY_INVALID);
  ASSERT_EQ(c.setKey("h", 1, "i", "u", "p", "r"), CV_OK);
  EXPECT_EQ(c.encrypt(nullptr, &out), 3);
  EXPECT_EQ(c.encrypt("pw", nullptr), 3);
  EXPECT_EQ(c.decrypt(nullptr, &out), 3);
}

// The secret is stored scrambled: the engine component's file does not hold
// its text.
TEST(PasswordCipher, SecretIsNotInTheModuleInTheClear) {
  const std::string secret = plainSecret(CVPasswordCipherSettings());
  const std::vector<uint8_t> module = cvtest::readFile(CV_MODULE_cv_lib_sp_reng);
  ASSERT_GT(module.size(), 100000u);
  const std::string bytes(module.begin(), module.end());
  EXPECT_EQ(bytes.find(secret.substr(0, 24)), std::string::npos);
  EXPECT_EQ(bytes.find(secret.substr(100, 24)), std::string::npos);
  std::string scrambled(CV_PASSWORD_CIPHER_DEFAULT_SECRET,
                        CV_PASSWORD_CIPHER_DEFAULT_SECRET + CV_PASSWORD_CIPHER_SECRET_LENGTH);
  EXPECT_NE(bytes.find(scrambled), std::string::npos);
}

// p values deciphered by the source: the password comes back, with every
// field the browse command keys with taken from the URL as written (a host
// in capitals, no host, no port); a value made for other fields gives other
// bytes without an error.
TEST_F(DatabaseSource, DeciphersPasswordsOfTheUrl) {
  struct Case {
    std::string url;  // ends with "&p="
    KeyFields key;
    bool same;  // the value was made for this URL's fields
    const char* connect;
  } cases[] = {
      {"oracle://u1@db1:1521/RDT/7.georaster?v=1&i=orcl&p=", {"db1", 1521, "orcl", "u1", "RDT", "7"}, true,
       "u1/S3cret pass@db1:1521/orcl"},
      {"oracle://u1@DB1.EXAMPLE:1521/RDT/7.georaster?v=1&i=orcl&p=", "DB1.EXAMPLE", 1521, "orcl", "u1", "RDT", "7",
       true, "u1/S3cret pass@DB1.EXAMPLE:1521/orcl"},
      {"oracle://u1@no.host/RDT/7.georaster?v=1&i=orcl&p=", {nullptr, 0, "orcl", "u1", "RDT", "7"}, true,
       "u1/S3cret pass@orcl"},
      {"oracle://u1@db1/SCOTT/RDT/12.georaster?v=1&i=orcl&p=", {"db1", 0, "orcl", "u1", "SCOTT/RDT", "12"}, true,
       "u1/S3cret pass@db1/orcl"},
      {"oracle://u1@db1:1050/RDT/78.georaster?v=1&i=orcl&p=", {"db1", 1050, "orcl", "u1", "RDT", "79"}, true,
       "u1/S3cret pass@db1:1050/orcl"},
      {"oracle://u1:urlpw@db1:1521/RDT/7.georaster?v=1&i=orcl&p=", {"db1", 1521, "orcl", "u1", "RDT", "7"}, true,
       "u1/S3cret pass@db1:1521/orcl"},
      {"oracle://u1@db1:1521/RDT/7.georaster?v=1&i=orcl&p=", {"db2", 1521, "orcl", "u1", "RDT", "7"}, false, nullptr},
      {"oracle://u1@db1:1521/RDT/7.georaster?v=1&i=orcl&p=", {"db1", 1522, "orcl", "u1", "RDT", "7"}, false, nullptr},
      {"oracle://u1@db1:1521/RDT/7.georaster?v=1&i=orcl&p=", {"db1", 1521, "orcl", "u1", "RDT", "8"}, false, nullptr},
      {"oracle://u1@db1:1521/RDT/7.georaster?v=1&i=orcl&p=", {"db1", 1521, "orcl", "u1", "RDS", "7"}, false, nullptr},
  };
  const std::string password = "S3cret pass";
  for (const Case& c : cases) {
    const std::string p = encipher(c.key, password);
    const std::string url = c.url + p;
    CVComRef<ICVDataSourceBase> s = newSource();
    ASSERT_EQ(s->Init(url.c_str(), nullptr), S_OK) << url;
    auto d = spec(s.get());
    ASSERT_NE(d->GetPassword(), nullptr);
    if (c.same) {
      EXPECT_EQ(std::string(d->GetPassword()), password) << url;
      EXPECT_EQ(shown(d->GetConnectString()), c.connect) << url;
    } else {
      EXPECT_NE(std::string(d->GetPassword()), password) << url;
      EXPECT_LE(strlen(d->GetPassword()), password.size());
    }
  }
  // A password holding '@' leaves the database part alone.
  const std::string url = "oracle://u1@db1:1521/RDT/7.georaster?v=1&i=orcl&p=" +
                          encipher({"db1", 1521, "orcl", "u1", "RDT", "7"}, "a@b/c");
  CVComRef<ICVDataSourceBase> s = newSource();
  ASSERT_EQ(s->Init(url.c_str(), nullptr), S_OK);
  EXPECT_STREQ(spec(s.get())->GetConnectString(), "u1/a@b/c@db1:1521/orcl");
  EXPECT_STREQ(spec(s.get())->GetDatabase(), "db1:1521/orcl");
}

// pool names an environment this process shared; anything else is refused,
// and the context goes when the environment is withdrawn or freed.
TEST_F(DatabaseSource, SharedEnvironmentsByName) {
  Environment e;
  CVMutex guard;
  const std::string name = "reng-test-" + std::to_string((long)getpid());
  ASSERT_EQ(CVOCIShareEnvironment(name.c_str(), e.env, e.err, e.pool, &guard), OCI_SUCCESS);
  const std::string url = "oracle://u1@db1:1521/RDT/7.georaster?v=1&i=orcl&pool=";

  CVComRef<ICVDataSourceBase> s = newSource();
  EXPECT_FALSE(hasContext(s.get()));
  ASSERT_EQ(s->Init((url + name).c_str(), nullptr), S_OK);
  {
    CVComRef<ICVOracleContext> c;
    ASSERT_EQ(s->QueryInterface(IID_ICVOracleContext, c.outVoid()), S_OK);
    EXPECT_EQ(c->GetEnvH(), e.env);
    EXPECT_EQ(c->GetErrorH(), e.err);
    EXPECT_EQ(c->GetExtraHandle(), nullptr);
    EXPECT_EQ(c->GetMutex(), &guard);
    EXPECT_EQ(c->GetPoolHandle(), e.pool);
  }
  // A later Init without pool keeps the environment.
  ASSERT_EQ(s->Init("oracle://u1@db1:1521/RDT/8.georaster?v=1&i=orcl", nullptr), S_OK);
  EXPECT_TRUE(hasContext(s.get()));

  // Names never published, addresses, and texts that are no name.
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<void*>(e.env));
  for (const std::string& bad : {std::string("unknown-pool"), std::string(address), std::string(""),
                                 name + "%26x", std::string("0x10")}) {
    CVComRef<ICVDataSourceBase> refused = newSource();
    EXPECT_EQ(refused->Init((url + bad).c_str(), nullptr), E_FAIL) << bad;
    EXPECT_FALSE(hasContext(refused.get())) << bad;
  }

  // Withdrawn: no context any more, for sources made before and after.
  ASSERT_EQ(CVOCIWithdrawEnvironment(name.c_str()), OCI_SUCCESS);
  EXPECT_EQ(CVOCIWithdrawEnvironment(name.c_str()), OCI_NO_DATA);
  EXPECT_FALSE(hasContext(s.get()));
  EXPECT_EQ(newSource()->Init((url + name).c_str(), nullptr), E_FAIL);

  // Freed by its maker: the entry goes with it.
  ASSERT_EQ(CVOCIShareEnvironment(name.c_str(), e.env, e.err, nullptr, nullptr), OCI_SUCCESS);
  CVComRef<ICVDataSourceBase> t = newSource();
  ASSERT_EQ(t->Init((url + name).c_str(), nullptr), S_OK);
  EXPECT_TRUE(hasContext(t.get()));
  e.free();
  EXPECT_FALSE(hasContext(t.get()));
  OCIEnv* env = nullptr;
  EXPECT_EQ(CVOCIFindSharedEnvironment(name.c_str(), &env, nullptr, nullptr, nullptr), OCI_NO_DATA);
}

// What may be shared: live handles of one environment under a valid, unused
// name.
TEST(SharedOracleEnvironments, PublishingRules) {
  Environment a, b;
  const std::string name = "rules-" + std::to_string((long)getpid());
  EXPECT_EQ(CVOCIShareEnvironment(name.c_str(), a.env, b.err, nullptr, nullptr), OCI_INVALID_HANDLE);
  EXPECT_EQ(CVOCIShareEnvironment(name.c_str(), a.env, a.err, b.pool, nullptr), OCI_INVALID_HANDLE);
  EXPECT_EQ(CVOCIShareEnvironment(name.c_str(), a.env, nullptr, nullptr, nullptr), OCI_INVALID_HANDLE);
  EXPECT_EQ(CVOCIShareEnvironment(name.c_str(), reinterpret_cast<OCIEnv*>(a.err), a.err, nullptr, nullptr),
            OCI_INVALID_HANDLE);
  for (const std::string& bad : {std::string(""), std::string("a&b"), std::string("a b"), std::string("a/b"),
                                 std::string(65, 'n')})
    EXPECT_EQ(CVOCIShareEnvironment(bad.c_str(), a.env, a.err, nullptr, nullptr), OCI_ERROR) << bad;
  EXPECT_EQ(CVOCIShareEnvironment(nullptr, a.env, a.err, nullptr, nullptr), OCI_ERROR);
  EXPECT_EQ(CVOCIShareEnvironment(std::string(64, 'n').c_str(), a.env, a.err, nullptr, nullptr), OCI_SUCCESS);
  EXPECT_EQ(CVOCIShareEnvironment(name.c_str(), a.env, a.err, a.pool, nullptr), OCI_SUCCESS);
  EXPECT_EQ(CVOCIShareEnvironment(name.c_str(), b.env, b.err, b.pool, nullptr), OCI_ERROR);  // taken
  OCICPool* pool = nullptr;
  EXPECT_EQ(CVOCIFindSharedEnvironment(name.c_str(), nullptr, nullptr, &pool, nullptr), OCI_SUCCESS);
  EXPECT_EQ(pool, a.pool);
  // Freeing the pool takes its entry along.
  EXPECT_EQ(OCIHandleFree(a.pool, OCI_HTYPE_CPOOL), OCI_SUCCESS);
  EXPECT_EQ(CVOCIFindSharedEnvironment(name.c_str(), nullptr, nullptr, nullptr, nullptr), OCI_NO_DATA);
  EXPECT_EQ(CVOCIWithdrawEnvironment(std::string(64, 'n').c_str()), OCI_SUCCESS);
}
