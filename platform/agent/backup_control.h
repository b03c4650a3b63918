// The agent's backup services that a plug-in starts and stops, and the names
// under which a container-node plug-in registers its prototypes.
//
// The managers' start and stop only count (a test reads how often each ran);
// the counts are atomic because requests and tests read them from any thread.
#pragma once

#include <string>

namespace QXA {

struct QXAEnv {
    // The container type of this agent; the stand-in's is "qx".
    static const char* const type;
};

}  // namespace QXA

namespace QXL {

struct BackupControl {
    // The name of a backup control for a container type, an operating
    // system and a variant: "TYPE-OS", with "-VARIANT" when it is not 0.
    class Name {
      public:
        Name(const char* type, const char* system, int variant);
        const std::string& string() const noexcept { return text_; }

      private:
        std::string text_;
    };
};

// The agent's local backup managers.
void initQXLBackupManagerLocal();
void finiQXLBackupManagerLocal();
void initQXABackupManagerLocal();
void finiQXABackupManagerLocal();
// How many of the managers are started now (0, 1 or 2); never below 0.
int backupManagersStarted();

}  // namespace QXL
