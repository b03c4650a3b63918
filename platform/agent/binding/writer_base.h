// What every writer of a value into an agent message supplies besides its
// write: the marks that putObject puts on the node it writes. The defaults
// (namespace id 0, the empty namespace text, type id 50, the empty type
// text) mark nothing; a record whose nodes carry a type replaces the ids by
// hiding these members (QXLInfo's writer marks namespace 292, type 161).
//
// The texts must never be null: a writer without them is a fault in the
// code, and putObject stops the process on it.
#pragma once

namespace QXL {

struct QXLWriterBase {
    int namespaceId() const { return 0; }
    const char* namespaceText() const { return ""; }
    int typeId() const { return 50; }
    const char* typeText() const { return ""; }
};

// A reader flag: 0 makes a bound key optional, any other value required.
using QXLReaderFlags = int;
inline constexpr QXLReaderFlags kReaderOptional = 0;
inline constexpr QXLReaderFlags kReaderRequired = 1;

}  // namespace QXL
