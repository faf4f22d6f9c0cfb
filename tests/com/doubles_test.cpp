// The stand-ins of the neighbouring components behave as their interfaces say.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "support/CVTestDoubles.h"

using namespace Corvane;
using namespace Corvane::testing;

namespace {

// Tests the memory object, data source and keychain doubles through the interfaces they hand out.
// query turns a failed QueryInterface into null and a successful one into a reference that the
// caller must release. The data source test starts from a real temporary file, moves from one
// interface to the next, and ends by checking that the last Release returns 0, so a leaked
// reference would show.
template <class I>
I* query(IUnknown* unknown, const IID& iid) {
  I* out = nullptr;
  return SUCCEEDED(unknown->QueryInterface(iid, reinterpret_cast<void**>(&out))) ? out : nullptr;
}

}  // namespace

TEST(TestDoubles, MemoryObjectSemantics) {
  ICVMemoryObject* m = nullptr;
  ASSERT_EQ(newTextObject("secret", &m, false), S_OK);
  // Six characters plus the terminating NUL, which lets the data be read as a C string.
  EXPECT_EQ(m->GetDataSize(), 7u);
  EXPECT_STREQ(static_cast<const char*>(m->GetDataPtr()), "secret");
  void* bytes = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(m->GetData(&bytes, &length), S_OK);
  EXPECT_EQ(bytes, m->GetDataPtr());
  EXPECT_EQ(length, 7u);
  EXPECT_EQ(m->GetData(nullptr, &length), E_INVALIDARG);
  EXPECT_EQ(m->GetData(&bytes, nullptr), E_INVALIDARG);
  EXPECT_EQ(m->SetData("ab", 2), S_OK);
  EXPECT_EQ(m->GetDataSize(), 2u);
  // The two new bytes carry no terminator, so they are compared by length.
  EXPECT_EQ(std::memcmp(m->GetDataPtr(), "ab", 2), 0);
  EXPECT_EQ(m->SetData(nullptr, 5), S_OK);  // just frees
  EXPECT_EQ(m->GetDataSize(), 0u);
  EXPECT_EQ(m->GetDataPtr(), nullptr);
  EXPECT_EQ(m->Release(), 0u);
}

TEST(TestDoubles, StreamAndLogWriterPartsSitBehindTheirInterfaces) {
  char path[] = "/tmp/cvdsXXXXXX.ovx";
  // The 4 is the length of ".ovx": mkstemps needs the six X right before that suffix and rewrites
  // them in path, which then names the real file.
  int fd = mkstemps(path, 4);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "ORVIX", 5), 5);
  close(fd);

  CVTestDataSource* source = new CVTestDataSource();
  source->setMemoryObjectsByClsid(false);
  ICVMemoryObject* ext = nullptr;
  ASSERT_EQ(source->Init((std::string("file://") + path).c_str(), &ext), S_OK);
  EXPECT_STREQ(static_cast<const char*>(ext->GetDataPtr()), "ovx");
  ext->Release();

  ICVSimpleDataSource* simple = query<ICVSimpleDataSource>(source->nonDelegatingUnknown(), IID_ICVSimpleDataSource);
  ASSERT_NE(simple, nullptr);
  ICVMemoryObject* name = nullptr;
  EXPECT_EQ(simple->GetContent(nullptr), E_INVALIDARG);
  ASSERT_EQ(simple->GetContent(&name), S_OK);
  EXPECT_STREQ(static_cast<const char*>(name->GetDataPtr()), path);
  name->Release();

  ICVDataAccessorByte* accessor = query<ICVDataAccessorByte>(simple, IID_ICVDataAccessorByte);
  ASSERT_NE(accessor, nullptr);
  ICVStream* stream = nullptr;
  ASSERT_EQ(accessor->GetByteStream(&stream), S_OK);
  CVIOStreamInf* s = streamOf(stream);
  EXPECT_FALSE(s->isOpen());  // handed out unopened
  ASSERT_EQ(s->open(), CV_OK);
  uint8_t buf[8] = {0};
  // Asking for 8 bytes of a 5-byte file gives a short count.
  EXPECT_EQ(s->read(buf, 8), 5u);
  EXPECT_EQ(std::memcmp(buf, "ORVIX", 5), 0);
  stream->Release();
  accessor->Release();

  ICVDataSourceInfo* info = query<ICVDataSourceInfo>(simple, IID_ICVDataSourceInfo);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(std::string(info->GetName()), std::string("file://") + path);
  // hi starts at 1 so that finding 0 later shows that GetSize wrote it.
  uint32_t lo = 0, hi = 1;
  info->GetSize(&lo, &hi);
  EXPECT_EQ(lo, 5u);
  EXPECT_EQ(hi, 0u);
  info->Release();
  EXPECT_EQ(query<ICVGeoSpatialInfo>(simple, IID_ICVGeoSpatialInfo), nullptr);  // no domain given
  simple->Release();
  EXPECT_EQ(source->Release(), 0u);
  unlink(path);
}

TEST(TestDoubles, KeychainAnswersThePasswordOrAFailure) {
  CVTestKeychain* keychain = new CVTestKeychain(nullptr, false);
  // A non-null dummy, so that the null check below proves that the failing call cleared the
  // pointer.
  ICVMemoryObject* password = reinterpret_cast<ICVMemoryObject*>(1);
  EXPECT_TRUE(FAILED(keychain->GetCredentials(&password)));
  EXPECT_EQ(password, nullptr);
  keychain->setPassword("pa55");
  ASSERT_GE(keychain->GetCredentials(&password), 0);
  EXPECT_STREQ(static_cast<const char*>(password->GetDataPtr()), "pa55");
  password->Release();
  // The failed call counts too: one without a password, one with it.
  EXPECT_EQ(keychain->calls(), 2);
  keychain->Release();
}
