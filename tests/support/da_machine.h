// The engine's disk layer started over the machine of machine_table.h: the
// disk kit stand-in reads that mount table instead of the real one.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "da_api/da_property.h"
#include "da_api/da_startup.h"
#include "platform/diskkit/kit_history.h"
#include "platform/diskkit/kit_model.h"
#include "tests/support/machine_table.h"

namespace test {

// The plug-in's start-up flags: ev_disk and ev_show.
inline constexpr unsigned kPluginFlags = DA_STARTUP_EV_DISK | DA_STARTUP_EV_SHOW;

class DaMachine : public ::testing::Test {
  protected:
    void SetUp() override {
        diskkit::Model().SetMountTableText(kMachineTable);
        DaStartup(kPluginFlags);
    }
    void TearDown() override {
        DaCleanup();
        diskkit::Model().SetMountTableText("");
    }

    static std::uint32_t Partition(std::uint32_t major, std::uint32_t minor) {
        return diskkit::Model().PartitionOfDevice(major, minor);
    }
    static std::uint32_t DiskOf(std::uint32_t partition) {
        return diskkit::Model().GetPartition(partition).value().disk;
    }
    static da_value Get(da_property property) { return DaGetProperty(property); }
    static da_value Set(da_property property, da_value value) {
        return DaSetProperty(property, value);
    }
    static da_value Error() { return DaGetProperty(DAP_ERROR); }
};

}  // namespace test
