/*
 * Holds one set of key settings for the whole process behind a mutex. Readers receive a full copy
 * and writers replace the full set, so no reader sees a new salt with an old vector.
 */
#include "waveletcodec/keys/CVKeySettings.h"

#include <cstring>
#include <mutex>

namespace Corvane {

CVKeySettings::CVKeySettings() : passwordSalt(CV_KEY_DEFAULT_PASSWORD_SALT) {
  std::memcpy(cipherIV, CV_KEY_DEFAULT_CIPHER_IV, sizeof(cipherIV));
}

namespace {

struct SettingsHolder {
  std::mutex lock;
  CVKeySettings settings;
};

SettingsHolder& holder() {
  static SettingsHolder* h = new SettingsHolder();  // never destroyed: usable during exit
  return *h;
}

}  // namespace

CVKeySettings keySettings() {
  SettingsHolder& h = holder();
  std::lock_guard<std::mutex> g(h.lock);
  return h.settings;
}

void setKeySettings(const CVKeySettings& settings) {
  SettingsHolder& h = holder();
  std::lock_guard<std::mutex> g(h.lock);
  h.settings = settings;
}

}  // namespace Corvane
