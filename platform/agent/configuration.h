// The agent's configuration: this node's EID and its key store.
//
// Keys are paths ("/qxlin_backup_serializer/backend") with integer or text
// values. A reader takes the local configuration and then its iterator; in
// the "no iterator" mode (an agent whose configuration could not be read)
// there is no iterator, and readers must then keep their defaults.
//
// Process-wide, read from every request thread, set by the node tools at
// start-up and by tests: all of it is under its lock.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace QXL {

class QXLConfigurationIterator {
  public:
    explicit QXLConfigurationIterator(std::map<std::string, std::string> values)
        : values_(std::move(values)) {}
    // 0 and the value when the key holds one of that type; -1 otherwise,
    // leaving value unchanged.
    int getValue(const std::string& key, int& value) const;
    int getValue(const std::string& key, std::string& value) const;

  private:
    std::map<std::string, std::string> values_;
};

class QXLConfiguration {
  public:
    static std::string getLocalEID();
    static void setLocalEID(const std::string& eid);

    static std::shared_ptr<QXLConfiguration> getLocalConfig();
    // A snapshot of the keys; null in the "no iterator" mode.
    std::unique_ptr<QXLConfigurationIterator> getIterator() const;

    static void setValue(const std::string& key, const std::string& value);
    static void removeValue(const std::string& key);
    static void setNoIterator(bool no_iterator);
};

}  // namespace QXL
