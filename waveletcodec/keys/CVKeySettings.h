// The two constants that locked images depend on: the cipher's initialisation
// vector and the salt that turns a password into a key text. Files locked by
// any earlier release were made with the default values, so changing either
// makes those files unreadable; they are settings, not code, so that a site
// that must use other values can do so in one place.
//
// Readers take a copy (keySettings); Encryption copies the vector when it is
// constructed, deriveKeyText reads the salt on every call.
#pragma once

#include <cstdint>
#include <string>

namespace Corvane {

// Default initialisation vector of the 64-bit cipher feedback, first byte
// first: 5A 1C 93 E0 7B 24 D8 6F.
inline constexpr uint8_t CV_KEY_DEFAULT_CIPHER_IV[8] = {0x5A, 0x1C, 0x93, 0xE0, 0x7B, 0x24, 0xD8, 0x6F};
// Default salt of the password providers (provider type 1), 75 characters.
inline constexpr const char CV_KEY_DEFAULT_PASSWORD_SALT[] =
    "Wq7 Ft.K3r-Mnbd-5 Hxzp 48Ja P2Vq,;c 61tu v'e2k rmqa8 wuz35hyd 7pqowlezxcvbn";

struct CVKeySettings {
  uint8_t cipherIV[8];
  std::string passwordSalt;

  CVKeySettings();  // the defaults above
};

// A copy of the settings in force (thread-safe).
CVKeySettings keySettings();
// Replaces the settings for everything made or derived afterwards.
void setKeySettings(const CVKeySettings& settings);

}  // namespace Corvane
