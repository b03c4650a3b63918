/*
 * Keeps one process-wide state, created on first use, under a lock that each static setter,
 * getLocalEID and getIterator takes for the length of the call. Configuration objects hold nothing
 * themselves: getIterator copies the key map, and values are then parsed from that copy without
 * the lock, so a later setValue does not show in an iterator already taken. The mutex is not
 * recursive, so code that holds it must not call another locking method.
 */
#include "platform/agent/configuration.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace QXL {

namespace {

struct ConfigurationState {
    std::mutex lock;
    std::string eid = "local-node";
    std::map<std::string, std::string> values;
    bool no_iterator = false;
};

ConfigurationState& State() {
    static ConfigurationState state;
    return state;
}

}  // namespace

int QXLConfigurationIterator::getValue(const std::string& key, int& value) const {
    auto found = values_.find(key);
    // An empty text is refused here because strtol would give 0 for it with end at the terminator,
    // which the checks below would accept.
    if (found == values_.end() || found->second.empty())
        return -1;
    // strtol sets errno on overflow but never clears it, so an old error would refuse a good
    // number. "12x" fails since end stops at the x.
    errno = 0;
    char* end = nullptr;
    const long number = std::strtol(found->second.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || number < INT32_MIN || number > INT32_MAX)
        return -1;
    value = static_cast<int>(number);
    return 0;
}

int QXLConfigurationIterator::getValue(const std::string& key, std::string& value) const {
    auto found = values_.find(key);
    if (found == values_.end())
        return -1;
    value = found->second;
    return 0;
}

std::string QXLConfiguration::getLocalEID() {
    std::lock_guard<std::mutex> hold(State().lock);
    return State().eid;
}

void QXLConfiguration::setLocalEID(const std::string& eid) {
    std::lock_guard<std::mutex> hold(State().lock);
    State().eid = eid;
}

std::shared_ptr<QXLConfiguration> QXLConfiguration::getLocalConfig() {
    return std::make_shared<QXLConfiguration>();
}

std::unique_ptr<QXLConfigurationIterator> QXLConfiguration::getIterator() const {
    std::lock_guard<std::mutex> hold(State().lock);
    if (State().no_iterator)
        return nullptr;
    return std::make_unique<QXLConfigurationIterator>(State().values);
}

void QXLConfiguration::setValue(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> hold(State().lock);
    State().values[key] = value;
}

void QXLConfiguration::removeValue(const std::string& key) {
    std::lock_guard<std::mutex> hold(State().lock);
    State().values.erase(key);
}

void QXLConfiguration::setNoIterator(bool no_iterator) {
    std::lock_guard<std::mutex> hold(State().lock);
    State().no_iterator = no_iterator;
}

}  // namespace QXL
