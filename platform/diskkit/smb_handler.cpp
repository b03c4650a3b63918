/*
 * Holds one set of logon credentials for the process behind a mutex. SMBHandler itself has no
 * data; its methods work on a shared store, whose texts are zeroed before they are replaced or
 * cleared.
 */
#include "platform/diskkit/smb_handler.h"

#include <string.h>

#include <mutex>

namespace {

struct logon_store {
    std::mutex lock;
    bool held = false;
    std::u16string user;
    std::u16string password;
};

logon_store& Store() {
    // Never deleted, so code that runs during static destruction can still use it.
    static logon_store* const store = new logon_store;
    return *store;
}

void Wipe(std::u16string& text) {
    // explicit_bzero is used because a compiler may drop a plain memset on memory that is not read
    // again.
    if (!text.empty()) {
        ::explicit_bzero(text.data(), text.size() * sizeof(char16_t));
    }
    text.clear();
}

void Assign(std::u16string& to, const char16_t* from) {
    Wipe(to);
    if (from != nullptr) {
        to = from;
    }
}

}  // namespace

SMBHandler& SMBHandler::Instance() {
    static SMBHandler instance;
    return instance;
}

void SMBHandler::SetLogonCredentials(const char16_t* user, const char16_t* password) {
    logon_store& store = Store();
    std::lock_guard<std::mutex> lock(store.lock);
    // Assigning into the cleared strings reuses their memory when it is large
    // enough, so a shorter secret does not leave a copy behind.
    Assign(store.user, user);
    Assign(store.password, password);
    // Null arguments are held as empty texts, so this flag, not an empty user, tells whether
    // credentials are set.
    store.held = true;
}

void SMBHandler::ClearLogonCredentials() {
    logon_store& store = Store();
    std::lock_guard<std::mutex> lock(store.lock);
    Wipe(store.user);
    Wipe(store.password);
    store.held = false;
}

std::u16string SMBHandler::LogonUser() const {
    logon_store& store = Store();
    std::lock_guard<std::mutex> lock(store.lock);
    return store.held ? store.user : std::u16string();
}

bool SMBHandler::PasswordMatches(const char16_t* password) const {
    logon_store& store = Store();
    std::lock_guard<std::mutex> lock(store.lock);
    // Null is ruled out first, since comparing a string with a null pointer is undefined.
    return store.held && password != nullptr && store.password == password;
}
