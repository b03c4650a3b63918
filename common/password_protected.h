// How an archive takes its password, whatever kind of archive it is.
//
// Why here: the file-archive reader and builder of the operations and the
// partition-image reader and builder are told their password in one way, and
// the two layers do not see each other; the foundation is the one place both
// may include. A pure interface: nothing here knows what a password unlocks.
#pragma once

class PasswordProtected {
  public:
    PasswordProtected() = default;
    PasswordProtected(const PasswordProtected&) = delete;
    PasswordProtected& operator=(const PasswordProtected&) = delete;
    virtual ~PasswordProtected() = default;

    // True when text (length bytes; a null text with length 0 is the empty
    // password) unlocks the archive.
    virtual bool SetPassword(const char* text, unsigned length) = 0;
};
