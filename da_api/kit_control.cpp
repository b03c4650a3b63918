#include "da_api/kit_control.h"

#include <cstring>
#include <memory>

#include "da_api/da_callbacks.h"
#include "da_api/da_tokens.h"
#include "da_api/property_context.h"
#include "platform/diskkit/kit_history.h"
#include "platform/diskkit/kit_pending.h"

namespace {

// Load errors beyond the format's own.
constexpr unsigned kLoadInconsistent = 3;

const char* NameOf(std::uint32_t property) {
    return DaGetTokenText(DaGetPropTokens(), property);
}

bool PropertyOf(const std::string& name, std::uint32_t& property) {
    for (const da_token* row = DaGetPropTokens(); row->name != nullptr; ++row) {
        if (name == row->name) {
            property = static_cast<std::uint32_t>(row->value);
            return true;
        }
    }
    return false;
}

constexpr diskkit::property_names kNames{&NameOf, &PropertyOf};

// A heap copy of a text, as the name properties take it over.
da_value CopyText(const std::u16string& text) {
    auto buffer = std::make_unique<char16_t[]>(text.size() + 1);
    std::memcpy(buffer.get(), text.data(), text.size() * sizeof(char16_t));
    buffer[text.size()] = 0;
    return reinterpret_cast<std::uintptr_t>(buffer.release());
}

// Replays the applied records as writes of their properties, with `tmp`
// off; 1 when the calling thread's cancel flag stopped it, else 0. The
// context is reset before and after; a counting replay restores the
// selection and stack instead.
unsigned Replay(DaApi::replay_kind kind) {
    DaApi::property_context& c = DaApi::Context();
    // Copies share the records' texts, which stay alive through the replay.
    const std::vector<diskkit::history_record> records = diskkit::History().Applied();
    struct replay_end {
        DaApi::property_context& c;
        ~replay_end() {
            c.replay = DaApi::replay_kind::none;
            c.file_ops.clear();
        }
    } const end{c};
    c.replay = kind;
    c.tmp = false;
    c.file_ops.clear();
    for (const diskkit::history_record& record : records) {
        if (kind == DaApi::replay_kind::commit && DaApi::CancelRaised())
            return 1;
        DaApi::SetLocked(record.property, record.value);
    }
    return 0;
}

}  // namespace

unsigned DaCommit() {
    DaProcessor::PropertyLock lock;
    DaApi::ResetContext();
    const unsigned result = Replay(DaApi::replay_kind::commit);
    if (result == 0)
        DaCallCommitCallBack(DAP_COMMIT);
    diskkit::History().Clear();
    DaApi::ResetContext();
    return result;
}

void DaProgress() {
    DaProcessor::PropertyLock lock;
    DaApi::property_context& c = DaApi::Context();
    const DaApi::property_context saved = c;
    diskkit::Progress().Clear();
    (void)Replay(DaApi::replay_kind::count);
    c = saved;
}

void DaClearProgress() {
    diskkit::Progress().Clear();
}

da_value DaGetUndoValue(bool, int) {
    return diskkit::History().LastApplied();
}

bool DaUndo(bool, bool all, int) {
    DaProcessor::PropertyLock lock;
    bool undone = diskkit::History().Undo();
    while (all && undone && diskkit::History().Undo()) {
    }
    return undone;
}

void DaDiscard() {
    DaProcessor::PropertyLock lock;
    diskkit::History().Clear();
    DaApi::ResetContext();
}

unsigned DaSaveOps(std::string& out, bool all) {
    DaProcessor::PropertyLock lock;
    out = diskkit::History().Save(kNames, all);
    return 0;
}

unsigned DaLoadOps(const std::string& batch, Common::Error& error) {
    std::vector<diskkit::saved_operation> operations;
    const diskkit::load_result loaded = diskkit::history::Load(batch, kNames, operations);
    if (loaded != diskkit::LOAD_OK)
        return static_cast<unsigned>(loaded);
    // Only the name properties carry a text (and take its buffer over).
    for (const diskkit::saved_operation& operation : operations) {
        if (operation.has_text && operation.property != DAP_FILE_DELETE &&
            operation.property != DAP_FILE_RENAME) {
            return diskkit::LOAD_SCRIPT_CORRUPT;
        }
    }

    DaProcessor::PropertyLock lock;
    DaApi::property_context& c = DaApi::Context();
    struct tmp_back {
        bool& tmp;
        const bool saved;
        ~tmp_back() { tmp = saved; }
    } const back{c.tmp, c.tmp};
    c.tmp = false;  // the writes are recorded again
    unsigned result = 0;
    for (const diskkit::saved_operation& operation : operations) {
        const da_value value = operation.has_text ? CopyText(operation.text) : operation.value;
        DaApi::SetLocked(operation.property, value);
        if (const std::uint32_t code = DaApi::ThreadError(); code != DA_ERROR_NONE) {
            error = Common::Error(LINE_TAG, code);
            result = kLoadInconsistent;
            break;
        }
    }
    return result;
}
