// Partition operations: a caller describes one (create, copy, delete, wipe,
// format, merge, split, a disk copy) in the kit's context with its
// parameters, and the write is recorded in the history for the kit to carry
// out at the commit. The stand-in keeps the description and its parameters
// and carries none of them out; the limits of an operation (free space,
// sizes) are the disk's, which it does not know (error 18).
//
// Reads need an operation being described (error 1). Writes need the object
// they work on: a current partition (error 7), or a current disk (error 3)
// for the operations on a whole disk; `clear_flags` needs nothing.
#include "da_api/property_context.h"
#include "da_api/property_table.h"

namespace DaApi {

namespace {

described_operation* Described() {
    described_operation& operation = Context().operation;
    if (operation.kind == 0) {
        SetThreadError(DA_ERROR_NO_OPERATION);
        return nullptr;
    }
    return &operation;
}

// Describes an operation of `kind` on the current partition.
template <std::uint32_t Kind>
da_value Describe(da_value) {
    if (!NeedPartition().has_value())
        return 0;
    Context().operation = {Kind, Context().partition, {}};
    return 0;
}

// Describes an operation of `kind` on the current disk.
template <std::uint32_t Kind>
da_value DescribeOnDisk(da_value) {
    if (!NeedDisk().has_value())
        return 0;
    Context().operation = {Kind, 0, {}};
    return 0;
}

// Merge and split commands: they need a current partition and give the
// kit's result, which the stand-in's nothing-to-do always makes 0.
da_value MergeOrSplitCommand(da_value) {
    NeedPartition();
    return 0;
}

// A parameter: writing it makes the context describe an operation on the
// current partition when none is described yet.
template <std::uint32_t Property>
da_value ReadParameter() {
    const described_operation* operation = Described();
    if (operation == nullptr)
        return 0;
    const auto found = operation->parameters.find(Property);
    return found == operation->parameters.end() ? 0 : found->second;
}

template <std::uint32_t Property>
da_value WriteParameter(da_value value) {
    property_context& c = Context();
    if (c.operation.kind == 0) {
        if (!NeedPartition().has_value())
            return 0;
        c.operation = {DAP_CONTEXT, c.partition, {}};
    }
    c.operation.parameters[Property] = value;
    return 0;
}

template <std::uint32_t... Properties>
void AddParameters(property_table& table) {
    ((table[Properties] = {family::partition_operation, &ReadParameter<Properties>,
                           &WriteParameter<Properties>}),
     ...);
}

template <std::uint32_t First, std::uint32_t... Offsets>
void AddParameterRange(property_table& table, std::integer_sequence<std::uint32_t, Offsets...>) {
    AddParameters<(First + Offsets)...>(table);
}

// A limit that the stand-in cannot work out.
da_value ReadLimit() {
    if (Described() != nullptr)
        SetThreadError(DA_ERROR_NO_LIMIT);
    return 0;
}

da_value ReadDescribed(da_value (*answer)(const described_operation&)) {
    const described_operation* operation = Described();
    return operation == nullptr ? 0 : answer(*operation);
}

da_value ClearFlags(da_value) {
    auto& attributes = Context().attributes;
    for (auto it = attributes.begin(); it != attributes.end();) {
        const auto& [kind, object, property] = it->first;
        if (property == DAP_FLAG || property == DAP_DISK_FLAG)
            it = attributes.erase(it);
        else
            ++it;
    }
    return 0;
}

}  // namespace

void AddPartitionOperationProperties(property_table& table) {
    const family group = family::partition_operation;
    table[DAP_CONTEXT] = {group, nullptr, &Describe<DAP_CONTEXT>};
    table[DAP_CONTEXT_NONE] = {group, nullptr, &Describe<DAP_CONTEXT_NONE>};
    table[DAP_COPY] = {group, nullptr, &Describe<DAP_COPY>};
    table[DAP_COPY_CREATE] = {group, nullptr, &Describe<DAP_COPY_CREATE>};
    table[DAP_CREATE] = {group, nullptr, &Describe<DAP_CREATE>};
    table[DAP_DELETE] = {group, nullptr, &Describe<DAP_DELETE>};
    table[DAP_WIPE] = {group, nullptr, &Describe<DAP_WIPE>};
    table[DAP_CLEAR_DISK] = {group, nullptr, &DescribeOnDisk<DAP_CLEAR_DISK>};
    table[DAP_COPY_DISK] = {group, nullptr, &DescribeOnDisk<DAP_COPY_DISK>};
    table[DAP_COPY_GEOMETRY] = {group, nullptr, &DescribeOnDisk<DAP_COPY_GEOMETRY>};
    table[DAP_COPY_MBR] = {group, nullptr, &DescribeOnDisk<DAP_COPY_MBR>};
    table[DAP_COPY_MBR_LITE] = {group, nullptr, &DescribeOnDisk<DAP_COPY_MBR_LITE>};
    table[DAP_CLEAR_FLAGS] = {group, nullptr, &ClearFlags};
    for (const da_property property :
         {DAP_MERGE_INIT, DAP_MERGE_SET_PATH, DAP_MERGE_START, DAP_SPLIT_ADD_PATH,
          DAP_SPLIT_DEL_PATH, DAP_SPLIT_INIT, DAP_SPLIT_START}) {
        table[property] = {group, nullptr, &MergeOrSplitCommand};
    }

    // Parameters: 93 to 119, and those of a merge or a split.
    AddParameterRange<DAP_CLONE>(
        table, std::make_integer_sequence<std::uint32_t, DAP_UNDELETE - DAP_CLONE + 1>());
    AddParameters<DAP_MERGE_PARAMS, DAP_SPLIT_PARAMS, DAP_SPLIT_PERCENT>(table);

    // What the described operation would do, read only.
    for (std::uint32_t p = DAP_DESIRED_BEGIN; p <= DAP_DESIRED_SIZE; ++p)
        table[p] = {
            group,
            [] { return ReadDescribed([](const described_operation&) { return da_value{0}; }); },
            nullptr};
    for (const da_property property : {DAP_FREE, DAP_FREE_BEGIN, DAP_FREE_DYN, DAP_FREE_SIZE,
                                       DAP_FULL_BEGIN, DAP_FULL_SIZE, DAP_MAXIMUM, DAP_MINIMUM})
        table[property] = {group, &ReadLimit, nullptr};
    table[DAP_CONTEXT_OP] = {
        group,
        [] { return ReadDescribed([](const described_operation& o) { return da_value{o.kind}; }); },
        nullptr};
    table[DAP_IS_CONTEXT_FILLED] = {group,
                                    [] {
                                        return ReadDescribed([](const described_operation& o) {
                                            return da_value{!o.parameters.empty()};
                                        });
                                    },
                                    nullptr};
    for (const da_property property : {DAP_IS_PRIMARY_LOCKED, DAP_CAN_CREATE})
        table[property] = {
            group,
            [] { return ReadDescribed([](const described_operation&) { return da_value{0}; }); },
            nullptr};
    // Whether an operation is described: the question itself needs none.
    table[DAP_IS_CONTEXT] = {group, [] { return da_value{Context().operation.kind != 0}; },
                             nullptr};
}

}  // namespace DaApi
