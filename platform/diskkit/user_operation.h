// Stand-in for the disk kit's user-defined operations: work that a caller of
// the engine queues among the kit's own operations and that the kit carries
// out (and reports progress for) when it commits them. Each operation has the
// kit's id, under which the caller finds it, and the id of the pending
// operation that the engine's operations interface gave it.
//
// An operation is listed from its construction to its destruction. The list
// is process-wide and guarded by its own lock; an operation found must not be
// deleted by another thread while it is used (the engine uses them under its
// property lock).
#pragma once

#include <cstdint>

namespace DaProcessor {

class UserOperation {
  public:
    UserOperation(std::uint32_t id, std::uint32_t da_id);
    virtual ~UserOperation();
    UserOperation(const UserOperation&) = delete;
    UserOperation& operator=(const UserOperation&) = delete;

    // How much work the operation is, in the kit's progress units.
    virtual std::uint32_t GetWorkAmount() const = 0;
    // Whether the operation can be committed as it stands.
    virtual bool IsReady() const = 0;
    // Carries the operation out; true on success.
    virtual bool Commit() = 0;

    std::uint32_t GetId() const { return id_; }
    std::uint32_t GetDaId() const { return da_id_; }

    // The listed operation with that id; End() when there is none.
    static UserOperation* Find(std::uint32_t id);
    static UserOperation* FindByDaId(std::uint32_t da_id);
    static UserOperation* End() { return nullptr; }

  private:
    const std::uint32_t id_;
    const std::uint32_t da_id_;
};

}  // namespace DaProcessor
