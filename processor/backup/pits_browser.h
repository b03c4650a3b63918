// Points in time of an archive as the engine lists them.
//
// ArchivePit is one point's values. PitRegular is the item that names one
// point of an archive the disk kit has opened; it reads the point's values on
// demand and answers for them, so that whoever lists the points can ask an
// item for its ArchivePit and its texts directly. The operations of both come
// with the archive code.
#pragma once

#include <cstdint>

#include "common/guid.h"
#include "processor/gc/autoref.h"
#include "processor/utils/browser.h"
#include "processor/utils/string.h"

namespace DaProcessor {

class ArchivePit : public virtual Processor::Interface {
    PROCESSOR_INTERFACE(ArchivePit, IfaceId::ArchivePit)

  public:
    // What a point holds. Neither the archive layer's numbering (0
    // incremental, 1 differential, 2 full) nor a backup's increment type.
    enum Type : std::uint32_t {
        TYPE_FULL = 0,
        TYPE_INCREMENTAL = 1,
        TYPE_DIFFERENTIAL = 2,
        TYPE_OTHER = 3,  // a partition-image point of the engine's own third kind
    };

    // The point's number as its archive counts it.
    virtual unsigned GetId() const = 0;
    // Copies the description; true when it is not empty.
    virtual bool GetDescription(Processor::String& out) const = 0;
    // Seconds since 1970-01-01 UTC.
    virtual std::int64_t GetTime() const = 0;
    // The point's identifier; all zero when it has none.
    virtual const Common::Guid& GetUID() const = 0;
    virtual Type GetType() const = 0;
};

class PitRegular : public Processor::BrowserItem {
    PROCESSOR_INTERFACE_CLASS(PitRegular, IfaceId::PitRegular)

    // Its own id answers the item; ArchivePit answers the point it reads;
    // TextInterface is asked of that point (the texts are the point's);
    // every other id is asked of the browser item. Without a point the two
    // go unanswered.
    QueryResult _QueryInterface(Processor::iface_id id) const override {
        if (id == kInterfaceId)
            return Processor::query_cast<PitRegular>(this);
        if (id == IfaceId::ArchivePit || id == Processor::IfaceId::TextInterface) {
            const Processor::AutoRef<ArchivePit> pit = GreateArchivePit();
            if (!pit)
                return QueryResult::Null;
            if (id == IfaceId::ArchivePit)
                return Processor::query_cast<ArchivePit>(pit);
            return pit->_QueryInterface(id);
        }
        return Processor::BrowserItem::_QueryInterface(id);
    }

    // The point's values, read on first use and kept.
    virtual Processor::ResultRef<ArchivePit> GreateArchivePit() const = 0;
};

}  // namespace DaProcessor
