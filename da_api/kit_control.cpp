#include "da_api/kit_control.h"

#include <cstring>
#include <memory>

#include "da_api/da_callbacks.h"
#include "da_api/da_tokens.h"
#include "da_api/property_context.h"
#include "platform/diskkit/kit_history.h"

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

}  // namespace

unsigned DaCommit() {
    DaProcessor::PropertyLock lock;
    DaApi::property_context& c = DaApi::Context();
    DaApi::ResetContext();
    // Copies share the records' texts, which stay alive through the replay.
    const std::vector<diskkit::history_record> records = diskkit::History().Applied();
    unsigned result = 0;
    {
        struct replay_end {
            DaApi::replay_kind& replay;
            ~replay_end() { replay = DaApi::replay_kind::none; }
        } const end{c.replay};
        c.replay = DaApi::replay_kind::commit;
        for (const diskkit::history_record& record : records) {
            if (DaApi::CancelRaised()) {
                result = 1;
                break;
            }
            DaApi::SetLocked(record.property, record.value);
        }
    }
    if (result == 0)
        DaCallCommitCallBack(DAP_COMMIT);
    diskkit::History().Clear();
    DaApi::ResetContext();
    return result;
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
