// The property interface's state: the engine-wide lock, the per-thread error
// and cancel flag, the process-wide context and its selection.
#include <pthread.h>

#include <cstdint>

#include "common/assert.h"
#include "da_api/da_startup.h"
#include "da_api/property_context.h"

namespace {

// A recursive lock whose hold can be handed to another thread while its
// holder waits for that thread (PropertyLockLoan). Statically initialised
// and never destroyed, so property calls made while the process's static
// objects go still find it.
class engine_lock {
  public:
    void Lock() {
        const pthread_t self = pthread_self();
        int cancel_state = 0;
        // A cancelled wait would leave the inner mutex taken for good.
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state);
        pthread_mutex_lock(&mutex_);
        if (depth_ != 0 && pthread_equal(owner_, self)) {
            ++depth_;
        } else {
            while (depth_ != 0)
                pthread_cond_wait(&free_, &mutex_);
            owner_ = self;
            depth_ = 1;
        }
        pthread_mutex_unlock(&mutex_);
        pthread_setcancelstate(cancel_state, nullptr);
    }

    void Unlock() {
        pthread_mutex_lock(&mutex_);
        QVA_ASSERT(depth_ != 0 && pthread_equal(owner_, pthread_self()));
        if (--depth_ == 0)
            pthread_cond_signal(&free_);
        pthread_mutex_unlock(&mutex_);
    }

    bool HeldByCaller() {
        pthread_mutex_lock(&mutex_);
        const bool held = depth_ != 0 && pthread_equal(owner_, pthread_self());
        pthread_mutex_unlock(&mutex_);
        return held;
    }

    // Gives up the caller's whole hold; answers its depth (0: it held none).
    unsigned ReleaseAll() {
        pthread_mutex_lock(&mutex_);
        unsigned depth = 0;
        if (depth_ != 0 && pthread_equal(owner_, pthread_self())) {
            depth = depth_;
            depth_ = 0;
            pthread_cond_signal(&free_);
        }
        pthread_mutex_unlock(&mutex_);
        return depth;
    }

    // Takes the lock again at the depth ReleaseAll answered.
    void Reacquire(unsigned depth) {
        if (depth == 0)
            return;
        int cancel_state = 0;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state);
        pthread_mutex_lock(&mutex_);
        while (depth_ != 0)
            pthread_cond_wait(&free_, &mutex_);
        owner_ = pthread_self();
        depth_ = depth;
        pthread_mutex_unlock(&mutex_);
        pthread_setcancelstate(cancel_state, nullptr);
    }

    // Moves the hold of `from` to the calling thread; false when `from` does
    // not hold the lock.
    bool Take(pthread_t from) {
        pthread_mutex_lock(&mutex_);
        const bool held = depth_ != 0 && pthread_equal(owner_, from);
        if (held)
            owner_ = pthread_self();
        pthread_mutex_unlock(&mutex_);
        return held;
    }

    // Gives the hold taken with Take back to `to`.
    void Give(pthread_t to) {
        pthread_mutex_lock(&mutex_);
        QVA_ASSERT(depth_ != 0 && pthread_equal(owner_, pthread_self()));
        owner_ = to;
        pthread_mutex_unlock(&mutex_);
    }

  private:
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t free_ = PTHREAD_COND_INITIALIZER;
    pthread_t owner_{};
    unsigned depth_ = 0;
};

engine_lock g_property_lock;

static_assert(sizeof(pthread_t) == sizeof(unsigned long));

// Trivially destructible, so no thread keeps the library loaded for it.
struct thread_state {
    std::uint32_t error = 0;
    DaProcessor::CancelFlag* binding = nullptr;
    DaProcessor::CancelFlag own;
};
thread_local thread_state t_state;

DaProcessor::CancelFlag& ThreadCancelFlag() {
    return t_state.binding != nullptr ? *t_state.binding : t_state.own;
}

}  // namespace

namespace DaProcessor {

PropertyLock::PropertyLock() {
    g_property_lock.Lock();
}
PropertyLock::~PropertyLock() {
    g_property_lock.Unlock();
}
bool PropertyLock::IsHeld() {
    return g_property_lock.HeldByCaller();
}

PropertyLockRelease::PropertyLockRelease() : depth_(g_property_lock.ReleaseAll()) {}
PropertyLockRelease::~PropertyLockRelease() {
    g_property_lock.Reacquire(depth_);
}

PropertyLockLoan::PropertyLockLoan()
    : lender_(pthread_self()), held_(g_property_lock.HeldByCaller()) {}

PropertyLockLoan::Borrow::Borrow(const PropertyLockLoan& loan)
    : loan_(loan), taken_(loan.held_ && g_property_lock.Take(loan.lender_)) {}

PropertyLockLoan::Borrow::~Borrow() {
    if (taken_)
        g_property_lock.Give(loan_.lender_);
}

CancelBinding::CancelBinding(CancelFlag& flag) : previous_(t_state.binding) {
    t_state.binding = &flag;
}
CancelBinding::~CancelBinding() {
    t_state.binding = previous_;
}

}  // namespace DaProcessor

namespace DaApi {

property_context& Context() {
    // Destroyed when the library that holds it is unloaded (or at exit), so
    // that a plug-in loaded and unloaded again leaves nothing behind.
    static property_context context;
    return context;
}

std::uint32_t ThreadError() {
    return t_state.error;
}
void SetThreadError(std::uint32_t code) {
    t_state.error = code;
}

bool CancelRaised() {
    return ThreadCancelFlag().IsRaised();
}
DaProcessor::CancelFlag& CallerCancelFlag() {
    return ThreadCancelFlag();
}
void SetCancel(bool raised) {
    if (raised)
        ThreadCancelFlag().Raise();
    else
        ThreadCancelFlag().Clear();
}

void SelectComputer(std::uint32_t computer) {
    property_context& c = Context();
    if (computer == c.computer && computer != 0)
        return;
    c.computer = diskkit::Model().GetComputer(computer).has_value() ? computer : 0;
    c.disk = 0;
    c.partition = 0;
    c.point = diskkit::kNoPoint;
}

void SelectDisk(std::uint32_t disk) {
    property_context& c = Context();
    const std::optional<diskkit::disk_info> info =
        disk == 0 ? std::nullopt : diskkit::Model().GetDisk(disk);
    if (!info.has_value()) {
        c.disk = 0;
        c.partition = 0;
        return;
    }
    SelectComputer(info->computer);
    if (c.disk != disk)
        c.partition = 0;
    c.disk = disk;
}

void SelectPartition(std::uint32_t partition) {
    property_context& c = Context();
    const std::optional<diskkit::partition_info> info =
        partition == 0 ? std::nullopt : diskkit::Model().GetPartition(partition);
    if (!info.has_value()) {
        c.partition = 0;
        return;
    }
    SelectDisk(info->disk);
    c.partition = partition;
}

bool TmpStartValue() {
    return (DaGetStartupFlags() & DA_STARTUP_NO_TMP) == 0;
}

void ResetContext() {
    property_context& c = Context();
    c.computer = 0;
    SelectComputer(diskkit::kLocalComputerId);
    SetThreadError(0);
    c.check_mode = false;
    c.operation_mode = false;
    c.operation = {};
    c.file_ops.clear();
    c.tmp = TmpStartValue();
    c.easy_vol_show = (DaGetStartupFlags() & DA_STARTUP_EV_SHOW) != 0;
}

std::optional<diskkit::computer_info> NeedComputer() {
    const std::uint32_t id = Context().computer;
    std::optional<diskkit::computer_info> computer =
        id == 0 ? std::nullopt : diskkit::Model().GetComputer(id);
    if (!computer.has_value())
        SetThreadError(DA_ERROR_NO_COMPUTER);
    return computer;
}

std::optional<diskkit::disk_info> NeedDisk() {
    const std::uint32_t id = Context().disk;
    std::optional<diskkit::disk_info> disk = id == 0 ? std::nullopt : diskkit::Model().GetDisk(id);
    if (!disk.has_value())
        SetThreadError(DA_ERROR_NO_DISK);
    return disk;
}

std::optional<diskkit::partition_info> NeedPartition() {
    const std::uint32_t id = Context().partition;
    std::optional<diskkit::partition_info> partition =
        id == 0 ? std::nullopt : diskkit::Model().GetPartition(id);
    if (!partition.has_value())
        SetThreadError(DA_ERROR_NO_PARTITION);
    return partition;
}

}  // namespace DaApi
