// Starting and cleaning up the engine's disk-administration layer: the disk
// kit's model of the machine behind the property interface and the
// operations. It is started once per process before use (the plug-in starts
// it while it loads; an operation starts it itself when nobody has), may be
// started again with other flags (a restart), and is cleaned up at the end.
//
// Each step prints a banner on standard error:
//   " * DA_API started with flags: ev_disk ev_show *"
//   " * DA_API restarted with flags: ... *", " * DA_API restart failed *"
//   " * DA_API cleaned up *"
//
// Start-up, restart and clean-up hold the engine-wide property lock, so they
// never interleave with a property call of another thread; nothing in them
// restarts or powers off the machine.
#pragma once

#include <cstdint>

#include "common/export.h"

// Start-up flags. The named ones are printed in the start banner; the kit's
// computer loader receives all of them.
enum da_startup_flag : unsigned {
    DA_STARTUP_NO_DRV = 0x1,
    DA_STARTUP_AUTOPR = 0x4,
    DA_STARTUP_EV_DISK = 0x10,
    DA_STARTUP_OS_LETTERS = 0x20,
    DA_STARTUP_FORCE_EMU = 0x40,
    // Property writes are recorded from the start (`tmp` starts false).
    DA_STARTUP_NO_TMP = 0x100,
    // The local computer is not loaded at start.
    DA_STARTUP_NO_LOCAL = 0x200,
    DA_STARTUP_NO_CHECK = 0x400,
    DA_STARTUP_NO_SPEED = 0x800,
    // The property `easy_vol_show` is true after every reset of the context.
    DA_STARTUP_EV_SHOW = 0x1000,
};

// Registers the kit's file-system processors, so that images and mounted
// partitions of those file systems can be read. Any time, normally first.
QVA_EXPORT void DaEnableResizer();
QVA_EXPORT void DaStartup(unsigned flags);
QVA_EXPORT bool DaIsStarted();
// The flags of the first start, or of the last restart that every computer
// accepted. They survive DaCleanup.
QVA_EXPORT unsigned DaGetStartupFlags();
QVA_EXPORT void DaCleanup();
