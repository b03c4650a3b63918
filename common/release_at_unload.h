// What lives "for the whole process" in the engine is built on first use and
// never destroyed by a static destructor, so that the destructors of other
// statics, and threads still running while the process exits, keep finding it.
// But the engine is a plug-in that really unloads: memory and descriptors held
// by such objects would stay behind with every load. A function registered
// here is called once when the library is unloaded (or the process ends),
// after the destructors of all its static objects, when no engine code runs on
// any other thread any more; it frees what it built.
#pragma once

namespace Common {

// Registers release; functions run in the reverse order of registration. At
// most 64 may be registered; a further one is ignored (its object then stays
// behind, as before). Safe from any thread.
void ReleaseAtUnload(void (*release)());

}  // namespace Common
