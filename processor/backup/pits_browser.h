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
    // The engine's number of the archive computer, and of the point on it.
    virtual unsigned GetComputer() const = 0;
    virtual unsigned GetId() const = 0;
};

// The points of a partition-image archive that the engine has opened as an
// archive computer, read through the engine's point properties. Every
// sequence of property calls runs inside a CurrentSection, which holds the
// engine-wide property lock for that sequence only and gives the selections
// back afterwards; nothing here holds it longer.

// One point of an archive computer; its values are read once, on first use.
// Items may outlive their iterator.
class PitRegularImpl final : public PitRegular {
  public:
    PitRegularImpl(unsigned computer, unsigned point) : computer_(computer), point_(point) {}
    // A copy names the same point and reads its values again.
    PitRegularImpl(const PitRegularImpl& other)
        : computer_(other.computer_), point_(other.point_) {}
    PitRegularImpl& operator=(const PitRegularImpl&) = delete;

    // The same computer and point.
    bool Equal(Processor::Interface* other) const override;
    // 1 when Equal, else 0.
    int Compare(Processor::Interface* other) const override;
    Processor::ResultRef<Processor::BrowserItem> Clone() const override;
    Processor::ResultRef<ArchivePit> GreateArchivePit() const override;
    unsigned GetComputer() const override { return computer_; }
    unsigned GetId() const override { return point_; }

  private:
    unsigned computer_;
    unsigned point_;
    mutable Processor::AutoRef<ArchivePit> pit_;
};

// Walks the points of an archive computer forward, in the engine's order.
// The first valid() (or next()) moves to the first point; after the last
// one the walk stays ended. prev() is not offered and ends the walk.
class PitsIteratorRegular final : public Processor::Browser::Iterator {
  public:
    explicit PitsIteratorRegular(unsigned computer) : computer_(computer) {}

    void prev() override;
    void next() override;
    bool valid() const override;
    Processor::ResultRef<Processor::BrowserItem> CurrentItem() const override;

  private:
    void Start() const;
    void Move() const;

    unsigned computer_;
    mutable bool started_ = false;
    mutable Processor::AutoRef<PitRegularImpl> current_;
};

// Point `point` of the archive computer `computer`; empty when that
// computer is not an archive.
Processor::AutoRef<ArchivePit> CreateArchivePit(unsigned computer, unsigned point);

// The point type of an engine point type: 2 incremental, 1 differential,
// 3 the engine's third kind, anything else full.
ArchivePit::Type PitTypeOfEngineType(unsigned long long engineType);

}  // namespace DaProcessor
