// Points in time of an archive as the engine lists them.
//
// ArchivePit is one point's values. PitRegular is the item that names one
// point of an archive the disk kit has opened; it reads the point's values on
// demand and answers for them, so that whoever lists the points can ask an
// item for its ArchivePit and its texts directly. The operations of both come
// with the archive code.
#pragma once

#include "processor/gc/autoref.h"
#include "processor/utils/browser.h"

namespace DaProcessor {

class ArchivePit : public virtual Processor::Interface {
    PROCESSOR_INTERFACE(ArchivePit, IfaceId::ArchivePit)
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
