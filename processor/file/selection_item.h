// One item of a selection: a directory and item pair with logon data. It
// answers Credential itself and every other query with a fresh holder of the
// item, made by the factories (a root folder holder when it names the
// directory itself).
//
// The password is kept in storage of its own (never shared with a caller's
// string) and wiped when it is replaced, cleared or released.
#pragma once

#include <memory>

#include "file/dir.h"
#include "file/identifier.h"
#include "processor/gc/autoref.h"
#include "processor/utils/browser.h"

namespace Processor {

class FileSelectionItem final : public virtual Credential {
  public:
    // dir and id are copied; a null id stands for the directory itself.
    FileSelectionItem(const i_dir* dir, const file_identifier* id, const String& user,
                      const String& password);
    ~FileSelectionItem() override;

    const MetaClass* GetInterfaceClass() const override { return Credential::GetMetaClass(); }
    QueryResult _QueryInterface(iface_id id) const override;

    void GetUserName(String& out) const override;
    void GetPassword(String& out) const override;
    bool SetUserName(const String& name) override;
    bool SetPassword(const String& password) override;
    void Clear() override;
    bool IsExist() const override;

  private:
    std::unique_ptr<i_dir> dir_;
    std::unique_ptr<file_identifier> id_;
    String user_;
    String password_;
};

// Overwrites the string's storage with zeros and empties it.
void WipeString(String& text);

}  // namespace Processor
