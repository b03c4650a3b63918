// Stand-in for the network-share kit's logon store: the credentials used for
// later share connections, held process-wide, each setting replacing the one
// before. They are kept in memory only and never written anywhere; replaced
// and cleared credentials are overwritten before their memory is given back.
#pragma once

#include <string>

class SMBHandler {
  public:
    static SMBHandler& Instance();

    void SetLogonCredentials(const char16_t* user, const char16_t* password);
    void ClearLogonCredentials();
    // The user of the current credentials; empty when there are none.
    std::u16string LogonUser() const;
    // True when credentials are held and their password is password (for the
    // connection code and for tests; the password itself is never handed out).
    bool PasswordMatches(const char16_t* password) const;

  private:
    SMBHandler() = default;
};
