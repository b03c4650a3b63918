// The members of an object by name and the reading of a property, as far as
// message texts need them: the default subformat names an object by its
// "Name" property. Nothing in the engine implements them yet.
#pragma once

#include <string>

#include "processor/gc/autoref.h"
#include "processor/utils/variant.h"

namespace Processor {

class PropertyRead : public virtual Interface {
    PROCESSOR_INTERFACE(PropertyRead, IfaceId::PropertyRead)
    virtual Variant GetValue() const = 0;
};

class MemberList : public virtual Interface {
    PROCESSOR_INTERFACE(MemberList, IfaceId::MemberList)
    // The member of that name (a property offers PropertyRead); null when
    // there is none.
    virtual ResultRef<Interface> GetMember(const char* name) const = 0;
    // What the list describes, as 8-bit text of the default code page.
    virtual std::string GetDescription() const = 0;
};

}  // namespace Processor
