// Receivers of the disk kit's callbacks that remember what reached them, for
// the tests of the routing, the DA commit and the operations.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "processor/diskadm/da_callback.h"
#include "processor/process/listener.h"

namespace test {

// Logs each call it gets (its name and thread) and answers the disk layer's
// questions with `reply`.
class RecordingReceiver : public DaProcessor::CallbackDelegator {
  public:
    struct Call {
        std::string name;
        std::thread::id thread;
        unsigned value = 0;
    };

    explicit RecordingReceiver(fdisk_error_callback_reply reply = FDISK_REPLY_IGNORE)
        : reply_(reply) {}

    fdisk_error_callback_reply OnFdiskErrorCallBack(unsigned int disk, disk_op, abs_sector,
                                                    unsigned int) override {
        Log("fdisk error", disk);
        return reply_;
    }
    fdisk_error_callback_reply OnFdiskLockErrorCallBack(unsigned int partition, unsigned int,
                                                        const wchar_t*) override {
        Log("lock error", partition);
        return reply_;
    }
    const word* OnFdiskGetLockOwnerCallBack(bool*) override {
        Log("lock owner", 0);
        return u"owner";
    }
    void OnFdiskSnapshotCallBack(unsigned int partition, bool) override {
        Log("snapshot", partition);
    }
    void OnDaCheck(unsigned int id, bool, unsigned int, unsigned int) override { Log("check", id); }
    void OnDaCommit(da_property operation) override { Log("commit", operation); }
    void OnDaError(unsigned int, unsigned int partition, da_property, Common::Error,
                   bool) override {
        Log("error", partition);
    }
    bool OnDaUserPropertyCommit(unsigned int id, da_value, da_value*) override {
        Log("user commit", id);
        return true;
    }

    std::vector<Call> Calls() const {
        const std::lock_guard<std::mutex> hold(lock_);
        return calls_;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const Call& call : Calls())
            names.push_back(call.name);
        return names;
    }

  protected:
    void Log(const char* name, unsigned value) {
        const std::lock_guard<std::mutex> hold(lock_);
        calls_.push_back({name, std::this_thread::get_id(), value});
    }

  private:
    mutable std::mutex lock_;
    std::vector<Call> calls_;
    const fdisk_error_callback_reply reply_;
};

// A recording receiver that also offers a serializer: a listener served by
// a thread of its own for the receiver's life.
class SerializedReceiver : public RecordingReceiver {
  public:
    explicit SerializedReceiver(fdisk_error_callback_reply reply)
        : RecordingReceiver(reply), listener_(new Processor::Listener) {
        thread_ = std::thread([listener = listener_] { listener->Run(); });
    }
    ~SerializedReceiver() override {
        listener_->Terminate();
        thread_.join();
    }

    QueryResult _QueryInterface(Processor::iface_id id) const override {
        if (id == Processor::Serializer::kInterfaceId)
            return Processor::query_cast<Processor::Serializer>(listener_);
        return RecordingReceiver::_QueryInterface(id);
    }

    std::thread::id ListenerThread() const { return thread_.get_id(); }

  private:
    const Processor::AutoRef<Processor::Listener> listener_;
    std::thread thread_;
};

}  // namespace test
