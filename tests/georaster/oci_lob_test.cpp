// BLOBs through the Oracle-call layer: reads, writes past the end, length,
// trim, Oracle's open and buffering rules, invalid locators and temporary
// BLOBs, checked against the large objects on the server.
#include <gtest/gtest.h>

#include <cstring>

#include "DbTestUtil.h"
#include "platform/oci/ociimpl.h"  // the oid behind a locator

using namespace Corvane;
using namespace cvtest;

namespace {

class OciLob : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    const std::vector<uint8_t> bytes = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // The object is created on the server directly and its oid is put into row 1, so the locator
    // can be checked against an object whose content is known. Row 2 holds a NULL for the
    // empty-locator cases.
    oid = db.loCreate(bytes);
    ASSERT_NE(oid, 0u);
    ASSERT_TRUE(
        db.exec("CREATE TABLE \"SCOTT\".blobs (id int, b oid); ALTER TABLE \"SCOTT\".blobs OWNER TO scott;"
                "INSERT INTO \"SCOTT\".blobs VALUES (1, " +
                std::to_string(oid) + "), (2, NULL)"));
    cnx = logon();
    ASSERT_EQ(OCIDescriptorAlloc(cnx->getEnvH(), reinterpret_cast<void**>(&loc), OCI_DTYPE_LOB, 0, nullptr),
              OCI_SUCCESS);
    ASSERT_EQ(select(1, loc).rc, OCI_SUCCESS);
  }
  void TearDown() override {
    // gtest also runs this after a SetUp that stopped early, when the locator may not have been
    // allocated yet.
    if (loc) OCIDescriptorFree(loc, OCI_DTYPE_LOB);
  }

  Executed select(int id, OCILobLocator* into, sb2* ind = nullptr) { return selectBlob(*cnx, id, into, ind); }
  Executed err(sword rc) { return oraErrorOf(cnx->getErrorH(), rc); }
  ub4 length(OCILobLocator* l) {
    ub4 n = 0;
    EXPECT_EQ(OCILobGetLength(cnx->getSvcCtxH(), cnx->getErrorH(), l, &n), OCI_SUCCESS);
    return n;
  }
  std::string read(ub4 offset, ub4 amount, sword* rc = nullptr) {
    std::string out(amount, '\0');
    // The amount goes in as the number of bytes wanted and comes back as the number read. The
    // string is cut to it, so a short or refused read shows up as a shorter or empty result.
    ub4 amt = amount;
    const sword r = OCILobRead(cnx->getSvcCtxH(), cnx->getErrorH(), loc, &amt, offset, &out[0], amount, nullptr,
                               nullptr, 0, SQLCS_IMPLICIT);
    if (rc) *rc = r;
    out.resize(amt);
    return out;
  }
  sword write(ub4 offset, const std::string& bytes, ub4* written = nullptr) {
    // Passed as one piece, with the full size as the amount; on return it holds the number of
    // bytes written.
    ub4 amt = (ub4)bytes.size();
    const sword r = OCILobWrite(cnx->getSvcCtxH(), cnx->getErrorH(), loc, &amt, offset, const_cast<char*>(bytes.data()),
                                (ub4)bytes.size(), OCI_ONE_PIECE, nullptr, nullptr, 0, SQLCS_IMPLICIT);
    if (written) *written = amt;
    return r;
  }
  // Goes through the test's own access to the server by oid, not through the locator, so it shows
  // committed bytes and not those pending on cnx.
  std::string serverBytes(uint32_t o) {
    const std::vector<uint8_t> v = db.loGet(o);
    return std::string(v.begin(), v.end());
  }

  uint32_t oid = 0;
  std::unique_ptr<CVOCIConnection> cnx;
  OCILobLocator* loc = nullptr;
};

}  // namespace

TEST_F(OciLob, ReadsWritesPastTheEndAndTrims) {
  EXPECT_EQ(length(loc), 10u);
  EXPECT_EQ(read(3, 4), "2345");
  EXPECT_EQ(read(9, 100), "89");  // the bytes that are left
  sword rc;
  // Offset 11 is just past the ten bytes. Reading there is no error but yields nothing, unlike
  // offset 0.
  EXPECT_EQ(read(11, 4, &rc), "");
  EXPECT_EQ(rc, OCI_SUCCESS);
  EXPECT_EQ(read(0, 4, &rc), "");
  EXPECT_EQ(err(rc).code, 24801);  // offsets count from 1

  ub4 written = 0;
  // Ten bytes are present, so writing at 15 leaves positions 11 to 14 as a gap and puts "abc" at
  // 15 to 17, which makes the length 17.
  EXPECT_EQ(write(15, "abc", &written), OCI_SUCCESS);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(length(loc), 17u);
  EXPECT_EQ(read(10, 8), std::string("9\0\0\0\0abc", 8));  // the gap reads as zero bytes
  EXPECT_EQ(OCILobTrim(cnx->getSvcCtxH(), cnx->getErrorH(), loc, 12), OCI_SUCCESS);
  // The length is 12 by now, and a trim to 13 is refused because trimming cannot lengthen a BLOB.
  EXPECT_EQ(err(OCILobTrim(cnx->getSvcCtxH(), cnx->getErrorH(), loc, 13)).code, 22926);
  EXPECT_EQ(serverBytes(oid), "0123456789");  // nothing committed yet
  EXPECT_EQ(cnx->disconnect(), 0u);           // logoff commits
  // The ten digits and two of the gap's zero bytes remain. The explicit length is needed because
  // the literal contains zero bytes.
  EXPECT_EQ(serverBytes(oid), std::string("0123456789\0\0", 12));
}

TEST_F(OciLob, BufferedWritesAreUnseenByLengthUntilFlushed) {
  ASSERT_EQ(OCILobEnableBuffering(cnx->getSvcCtxH(), cnx->getErrorH(), loc), OCI_SUCCESS);
  EXPECT_EQ(write(11, "ab"), OCI_SUCCESS);
  EXPECT_EQ(write(13, "cd"), OCI_SUCCESS);  // follows the buffered bytes
  EXPECT_EQ(length(loc), 10u);              // Oracle's length does not show them
  EXPECT_EQ(err(OCILobTrim(cnx->getSvcCtxH(), cnx->getErrorH(), loc, 5)).code, 22279);
  EXPECT_EQ(OCILobFlushBuffer(cnx->getSvcCtxH(), cnx->getErrorH(), loc, OCI_DEFAULT), OCI_SUCCESS);
  // The two buffered pieces cover positions 11 to 14, so the length grows from 10 to 14 in one
  // step.
  EXPECT_EQ(length(loc), 14u);
  // Flushing did not switch buffering off; this write goes to the buffer again.
  EXPECT_EQ(write(1, "X"), OCI_SUCCESS);
  EXPECT_EQ(read(1, 3), "X12");  // a read sees what is buffered
  EXPECT_EQ(write(2, "Y"), OCI_SUCCESS);
  ASSERT_EQ(OCILobDisableBuffering(cnx->getSvcCtxH(), cnx->getErrorH(), loc), OCI_SUCCESS);  // and writes it
  EXPECT_EQ(cnx->disconnect(), 0u);
  EXPECT_EQ(serverBytes(oid), "XY23456789abcd");
}

TEST_F(OciLob, OpenCloseAndInvalidLocators) {
  OCISvcCtx* svc = cnx->getSvcCtxH();
  OCIError* e = cnx->getErrorH();
  // Starts as 1 so that the expected 0 shows the call really set it.
  boolean open = 1;
  EXPECT_EQ(OCILobIsOpen(svc, e, loc, &open), OCI_SUCCESS);
  EXPECT_EQ(open, 0);
  EXPECT_EQ(OCILobOpen(svc, e, loc, OCI_LOB_READONLY), OCI_SUCCESS);
  EXPECT_EQ(err(OCILobOpen(svc, e, loc, OCI_LOB_READONLY)).code, 22293);
  // The locator is open for reading, which blocks the write although the session itself may change
  // the object.
  EXPECT_EQ(err(write(1, "z")).code, 22294);
  EXPECT_EQ(OCILobIsOpen(svc, e, loc, &open), OCI_SUCCESS);
  EXPECT_EQ(open, 1);
  EXPECT_EQ(OCILobClose(svc, e, loc), OCI_SUCCESS);
  EXPECT_EQ(err(OCILobClose(svc, e, loc)).code, 22289);
  EXPECT_EQ(err(OCILobOpen(svc, e, loc, 3)).code, 24801);

  // a NULL column leaves the locator empty; a removed object is invalid
  OCILobLocator* none = nullptr;
  ASSERT_EQ(OCIDescriptorAlloc(cnx->getEnvH(), reinterpret_cast<void**>(&none), OCI_DTYPE_LOB, 0, nullptr),
            OCI_SUCCESS);
  // Without an indicator the NULL is an error; the second select passes one and succeeds with -1.
  EXPECT_EQ(select(2, none).code, 1405);
  sb2 ind = 0;
  EXPECT_EQ(select(2, none, &ind).rc, OCI_SUCCESS);
  EXPECT_EQ(ind, -1);
  ub4 n = 0;
  EXPECT_EQ(err(OCILobGetLength(svc, e, none, &n)).code, 22275);
  // The object is removed behind the session's back while loc still carries its oid, so the calls
  // that follow have to find out from the server that it is gone.
  ASSERT_TRUE(db.exec("SELECT lo_unlink(" + std::to_string(oid) + ")"));
  EXPECT_EQ(err(OCILobGetLength(svc, e, loc, &n)).code, 22275);
  EXPECT_EQ(err(OCILobOpen(svc, e, loc, OCI_LOB_READONLY)).code, 22275);
  EXPECT_EQ(runSql(*cnx, "SELECT 1").rc, OCI_SUCCESS);  // the session goes on
  OCIDescriptorFree(none, OCI_DTYPE_LOB);
}

TEST_F(OciLob, TemporaryBlobsEndWithTheSessionOrWhenFreed) {
  OCILobLocator* kept = nullptr;
  OCILobLocator* freed = nullptr;
  for (OCILobLocator** l : {&kept, &freed}) {
    ASSERT_EQ(OCIDescriptorAlloc(cnx->getEnvH(), reinterpret_cast<void**>(l), OCI_DTYPE_LOB, 0, nullptr), OCI_SUCCESS);
    ASSERT_EQ(OCILobCreateTemporary(cnx->getSvcCtxH(), cnx->getErrorH(), *l, 0, SQLCS_IMPLICIT, OCI_TEMP_BLOB, 0,
                                    OCI_DURATION_SESSION),
              OCI_SUCCESS);
    boolean temporary = 0;
    EXPECT_EQ(OCILobIsTemporary(cnx->getEnvH(), cnx->getErrorH(), *l, &temporary), OCI_SUCCESS);
    EXPECT_EQ(temporary, 1);
  }
  // The oids are copied now because the locators no longer serve to find the objects once these
  // are freed or the session has ended.
  const uint32_t keptOid = kept->oid, freedOid = freed->oid;
  EXPECT_TRUE(db.loExists(keptOid));
  EXPECT_TRUE(db.loExists(freedOid));
  ub4 amt = 3;
  EXPECT_EQ(OCILobWrite(cnx->getSvcCtxH(), cnx->getErrorH(), kept, &amt, 1, const_cast<char*>("tmp"), 3, OCI_ONE_PIECE,
                        nullptr, nullptr, 0, SQLCS_IMPLICIT),
            OCI_SUCCESS);
  EXPECT_EQ(OCILobFreeTemporary(cnx->getSvcCtxH(), cnx->getErrorH(), freed), OCI_SUCCESS);
  // loc points to the BLOB stored in the table, so freeing it as a temporary one must fail and
  // leave the object in place, as the check after the logoff confirms.
  EXPECT_EQ(err(OCILobFreeTemporary(cnx->getSvcCtxH(), cnx->getErrorH(), loc)).code, 24801);  // not temporary
  EXPECT_EQ(cnx->disconnect(), 0u);
  EXPECT_FALSE(db.loExists(freedOid));
  EXPECT_FALSE(db.loExists(keptOid));  // the logoff took it
  EXPECT_TRUE(db.loExists(oid));
  // Ending a temporary BLOB does not release its descriptor, so both are freed here, after the
  // logoff.
  OCIDescriptorFree(kept, OCI_DTYPE_LOB);
  OCIDescriptorFree(freed, OCI_DTYPE_LOB);
}
