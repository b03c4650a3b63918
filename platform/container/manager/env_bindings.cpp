// The agent's EID bindings of containers: see env_manager.h.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/agent/last_error.h"
#include "platform/agent/records/guid.h"
#include "platform/container/manager/env_manager.h"
#include "platform/container/registry/config_parser.h"
#include "platform/container/registry/registry.h"

namespace QXA {
namespace {

// What the agent knows of a container under one EID. A veid of 0 means that no number is recorded,
// an empty private_area that no path is; addNewEnv fills the first and updateEnvEID the second, in
// either order.
struct Binding {
    unsigned veid = 0;
    std::string private_area;
};

// The EID's text form, "" when it is no GUID (braces allowed around it).
std::string CanonicalEid(const std::string& text) {
    std::string bare = text;
    if (bare.size() >= 2 && bare.front() == '{' && bare.back() == '}') {
        bare = bare.substr(1, bare.size() - 2);
    }
    QXL::QXLEID eid;
    // The null GUID is refused like malformed text. toString() gives the one spelling used for
    // file names and map keys, so EIDs can afterwards be compared as plain strings.
    return eid.fromString(bare) && !eid.isNull() ? eid.toString() : std::string();
}

// "/a/b//" becomes "/a/b" while a lone "/" stays, so paths that differ only in trailing slashes
// compare equal.
std::string TrimSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string BindingFolder() {
    return QXAEnvMLocal::BaseFolder() + "/envs";
}

int MakeFolders(const std::string& folder) {
    // Each pass creates the prefix that ends before the next slash. The search starts at 1 because
    // the prefix before the leading slash would be empty; npos marks the last pass, which makes
    // the whole folder.
    for (std::size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
        const std::string part = at == std::string::npos ? folder : folder.substr(0, at);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            return errno;
        }
        if (at == std::string::npos) {
            return 0;
        }
    }
}

// Holds "envs.lock" for one read-modify-write of the bindings.
class BindingLock {
public:
    // The folders come first because envs.lock lies in the parent of the bindings folder, which
    // may not exist yet. On a failure fd_ ends as -1, so a user of this class must test held()
    // before changing bindings.
    BindingLock() {
        if (MakeFolders(BindingFolder()) != 0) {
            return;
        }
        fd_ = ::open((QXAEnvMLocal::BaseFolder() + "/envs.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
            }
        }
    }
    ~BindingLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    BindingLock(const BindingLock&) = delete;
    BindingLock& operator=(const BindingLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Returns the bindings keyed by canonical EID; a folder that cannot be opened counts as having
// none. No lock is taken here: a caller that only reads still sees whole files, since WriteBinding
// replaces them by rename, but one that writes back must hold BindingLock from before this call.
std::map<std::string, Binding> ReadBindings() {
    std::map<std::string, Binding> out;
    DIR* dir = ::opendir(BindingFolder().c_str());
    if (dir == nullptr) {
        return out;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // The name has to end in ".conf", so "X.conf.new", the temporary file of WriteBinding, is
        // passed over.
        const std::size_t dot = name.rfind(".conf");
        if (dot == std::string::npos || dot + 5 != name.size()) {
            continue;
        }
        const std::string eid = CanonicalEid(name.substr(0, dot));
        QXAEnvConfigBashParser parser;
        // The name must already be in canonical spelling, the one WriteBinding uses, so that each
        // key of the map leads back to its own file.
        if (eid.empty() || eid != name.substr(0, dot) || parser.parseFile(BindingFolder() + "/" + name) != 0) {
            continue;  // not one of ours
        }
        Binding binding;
        const std::string veid = parser.get("VEID");
        // An empty VEID is valid and leaves the number 0, but one that does not parse drops the
        // whole binding.
        if (!veid.empty() && !ContainerPlatform::ParseVeid(veid, &binding.veid)) {
            continue;
        }
        binding.private_area = parser.get("VE_PRIVATE");
        out[eid] = binding;
    }
    ::closedir(dir);
    return out;
}

int WriteBinding(const std::string& eid, const Binding& binding) {
    std::string text = "# Container " + eid + " as the agent knows it\n";
    if (binding.veid != 0) {
        text += "VEID=\"" + std::to_string(binding.veid) + "\"\n";
    }
    if (!binding.private_area.empty()) {
        text += "VE_PRIVATE=" + QuoteConfigValue(binding.private_area) + "\n";
    }
    const std::string path = BindingFolder() + "/" + eid + ".conf";
    // The text goes to a second file in the same folder, and rename() then swaps it in at one
    // stroke, so a reader finds the old binding or the new one. The temporary name is fixed per
    // EID, so the caller must hold BindingLock or two writers would share it.
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Closed even when the write failed, so that the descriptor does not leak.
    const bool closed = fd >= 0 && ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        QXL::setErrorMessage("Cannot record container %s: %s", eid.c_str(), std::strerror(errno));
        ::unlink(temporary.c_str());
        return -1;
    }
    return 0;
}

// The registered containers by number; broken files are left out.
std::map<unsigned, ContainerPlatform::ContainerRecord> Registered(std::string* error) {
    std::map<unsigned, ContainerPlatform::ContainerRecord> out;
    std::vector<unsigned> veids;
    if (ContainerPlatform::ListContainers(&veids, error) != 0) {
        return out;
    }
    for (const unsigned veid : veids) {
        ContainerPlatform::ContainerRecord record;
        // Load failures go to a string nobody reads, because findByEid takes any text in *error as
        // a failed listing.
        std::string ignored;
        if (ContainerPlatform::LoadContainer(veid, &record, &ignored) == 0) {
            out[veid] = std::move(record);
        }
    }
    return out;
}

// The registered container that carries eid (canonical), 0 when none.
unsigned RegisteredWith(const std::map<unsigned, ContainerPlatform::ContainerRecord>& registered,
                        const std::string& eid) {
    for (const auto& [veid, record] : registered) {
        // The record's EID may be spelled in another way, so it is made canonical first. One that
        // is no GUID turns into "", which is why eid must not be empty here.
        if (CanonicalEid(record.eid) == eid) {
            return veid;
        }
    }
    return 0;
}

int RefuseEid(const std::string& eid) {
    QXL::setErrorMessage("'%s' is no container EID", eid.c_str());
    return -1;
}

}  // namespace

int QXAEnvMLocal::findByEid(const std::string& eid, unsigned* veid) {
    *veid = 0;
    const std::string canonical = CanonicalEid(eid);
    if (canonical.empty()) {
        return RefuseEid(eid);
    }
    std::string error;
    const auto registered = Registered(&error);
    if (!error.empty()) {
        QXL::setErrorMessage("%s", error.c_str());
        return -1;
    }
    if (const unsigned found = RegisteredWith(registered, canonical); found != 0) {
        *veid = found;
        return 0;
    }
    // Reached only when no registered container carries the EID. A binding that has just a private
    // area leaves *veid at 0, the same answer as for no binding.
    const auto bindings = ReadBindings();
    const auto bound = bindings.find(canonical);
    if (bound != bindings.end()) {
        *veid = bound->second.veid;
    }
    return 0;
}

int QXAEnvMLocal::addNewEnv(unsigned veid, const std::string& eid) {
    const std::string canonical = CanonicalEid(eid);
    if (canonical.empty()) {
        return RefuseEid(eid);
    }
    // Held until return, so that of two processes adding at once the second sees the first one's
    // binding in its checks.
    BindingLock lock;
    if (!lock.held()) {
        QXL::setErrorMessage("Cannot lock the agent's containers: %s", std::strerror(errno));
        return -1;
    }
    std::string error;
    const auto registered = Registered(&error);
    const unsigned carrier = RegisteredWith(registered, canonical);
    if (carrier != 0 && carrier != veid) {
        QXL::setErrorMessage("EID %s belongs to container %u", canonical.c_str(), carrier);
        return -1;
    }
    const auto own = registered.find(veid);
    if (own != registered.end() && !own->second.eid.empty() && CanonicalEid(own->second.eid) != canonical) {
        QXL::setErrorMessage("Container %u has the EID %s", veid, own->second.eid.c_str());
        return -1;
    }
    auto bindings = ReadBindings();
    // With EID A bound to 105, adding 105 under B fails here, while adding 105 under A again goes
    // on.
    for (const auto& [other, binding] : bindings) {
        if (other != canonical && binding.veid == veid) {
            QXL::setErrorMessage("Container %u is known as %s", veid, other.c_str());
            return -1;
        }
    }
    if (carrier == veid) {
        return 0;
    }
    // An existing entry is reused, so a private area recorded earlier by updateEnvEID is written
    // back together with the number.
    Binding& binding = bindings[canonical];
    binding.veid = veid;
    return WriteBinding(canonical, binding);
}

int QXAEnvMLocal::updateEnvEID(const std::string& eid, const std::string& private_area) {
    const std::string canonical = CanonicalEid(eid);
    if (canonical.empty()) {
        return RefuseEid(eid);
    }
    if (private_area.empty() || private_area[0] != '/') {
        QXL::setErrorMessage("'%s' is no private area", private_area.c_str());
        return -1;
    }
    const std::string wanted = TrimSlashes(private_area);
    BindingLock lock;
    if (!lock.held()) {
        QXL::setErrorMessage("Cannot lock the agent's containers: %s", std::strerror(errno));
        return -1;
    }
    std::string error;
    const auto registered = Registered(&error);
    // Whether a registered container owns the private area decides where the EID goes: into that
    // container's registry record, or, with owner left at 0, into a binding file.
    unsigned owner = 0;
    for (const auto& [veid, record] : registered) {
        if (TrimSlashes(record.private_area) == wanted) {
            owner = veid;
            break;
        }
    }
    const unsigned carrier = RegisteredWith(registered, canonical);
    // A carrier equal to owner passes, so repeating the call for the same container is no
    // conflict. With no owner, a registered carrier is refused.
    if (carrier != 0 && carrier != owner) {
        QXL::setErrorMessage("EID %s belongs to container %u", canonical.c_str(), carrier);
        return -1;
    }
    if (owner != 0) {
        // The registry is updated before the binding file goes, so a failure here leaves the
        // binding in place. The result of the unlink is ignored, since there may be no such file.
        if (ContainerPlatform::UpdateContainer(owner, {{"EID", canonical}}, &error) != 0) {
            QXL::setErrorMessage("%s", error.c_str());
            return -1;
        }
        ::unlink((BindingFolder() + "/" + canonical + ".conf").c_str());
        return 0;
    }
    auto bindings = ReadBindings();
    Binding& binding = bindings[canonical];
    binding.private_area = wanted;
    return WriteBinding(canonical, binding);
}

std::string QXAEnvMLocal::boundEid(unsigned veid, const std::string& private_area) {
    const std::string wanted = TrimSlashes(private_area);
    std::string by_number;
    for (const auto& [eid, binding] : ReadBindings()) {
        // A match by private area returns at once and beats a match by number, which is only
        // remembered. If A holds number 105 and B the wanted area, asking for both gives B,
        // whichever comes first. The stored path needs no trimming, as updateEnvEID stores it
        // trimmed.
        if (!binding.private_area.empty() && binding.private_area == wanted) {
            return eid;
        }
        // Bindings without a number hold 0, so without the test for 0 a veid of 0 would match
        // them.
        if (binding.veid == veid && veid != 0 && by_number.empty()) {
            by_number = eid;
        }
    }
    return by_number;
}

}  // namespace QXA
