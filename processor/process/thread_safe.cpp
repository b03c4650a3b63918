/*
 * Start packs a counted reference to the object, the function and its data into a heap block,
 * which CreaetStub owns and frees on the new thread.
 */
#include "processor/process/thread_safe.h"

#include <memory>

namespace Processor {

unsigned ThreadSafe::CreaetStub(void* parameters) {
    const std::unique_ptr<_tagCreateParams> owned(static_cast<_tagCreateParams*>(parameters));
    unsigned result = 0;
    Functional::Detail::RunReportingExceptions([&] { result = owned->function(owned->data); });
    return result;
}

bool ThreadSafe::Start(Thread* thread, unsigned (*function)(void*), void* data) {
    if (thread == nullptr)
        RaiseNullReferenceException();
    // If Create refuses, this pointer still owns the block and frees it, dropping the count.
    auto parameters = std::make_unique<_tagCreateParams>(_tagCreateParams{this, function, data});
    if (!thread->Create(&CreaetStub, parameters.get()))
        return false;
    (void)parameters.release();
    return true;
}

}  // namespace Processor
