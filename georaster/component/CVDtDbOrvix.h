// The GeoRaster decoder (CLSID_CVDbOrvixDecoder): the content the engine
// makes for an oracle URL,
//   oracle://user@host:port/<raster data table>/<raster id>.georaster?v=1&i=...
// given the engine's database data source. Init logs on with the source's
// user and database, opens the GeoRaster object that the URL's path (raster
// data table) and file name (the raster id, its leading digits, 64-bit)
// name, reads its metadata and makes the recomposer of its compression;
// from then on the decoder is a decode stage over that recomposer. Each
// decode logs on for its own span and off again.
//
// Password: one given through ICVLockable::SetPassword, else the URL's, else
// the keychain's (ICVKeychain2::GetCredentials under the key "user@database"
// with KCQM_DATABASE, plus KCQM_REPROMPT after a refused password; a plain
// ICVKeychain is asked without a key). Only Oracle's "invalid username/
// password" (ORA-01017) asks again, at most kMaxLogonAttempts logons per
// Init; any other logon failure ends Init with E_FAIL. A password that
// logged on replaces what the keychain held for the key. A cancelled
// dialog gives E_ABORT and clears the key in the keychain, so the next open
// asks again. Init never answers E_ACCESSDENIED.
//
// Environments: with the data source's shared Oracle environment
// (ICVOracleContext) the logon goes through its pool under its mutex;
// otherwise the connection has an environment of its own.
//
// Threads (registered "Both"): every call of one decoder runs under the
// decoder's own lock, so two threads decoding with one decoder take turns
// and never log each other off; then the connection's mutex (the shared
// environment's, held for the whole logon span), then the decode stage's.
//
// A failed Init keeps nothing but the password that logged on; Decode and
// DecodeBands of a decoder that is not initialised answer E_INVALIDARG.
// Both log on and prepare the scene; nothing is read outside that span.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/com/CVInterfaces.h"
#include "foundation/support/CVUtils.h"
#include "imagepipeline/com/CVDtImageStageBase.h"

namespace Corvane {

class CVOCIConnection;
class CVOCILogonGuard;
class GeoRasterImage;
class Recomposer;

class CVDtDbOrvix : public CVDtImageStageBase, public ICVLockable, public ICVContentType {
 public:
  // Logons one Init tries before it gives up on refused passwords.
  static constexpr int kMaxLogonAttempts = 4;

  // The class table's creator: E_INVALIDARG for a null out, E_OUTOFMEMORY,
  // E_FAIL when the post-construction check fails; else the non-delegating
  // unknown.
  static HRESULT create(IUnknown* outer, IUnknown** out);

  CVDtDbOrvix();
  ~CVDtDbOrvix() override;
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  // ICVContentImp. Init: S_OK at once when initialised; E_ABORT, E_FAIL,
  // E_OUTOFMEMORY, or the failure of a called interface (see above).
  HRESULT STDMETHODCALLTYPE Init() override;
  // Decode (the base's, which calls this) and DecodeBands: E_INVALIDARG
  // before a successful Init or for a null request; E_FAIL when the logon
  // or the scene's blocks fail; else the base's decode.
  HRESULT STDMETHODCALLTYPE DecodeBands(CVvDecodeBufConfig* config, int32_t quality, const uint16_t* bandMap,
                                        CVvDecodeProgress* reserved) override;

  // ICVLockable. SetPassword keeps a copy (null clears); E_OUTOFMEMORY.
  HRESULT STDMETHODCALLTYPE SetPassword(const char* password) override;
  HRESULT STDMETHODCALLTYPE SetKeychain(ICVKeychain* keychain) override;

  // ICVContentType. No MIME type; the extension is the object's compression
  // ("NONE", "CV-OG2", "CV-OG3", "CV-JP2", "UNKNOWN"), found while logged on;
  // null before Init or when the logon fails.
  const char* STDMETHODCALLTYPE GetMimeType() override { return nullptr; }
  const char* STDMETHODCALLTYPE GetExtension() override;

  // What Init opened (0 and null before).
  int64_t getRasterId() const { return m_rasterId; }
  const std::string& getRasterDataTableName() const { return m_rasterDataTable; }
  GeoRasterImage* getGeoRasterImage() const { return m_gri; }
  Recomposer* getRecomposer() const { return m_recomposer; }

 private:
  HRESULT initLocked();
  // Step by step of Init; each answers what Init answers on failure.
  HRESULT logOnLoop(ICVDatabaseSpecifier* spec, const std::string& key, CVOCILogonGuard& guard);
  HRESULT askKeychain(const std::string& key, bool reprompt);
  HRESULT storeInKeychain(const std::string& key);
  HRESULT makeConnection(ICVDatabaseSpecifier* spec);
  HRESULT openObject(ICVDataSourceBase* source);
  HRESULT makeRecomposer();
  // Drops what a failed Init made (the password stays).
  void releaseObject();
  void setPasswordText(const char* text, size_t length);
  void wipePassword();

  CVMutex m_lock;
  CVOCIConnection* m_cnx = nullptr;     // owned
  Recomposer* m_recomposer = nullptr;  // its stage is the base's image stage, which holds it
  std::string m_password;              // wiped when replaced
  bool m_hasPassword = false;
  ICVKeychain* m_keychain = nullptr;  // held
  GeoRasterImage* m_gri = nullptr;    // held
  std::string m_rasterDataTable;
  int64_t m_rasterId = 0;
};

}  // namespace Corvane
