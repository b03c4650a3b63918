// The per-thread object table: each thread keeps its own objects, keyed by an
// id that one kind of per-thread object takes once for the whole process. The
// objects of a thread are deleted when it exits. Only the calling thread's
// table is ever touched, with one exception: when the library is unloaded (or
// the process ends), the objects of every thread still running are deleted
// and the thread-local slot is released, so that a thread that outlives the
// library runs none of its code at exit. No engine code may run on other
// threads then.
#pragma once

namespace Common {

// A new id for a kind of per-thread object: 0, 1, 2 ... for the process.
unsigned GetNextId();

// Enters object under id in the calling thread's table (created on first use);
// at the thread's exit deleteFunction(object) deletes it. Both must be non-null
// and the thread must have no object under id yet (look with FindThreadObject
// first).
void AddThreadObject(unsigned id, void* object, void (*deleteFunction)(void*));

// The calling thread's object under id, null when there is none.
void* FindThreadObject(unsigned id);

// Deletes the calling thread's object under id, if it has one; nothing else.
void DeleteThreadObject(unsigned id);

// Deletes every object of the calling thread and its table; a later use starts
// a new, empty table.
void FreeThreadObjects();

}  // namespace Common
