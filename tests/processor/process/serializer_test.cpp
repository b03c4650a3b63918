/*
 * Checks that a call made through a serializer runs the given method where the serializer chooses
 * and brings the result or the error back to the caller. ThreadSerializer supplies the place: a
 * fresh thread for each call, joined before _Execute returns. SerialHandler records what reached
 * it, and the tests read those records from the calling thread after the join.
 */
#include "processor/process/serializer.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <thread>

#include "processor/utils/error.h"

namespace {

// Runs each function on a thread of its own and waits for it, handing back
// what it throws.
class ThreadSerializer : public virtual Processor::Serializer {
    PROCESSOR_IMPLEMENTS(Processor::Serializer)

  public:
    unsigned _Execute(unsigned (*function)(void*), void* context) override {
        unsigned result = 0;
        std::exception_ptr thrown;
        // The lambda captures locals by reference, which is sound only because join comes before
        // the function returns. Join also makes the thread's writes to result and thrown visible
        // here.
        std::thread([&] {
            try {
                result = function(context);
            } catch (...) {
                // An exception that left the thread's function would end the program through
                // std::terminate, so it is carried across in thrown and raised again on the
                // calling thread.
                thrown = std::current_exception();
            }
        }).join();
        if (thrown)
            std::rethrow_exception(thrown);
        return result;
    }
    unsigned _Async(unsigned (*)(void*), void*) override { return 0; }
};

struct SerialHandler {
    std::thread::id ranOn;
    std::string notes;

    long Sum(int a, unsigned b) {
        // Lets the test compare this thread with its own; the sum alone would be right even if the
        // call had run directly.
        ranOn = std::this_thread::get_id();
        return a + static_cast<long>(b);
    }
    void Note(const Common::Error& error, const char* text) {
        notes += std::string(text) + std::to_string(error.Code());
    }
};

TEST(SerializerExecuteTest, RunsTheMethodOnTheSerializerAndAnswersItsResult) {
    Processor::AutoRef<ThreadSerializer> serializer(new ThreadSerializer);
    SerialHandler handler;
    const long sum =
        Processor::Serializer::Execute(serializer, &handler, &SerialHandler::Sum, 40, 2u);
    EXPECT_EQ(sum, 42);
    EXPECT_NE(handler.ranOn, std::this_thread::get_id());

    Processor::Serializer::Execute(serializer, &handler, &SerialHandler::Note,
                                   Common::Error(LINE_TAG, 0x40002), "code ");
    // ExecuteEx takes its arguments already packed. The cast makes the literal a plain pointer,
    // matching the parameter of Note.
    Processor::Serializer::ExecuteEx(
        serializer, &handler, &SerialHandler::Note,
        Processor::Arguments(Common::Error(LINE_TAG, 5), static_cast<const char*>(" and ")));
    // 0x40002 is 4 * 65536 + 2 = 262146 in decimal. Both calls append to the same string, so their
    // order shows too.
    EXPECT_EQ(handler.notes, "code 262146 and 5");
}

TEST(SerializerExecuteTest, NullObjectsRaiseTheNullReferenceError) {
    Processor::AutoRef<ThreadSerializer> serializer(new ThreadSerializer);
    SerialHandler handler;
    // The first pass has a null serializer with a valid handler, the second the reverse, so each
    // null is tested alone.
    for (const bool nullSerializer : {true, false}) {
        try {
            (void)Processor::Serializer::Execute(
                nullSerializer ? nullptr : static_cast<Processor::Serializer*>(serializer),
                nullSerializer ? &handler : nullptr, &SerialHandler::Sum, 1, 2u);
            ADD_FAILURE() << "nothing raised";
        } catch (const Processor::Error& error) {
            EXPECT_EQ(error.Code(), 0x10001u);
        }
    }
}

}  // namespace
