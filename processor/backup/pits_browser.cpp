/*
 * Lists the points in time of an archive computer and reads their values through engine properties
 * that act on a current selection: first the computer, then the point, then its values. Each such
 * sequence stays inside one CurrentSection, because the selection is given back when the section
 * ends. The iterator therefore remembers its position as a point number and selects it anew at
 * every step. It yields light items holding two numbers, and an item builds its ArchivePit when
 * first asked.
 */
#include "processor/backup/pits_browser.h"

#include <cstring>
#include <memory>

#include "da_api/da_properties.h"
#include "da_api/da_property.h"
#include "processor/convert/converter_icu.h"
#include "processor/diskadm/da_browser.h"
#include "processor/format/form_icu.h"

namespace DaProcessor {

namespace {

// Serves both ends of the walk: set as the current point it makes the next step give the first
// point, and read back it means none is left.
constexpr unsigned long long kNoEnginePoint = 0xFFFFFFFF;

// A description longer than this is cut: the engine hands out an address
// without a length, and nothing sound needs more.
constexpr std::size_t kMaxDescriptionBytes = 64 * 1024;

// The text of a description's bytes: 0xFF 0xFE and little-endian UTF-16 up
// to a zero unit, else BOCU-1 up to a zero byte.
Processor::String DecodePitDescription(const unsigned char* bytes) {
    // The second byte is read only after a first byte of 0xFF, so an empty description, a lone
    // zero byte, is not read past its end.
    if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
        std::u16string text;
        // Testing at + 1 keeps both bytes of a unit within the limit: the last pair is 65534 and
        // 65535.
        for (std::size_t at = 2; at + 1 < kMaxDescriptionBytes; at += 2) {
            // Low byte first: 0x41 0x04 gives 0x0441.
            const char16_t unit = static_cast<char16_t>(bytes[at] | (bytes[at + 1] << 8));
            if (unit == 0)
                break;
            text.push_back(unit);
        }
        return Processor::String(std::u16string_view(text));
    }
    const std::size_t length =
        ::strnlen(reinterpret_cast<const char*>(bytes), kMaxDescriptionBytes);
    Processor::String text;
    // If no converter can be made the text stays empty, and the point then reports no description.
    if (std::unique_ptr<Processor::ConverterICU> bocu = Processor::CreateConverter("BOCU-1"))
        bocu->Convert(text, reinterpret_cast<const char*>(bytes), length);
    return text;
}

// One point's values, read from the engine's selected point when made.
class ArchivePitImpl final : public ArchivePit,
                             public virtual Processor::TextInterface,
                             public virtual Processor::Compare {
    PROCESSOR_IMPLEMENTS(ArchivePit, Processor::TextInterface, Processor::Compare)

  public:
    // Call inside a CurrentSection, with the archive computer selected and
    // the point made current.
    ArchivePitImpl() {
        id_ = static_cast<unsigned>(DaGetProperty(DAP_ARCHIVE_PIT_CUR));
        time_ = static_cast<std::uint32_t>(DaGetProperty(DAP_ARCHIVE_PIT_TIME));
        // The identifier is asked for only when a point is current; otherwise uid_ keeps its
        // initial value. The bytes behind this address and the description's are copied here, so
        // no engine address is kept after the section.
        if (id_ != kNoEnginePoint) {
            if (const auto* uuid = reinterpret_cast<const unsigned char*>(
                    static_cast<std::uintptr_t>(DaGetProperty(DAP_ARCHIVE_PIT_UUID))))
                std::memcpy(&uid_, uuid, sizeof(uid_));
        }
        type_ = PitTypeOfEngineType(DaGetProperty(DAP_ARCHIVE_PIT_TYPE));
        if (const auto* bytes = reinterpret_cast<const unsigned char*>(
                static_cast<std::uintptr_t>(DaGetProperty(DAP_ARCHIVE_PIT_DESC))))
            description_ = DecodePitDescription(bytes);
    }

    unsigned GetId() const override { return id_; }
    bool GetDescription(Processor::String& out) const override {
        out = description_;
        return !description_.empty();
    }
    std::int64_t GetTime() const override { return time_; }
    const Common::Guid& GetUID() const override { return uid_; }
    Type GetType() const override { return type_; }

    // 0: the time as date and time (bit 0 of flags: short date, else
    // medium); 1: the description.
    bool GetText(unsigned index, Processor::String& out, unsigned flags) override {
        if (index == 1)
            return GetDescription(out);
        if (index != 0)
            return false;
        const std::unique_ptr<Processor::DateFormat> format = Processor::CreateDateTimeFormat(
            (flags & 1) != 0 ? Processor::DP_SHORT : Processor::DP_MEDIUM);
        if (format == nullptr)
            return false;
        out = Processor::String();
        return format->Format(out, static_cast<long>(time_)) > 0;
    }

    // Compares the point number alone, so it tells points apart only within one archive;
    // PitRegularImpl::Equal also compares the computer.
    bool Equal(Processor::Interface* other) const override {
        const Processor::AutoRef<ArchivePit> pit =
            Processor::interface_cast<ArchivePit>(static_cast<const Processor::Interface*>(other));
        return pit && pit->GetId() == id_;
    }

  private:
    unsigned id_ = 0;
    std::int64_t time_ = 0;
    Processor::String description_;
    Type type_ = TYPE_FULL;
    Common::Guid uid_;
};

// Selects the computer; true when it is an archive. Inside a section.
bool SelectArchiveComputer(unsigned computer) {
    // The selection must come first, since the archive property is answered for the selected
    // computer. It also stays in force for the caller's point properties, up to the end of the
    // caller's section.
    DaSetProperty(DAP_COMPUTER, computer);
    return DaGetProperty(DAP_COMPUTER_ARCHIVE) != 0;
}

}  // namespace

// A plain cast would swap two kinds: engine 1 becomes TYPE_DIFFERENTIAL, which is 2, and engine 2
// becomes TYPE_INCREMENTAL, which is 1.
ArchivePit::Type PitTypeOfEngineType(unsigned long long engineType) {
    switch (engineType) {
        case 2:
            return ArchivePit::TYPE_INCREMENTAL;
        case 1:
            return ArchivePit::TYPE_DIFFERENTIAL;
        case 3:
            return ArchivePit::TYPE_OTHER;
        default:
            return ArchivePit::TYPE_FULL;
    }
}

Processor::AutoRef<ArchivePit> CreateArchivePit(unsigned computer, unsigned point) {
    CurrentSection section;
    if (!SelectArchiveComputer(computer))
        return nullptr;
    DaSetProperty(DAP_ARCHIVE_PIT_CUR, point);
    // The constructor reads the current point, and it finishes before section is destroyed.
    return Processor::AutoRef<ArchivePit>(new ArchivePitImpl);
}

bool PitRegularImpl::Equal(Processor::Interface* other) const {
    const Processor::AutoRef<PitRegular> item =
        Processor::interface_cast<PitRegular>(static_cast<const Processor::Interface*>(other));
    return item && item->GetComputer() == computer_ && item->GetId() == point_;
}

// An equality flag, not an ordering: 0 means different, so it cannot serve for sorting.
int PitRegularImpl::Compare(Processor::Interface* other) const {
    return Equal(other) ? 1 : 0;
}

Processor::ResultRef<Processor::BrowserItem> PitRegularImpl::Clone() const {
    return new PitRegularImpl(*this);
}

Processor::ResultRef<ArchivePit> PitRegularImpl::GreateArchivePit() const {
    // Only a point that was read is kept; after an empty result the next call tries again.
    if (!pit_)
        pit_ = CreateArchivePit(computer_, point_);
    return static_cast<ArchivePit*>(pit_);
}

void PitsIteratorRegular::Start() const {
    if (started_)
        return;
    Move();
}

// With points 4 and 7, successive calls start from 0xFFFFFFFF, 4 and 7, and find 4, 7 and
// 0xFFFFFFFF, which leaves current_ empty.
void PitsIteratorRegular::Move() const {
    // Past the end the walk stays ended: moving on from "no point" would
    // start it over.
    if (started_ && !current_)
        return;
    started_ = true;
    const unsigned long long from = current_ ? current_->GetId() : kNoEnginePoint;
    // Cleared after its number is taken and before the early return below, so a computer that is
    // not an archive ends the walk.
    current_.Reset(nullptr);
    unsigned long long found = kNoEnginePoint;
    {
        CurrentSection section;
        if (!SelectArchiveComputer(computer_))
            return;
        DaSetProperty(DAP_ARCHIVE_PIT_CUR, from);
        // Writing this property moves the engine's current point one on; the result is read back
        // from DAP_ARCHIVE_PIT_CUR.
        DaSetProperty(DAP_ARCHIVE_PIT_NEXT, 0);
        // Cut to 32 bits so that an all-ones 64-bit answer still equals kNoEnginePoint.
        found = DaGetProperty(DAP_ARCHIVE_PIT_CUR) & 0xFFFFFFFF;
    }
    if (found != kNoEnginePoint)
        current_ = new PitRegularImpl(computer_, static_cast<unsigned>(found));
}

void PitsIteratorRegular::prev() {
    // Started without a current item is the ended state, which Start and Move both leave alone.
    started_ = true;
    current_.Reset(nullptr);
}

void PitsIteratorRegular::next() {
    Move();
}

bool PitsIteratorRegular::valid() const {
    Start();
    return static_cast<bool>(current_);
}

Processor::ResultRef<Processor::BrowserItem> PitsIteratorRegular::CurrentItem() const {
    // Makes the first item available even if valid() was not called before; once the walk has
    // ended the result is empty.
    Start();
    return static_cast<Processor::BrowserItem*>(static_cast<PitRegularImpl*>(current_));
}

}  // namespace DaProcessor
