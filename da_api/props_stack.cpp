// The section stack: `push` saves a property's value (or a mark), `pop`
// restores it, `pop` of `stack_mark` restores everything down to the last
// mark. Restoring writes the property again; outside the interface's own
// settings (123 to 175) with `tmp` set, so that it is not recorded.
#include "da_api/property_context.h"
#include "da_api/property_table.h"

namespace DaApi {

namespace {

void Restore(std::uint32_t property, da_value value) {
    property_context& c = Context();
    if (property >= 123 && property <= 175) {
        SetLocked(property, value);
        return;
    }
    struct tmp_back {
        bool& tmp;
        const bool saved;
        ~tmp_back() { tmp = saved; }
    } const back{c.tmp, c.tmp};
    c.tmp = true;
    SetLocked(property, value);
}

void PushMark() {
    Context().stack.push_back({DAP_STACK_MARK, 0});
}

void Push(std::uint32_t property) {
    if (property == DAP_STACK_MARK) {
        PushMark();
        return;
    }
    if (Row(property).read == nullptr) {
        SetThreadError(DA_ERROR_NOT_PROPERTY);
        return;
    }
    const da_value value = GetLocked(property);
    Context().stack.push_back({property, value});
}

da_value WritePush(da_value value) {
    Push(value <= kDaPropertyLast ? static_cast<std::uint32_t>(value) : 0);
    return 0;
}

da_value WritePop(da_value value) {
    std::vector<stack_record>& stack = Context().stack;
    if (value == DAP_STACK_MARK) {
        for (;;) {
            if (stack.empty()) {
                SetThreadError(DA_ERROR_SECTION_STACK);
                return 0;
            }
            const stack_record top = stack.back();
            stack.pop_back();
            if (top.property == DAP_STACK_MARK)
                return 0;
            Restore(top.property, top.value);
        }
    }
    if (stack.empty()) {
        SetThreadError(DA_ERROR_SECTION_STACK);
        return 0;
    }
    // The record leaves the stack before its property is written again.
    const stack_record top = stack.back();
    stack.pop_back();
    if (top.property == DAP_STACK_MARK)
        return 0;  // a mark restores nothing
    if (value > kDaPropertyLast) {
        SetThreadError(DA_ERROR_NOT_PROPERTY);
        return 0;
    }
    Restore(value == 0 ? top.property : static_cast<std::uint32_t>(value), top.value);
    return 0;
}

da_value WritePushSort(da_value) {
    PushMark();
    Push(DAP_SORT_ADVANCED);
    for (std::uint32_t p = DAP_SORT_DESCENDING; p <= DAP_SORT_SKIPFREE; ++p)
        Push(p);
    return 0;
}

}  // namespace

void AddSectionStackProperties(property_table& table) {
    table[DAP_PUSH] = {family::control, nullptr, &WritePush};
    table[DAP_POP] = {family::control, nullptr, &WritePop};
    table[DAP_STACK_LEN] = {family::control, [] { return da_value{Context().stack.size()}; },
                            nullptr};
    table[DAP_PUSH_SORT] = {family::sorting, nullptr, &WritePushSort};
    // Written on its own it marks the stack, as a push of it does.
    table[DAP_STACK_MARK] = {family::control, nullptr, [](da_value) {
                                 PushMark();
                                 return da_value{0};
                             }};
}

}  // namespace DaApi
