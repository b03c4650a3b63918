// The object layer's lock, and the base of objects that carry one.
#pragma once

#include "common/mutex.h"
#include "processor/gc/autoref.h"

namespace Processor {

// A recursive lock: the thread that holds it may enter it again, and every
// Enter() needs its Leave().
class CriticalSection {
  public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() { mutex_.Lock(); }
    void Leave() { mutex_.Unlock(); }

    // Holds the section for its scope; a null section is not entered.
    class Section {
      public:
        explicit Section(CriticalSection* section) : section_(section) {
            if (section_ != nullptr)
                section_->Enter();
        }
        ~Section() {
            if (section_ != nullptr)
                section_->Leave();
        }
        Section(const Section&) = delete;
        Section& operator=(const Section&) = delete;

      private:
        CriticalSection* section_;
    };

  private:
    Mutex mutex_;
};

// A new critical section; the caller owns it (AutoDelete<CriticalSection>).
CriticalSection* CreateCriticalSection();

// Base of objects that guard their state with a critical section of their own.
// The section must not be held when the object is destroyed.
class ProtectedObject {
  public:
    ProtectedObject() : section_(CreateCriticalSection()) {}
    virtual ~ProtectedObject() = default;
    ProtectedObject(const ProtectedObject&) = delete;
    ProtectedObject& operator=(const ProtectedObject&) = delete;

    void Lock() const { section_->Enter(); }
    void Unlock() const { section_->Leave(); }

    // Holds the object's section for its scope.
    class Section {
      public:
        explicit Section(const ProtectedObject* object) : object_(object) { object_->Lock(); }
        ~Section() { object_->Unlock(); }
        Section(const Section&) = delete;
        Section& operator=(const Section&) = delete;

      private:
        const ProtectedObject* object_;
    };

  private:
    AutoDelete<CriticalSection> section_;
};

}  // namespace Processor
