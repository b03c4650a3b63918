/*
 * Exercises Common::Error as a counted handle on a chain of records. Copies share the head record,
 * a cause added to a shared head goes onto a private copy, and a release frees records only up to
 * the first one still held elsewhere. TrackedError makes this visible by counting live records,
 * and the ErrorTest fixture resets that count before a test and expects zero after it. Raw record
 * pointers in the tests own nothing and are valid only while some Error holds the record.
 */
#include "common/error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/error_kinds.h"
#include "common/error_record.h"

namespace {

using Common::Error;

constexpr unsigned kCode = Common::CreateMessageCode(4, 7);
constexpr Common::LineTag kTag = Common::_BuildLineTag(0x1122334455667788, "f.cpp", "Fn", 12);

std::u16string TextOf(const Error& error) {
    // The preset text shows that GetText replaces its output, even for a success, instead of
    // appending or leaving it alone.
    std::u16string text = u"stale";
    error.GetText(text);
    return text;
}

// A record kind that counts its live instances and can refuse to be copied,
// so that tests see exactly which records a release frees.
class TrackedError final : public Common::ErrorRecord<TrackedError> {
  public:
    // A plain int, so records of this kind must be created and freed on one thread; the thread
    // test stays within this by only sharing a record.
    static inline int live = 0;
    static inline bool failCopies = false;

    // The optional out pointer takes no reference of its own, so Count() reports just the Error
    // holders.
    static Error Make(unsigned code, TrackedError** record = nullptr) {
        TrackedError* made = Create(0, kTag, code);
        if (record != nullptr) {
            *record = made;
        }
        return Error::FromNewRecord(made);
    }
    // Returning null stands for an allocation that failed while a shared head was being copied.
    ErrorData* MakeCopy() const noexcept override {
        return failCopies ? nullptr : ErrorRecord::MakeCopy();
    }
    ~TrackedError() override { --live; }

  private:
    friend ErrorRecord;
    TrackedError(const Common::LineTag& tag, unsigned code) noexcept : ErrorRecord(tag, code) {
        ++live;
    }
    // Copies must be counted as well, because the destructor counts them down; otherwise live
    // would fall below zero.
    TrackedError(const TrackedError& other) noexcept : ErrorRecord(other) { ++live; }
};

class ErrorTest : public ::testing::Test {
  protected:
    // The statics outlive a test, so a leak or a left-over failCopies would otherwise spill into
    // the next one.
    void SetUp() override {
        TrackedError::live = 0;
        TrackedError::failCopies = false;
    }
    // Runs after the test body's locals are destroyed, so Errors still in scope at the end of a
    // test are not reported as leaks.
    void TearDown() override { EXPECT_EQ(TrackedError::live, 0) << "records leaked"; }
};

TEST(LineTagTest, TagNamesTheCurrentPlaceWithAFixedFileBase) {
    const Common::LineTag first = LINE_TAG;
    // Must stay directly below the first tag, as it finds that tag's line by subtracting 1.
    const unsigned firstLine = __LINE__ - 1;
    const Common::LineTag second = LINE_TAG;

    EXPECT_STREQ(first.file, "tests/common/error_test.cpp");
    EXPECT_STREQ(first.function, "TestBody");
    EXPECT_EQ(first.line, firstLine);
    const std::uint64_t base = Common::LineTagFileBase("tests/common/error_test.cpp");
    EXPECT_NE(base, 0u);
    // The low bits of the base are free for the line number, so adding a line leaves the file part
    // unchanged.
    EXPECT_EQ(base & ((1u << Common::kLineTagLineBits) - 1), 0u);
    EXPECT_EQ(first.value, base + firstLine);
    EXPECT_EQ(second.value - first.value, second.line - first.line);
    EXPECT_NE(Common::LineTagFileBase("common/error.cpp"), base);
}

TEST(LineTagTest, CodesSplitIntoModuleAndNumber) {
    static_assert(Common::CreateMessageCode(4, 0x11) == 0x40011);
    static_assert(Common::GetModuleCode(0x40011) == 4);
    static_assert(Common::GetErrorCode(0x40011) == 0x11);
    static_assert(Common::kPlatformErrorCode == 0xFFF1);
    static_assert(Common::kOutOfMemoryErrorCode == 0xFFF2);
}

TEST_F(ErrorTest, CodeZeroIsSuccessWhateverTheText) {
    const Error errors[] = {Error(), Error(kTag, 0), Error(kTag, 0, "dropped"),
                            Error(kTag, 0, u"dropped"), Common::Success};
    for (const Error& error : errors) {
        EXPECT_EQ(error.Code(), 0u);
        EXPECT_FALSE(error);
        EXPECT_EQ(TextOf(error), u"");
        // Success has a null field list, while a failure without fields has an empty one.
        EXPECT_EQ(error.GetFieldList(), nullptr);
        EXPECT_EQ(error.GetNumberField("code"), 0u);
        EXPECT_EQ(error.GetAStringField("code"), nullptr);
        EXPECT_EQ(error.GetWStringField("code"), nullptr);
        EXPECT_EQ(error.GetLineTag().value, 0u);
        EXPECT_EQ(error.GetLineTag().file, nullptr);
        EXPECT_EQ(error.GetLineTag().function, nullptr);
        EXPECT_EQ(error.GetLineTag().line, 0u);
        EXPECT_FALSE(error.Suberror());
    }
}

TEST_F(ErrorTest, FailureKeepsCodeTagAndText) {
    struct Case {
        Error error;
        std::u16string text;
    };
    // The casts on nullptr choose between the 8-bit and UTF-16 constructors. The bytes E9 80
    // become two units, U+00E9 and U+0080, so 8-bit text is widened and not decoded as UTF-8.
    const Case cases[] = {
        {Error(kTag, kCode), u""},
        {Error(kTag, kCode, static_cast<const char*>(nullptr)), u""},
        {Error(kTag, kCode, ""), u""},
        {Error(kTag, kCode, "abc"), u"abc"},
        // Each byte of an 8-bit text is one unit of the same value.
        {Error(kTag, kCode, "\xE9\x80"), u"\u00E9\u0080"},
        {Error(kTag, kCode, static_cast<const char16_t*>(nullptr)), u""},
        {Error(kTag, kCode, u"w\u20AC\U0001F600"), u"w\u20AC\U0001F600"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.Code(), kCode);
        EXPECT_EQ(static_cast<unsigned>(c.error), kCode);
        EXPECT_EQ(TextOf(c.error), c.text);
        EXPECT_STREQ(c.error.GetFieldList(), "");
        EXPECT_EQ(c.error.GetNumberField("code"), 0u);
        EXPECT_EQ(c.error.GetLineTag().value, kTag.value);
        EXPECT_STREQ(c.error.GetLineTag().file, "f.cpp");
        EXPECT_STREQ(c.error.GetLineTag().function, "Fn");
        EXPECT_EQ(c.error.GetLineTag().line, 12u);
        EXPECT_FALSE(c.error.Suberror());
    }
}

TEST_F(ErrorTest, CopiesShareTheHeadAndMovesLeaveCountsAlone) {
    TrackedError* record = nullptr;
    Error error = TrackedError::Make(kCode, &record);
    EXPECT_EQ(record->Count(), 1);
    {
        Error copy = error;
        Error assigned;
        assigned = copy;
        // The holders are error, copy and assigned. The moves below hand two of these references
        // on, so the count stays 3 and the sources become success.
        EXPECT_EQ(record->Count(), 3);
        Error moved = std::move(copy);
        Error moveAssigned;
        moveAssigned = std::move(assigned);
        EXPECT_EQ(record->Count(), 3);
        EXPECT_FALSE(copy);
        EXPECT_FALSE(assigned);
        EXPECT_EQ(moveAssigned.Code(), kCode);
        const Error& same = moved;
        moved = same;  // self-assignment keeps the reference
        EXPECT_EQ(record->Count(), 3);
    }
    EXPECT_EQ(record->Count(), 1);
    EXPECT_EQ(TrackedError::live, 1);
    error = Error();
    EXPECT_EQ(TrackedError::live, 0);
}

TEST_F(ErrorTest, ReleaseFreesTheChainExactlyAsFarAsUnshared) {
    Error outer = TrackedError::Make(1);
    // Builds the chain 1, 2, 3. The inner AddSuberror returns a reference to a temporary, which
    // lives until the end of this statement.
    outer.AddSuberror(TrackedError::Make(2).AddSuberror(TrackedError::Make(3)));
    EXPECT_EQ(TrackedError::live, 3);

    Error middle = outer.Suberror();
    EXPECT_EQ(middle.Code(), 2u);
    // Freeing record 1 gives up its link to record 2, but middle still holds that one, so the
    // release stops there and record 3 stays linked.
    outer = Error();
    EXPECT_EQ(TrackedError::live, 2);  // only the outer record was unshared
    EXPECT_EQ(middle.Suberror().Code(), 3u);
    middle = Error();
    EXPECT_EQ(TrackedError::live, 0);
}

TEST_F(ErrorTest, AddSuberrorOnSuccessYieldsTheCause) {
    TrackedError* cause = nullptr;
    const Error causeError = TrackedError::Make(kCode, &cause);
    Error error;
    Error& result = error.AddSuberror(causeError);
    EXPECT_EQ(&result, &error);
    // A success has no record to hang a cause on, so the cause becomes the error itself.
    EXPECT_EQ(error.Code(), kCode);
    EXPECT_EQ(cause->Count(), 2);  // the very same record, shared
    EXPECT_FALSE(error.Suberror());

    Error stillSuccess;
    stillSuccess.AddSuberror(Error());
    EXPECT_FALSE(stillSuccess);
}

TEST_F(ErrorTest, AddSuberrorTwiceReplacesTheFirstCause) {
    TrackedError* head = nullptr;
    Error error = TrackedError::Make(1, &head);
    error.AddSuberror(TrackedError::Make(2)).AddSuberror(TrackedError::Make(3));
    EXPECT_EQ(TrackedError::live, 2);  // the first cause is gone
    EXPECT_EQ(error.Code(), 1u);
    EXPECT_EQ(error.Suberror().Code(), 3u);
    EXPECT_FALSE(error.Suberror().Suberror());
    EXPECT_EQ(head->Count(), 1);  // changed in place, not copied

    error.AddSuberror(Error());  // a success cause removes the cause
    EXPECT_FALSE(error.Suberror());
    EXPECT_EQ(TrackedError::live, 1);
}

TEST_F(ErrorTest, AddSuberrorOnASharedHeadLeavesTheOtherHolderUnchanged) {
    Error error(kTag, kCode, "outer");
    error.AddSuberror(TrackedError::Make(2));
    const Error copy = error;

    error.AddSuberror(TrackedError::Make(3));

    EXPECT_EQ(copy.Suberror().Code(), 2u);
    EXPECT_EQ(error.Suberror().Code(), 3u);
    // The new head is a full copy of the old one: code, tag and text.
    EXPECT_EQ(error.Code(), kCode);
    EXPECT_EQ(TextOf(error), u"outer");
    EXPECT_EQ(error.GetLineTag().value, kTag.value);
    EXPECT_STREQ(error.GetLineTag().function, "Fn");
    // These are the two causes, one for each chain; both heads are of another kind and are not
    // counted here.
    EXPECT_EQ(TrackedError::live, 2);
}

TEST_F(ErrorTest, AddSuberrorWhoseHeadCannotBeCopiedLeavesTheErrorUnchanged) {
    TrackedError* head = nullptr;
    Error error = TrackedError::Make(1, &head);
    const Error copy = error;
    TrackedError* cause = nullptr;
    const Error causeError = TrackedError::Make(2, &cause);

    TrackedError::failCopies = true;
    // The head is shared with copy, so linking needs a copy of it, and that copy now fails. The
    // call leaves error as it was.
    error.AddSuberror(causeError);

    EXPECT_EQ(head->Count(), 2);
    EXPECT_FALSE(error.Suberror());
    EXPECT_EQ(cause->Count(), 1);  // the reference taken for the link is given back
}

TEST_F(ErrorTest, AddPosixErrorChainsAPlatformRecord) {
    Error error(kTag, kCode, "open");
    error.AddPosixError(2);

    EXPECT_EQ(error.Code(), kCode);
    // Lookups ask the head record alone; the errno field belongs to the cause.
    EXPECT_EQ(error.GetNumberField("code"), 0u);
    const Error cause = error.Suberror();
    EXPECT_EQ(cause.Code(), Common::kPlatformErrorCode);
    EXPECT_STREQ(cause.GetFieldList(), "code");
    EXPECT_EQ(cause.GetNumberField("code"), 2u);
    // A field name must match in full, so a prefix of "code" finds nothing.
    EXPECT_EQ(cause.GetNumberField("cod"), 0u);
    EXPECT_EQ(cause.GetAStringField("code"), nullptr);
    EXPECT_EQ(cause.GetWStringField("code"), nullptr);
    EXPECT_EQ(TextOf(cause), u"");
    EXPECT_FALSE(cause.Suberror());
    // Tagged where AddPosixError raises it.
    EXPECT_STREQ(cause.GetLineTag().file, "common/error.cpp");
    EXPECT_STREQ(cause.GetLineTag().function, "AddPosixError");
    EXPECT_EQ(cause.GetLineTag().value,
              Common::LineTagFileBase("common/error.cpp") + cause.GetLineTag().line);

    Error negative(kTag, kCode);
    negative.AddPosixError(-1);
    // The int is sign-extended to 64 bits, so -1 arrives with every bit set.
    EXPECT_EQ(negative.Suberror().GetNumberField("code"), 0xFFFFFFFFFFFFFFFFull);

    Error fromSuccess;
    fromSuccess.AddPosixError(13);
    EXPECT_EQ(fromSuccess.Code(), Common::kPlatformErrorCode);
    EXPECT_EQ(fromSuccess.GetNumberField("code"), 13u);
}

TEST_F(ErrorTest, OutOfMemoryRecordIsSharedAndNeverFreed) {
    Error::ErrorData* record = Common::ErrorOutOfMemory();
    // Counts are compared with this starting value because the record is shared by the whole
    // process.
    const std::int64_t before = record->Count();
    EXPECT_GE(before, 1);
    {
        const Error error = Error::FromNewRecord(nullptr);  // an allocation that failed
        EXPECT_EQ(error.Code(), Common::kOutOfMemoryErrorCode);
        EXPECT_EQ(TextOf(error), u"");
        EXPECT_STREQ(error.GetFieldList(), "");
        EXPECT_EQ(error.GetLineTag().value, 0u);
        EXPECT_EQ(error.GetLineTag().file, nullptr);
        EXPECT_EQ(record->Count(), before + 1);

        // Always shared, so a cause goes onto a copy, never onto the static record.
        Error withCause(record);
        withCause.AddPosixError(12);
        EXPECT_EQ(withCause.Code(), Common::kOutOfMemoryErrorCode);
        EXPECT_EQ(withCause.Suberror().GetNumberField("code"), 12u);
        EXPECT_EQ(record->Next(), nullptr);
        EXPECT_EQ(record->Count(), before + 1);
    }
    EXPECT_EQ(record->Count(), before);
}

TEST_F(ErrorTest, WrappingANullRecordIsSuccess) {
    // Wrapping null means no record and so success, whereas FromNewRecord takes null as a failed
    // allocation.
    const Error error(static_cast<Error::ErrorData*>(nullptr));
    EXPECT_FALSE(error);
}

// A kind of another layer with an 8-bit field, as common/error_record.h shows.
class EnumValueError final : public Common::ErrorRecord<EnumValueError> {
  public:
    static Error Make(unsigned code, const char* value) {
        // The terminating NUL is stored too, since GetAString hands out the payload as a C string.
        // value must not be null.
        const std::size_t bytes = std::strlen(value) + 1;
        EnumValueError* record = Create(bytes, kTag, code);
        // Create may fail; the null is passed on, and FromNewRecord turns it into the
        // out-of-memory error.
        if (record != nullptr) {
            std::memcpy(record->Payload(), value, bytes);
        }
        return Error::FromNewRecord(record);
    }
    const char* GetAString(const char* name) const noexcept override {
        return std::strcmp(name, "ErrorValue") == 0 ? PayloadAs<char>() : nullptr;
    }
    const char* GetFieldList() const noexcept override { return "ErrorValue"; }

  private:
    friend ErrorRecord;
    EnumValueError(const Common::LineTag& tag, unsigned code) noexcept : ErrorRecord(tag, code) {}
};

TEST_F(ErrorTest, KindsOfOtherLayersKeepTheirFieldsThroughACopy) {
    Error error = EnumValueError::Make(kCode, "Compression");
    const Error copy = error;
    error.AddPosixError(5);  // shared head: the record and its payload are copied

    // The cast gives both list elements the type const Error*, which the braced list needs to
    // deduce one type.
    for (const Error* e : {static_cast<const Error*>(&error), &copy}) {
        EXPECT_STREQ(e->GetFieldList(), "ErrorValue");
        EXPECT_STREQ(e->GetAStringField("ErrorValue"), "Compression");
        EXPECT_EQ(e->GetAStringField("Other"), nullptr);
    }
    // Different addresses show that the copied record has its own payload and does not point into
    // the old one.
    EXPECT_NE(error.GetAStringField("ErrorValue"), copy.GetAStringField("ErrorValue"));
    EXPECT_EQ(error.Suberror().GetNumberField("code"), 5u);
    EXPECT_FALSE(copy.Suberror());
}

TEST_F(ErrorTest, ThreadsCopyingOneChainKeepItsCountExact) {
    TrackedError* record = nullptr;
    const Error shared = TrackedError::Make(kCode, &record);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The threads capture shared by reference, so they must be joined before it goes out of
        // scope.
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; ++i) {
                // Each pass takes and returns a reference, 80000 times over four threads; a lost
                // update would leave a count other than 1 or free the record early.
                Error copy = shared;
                Error cause = copy.Suberror();
                (void)cause;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(record->Count(), 1);
    EXPECT_EQ(TrackedError::live, 1);
}

}  // namespace
