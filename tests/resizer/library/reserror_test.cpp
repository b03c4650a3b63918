/*
 * Checks how image errors are numbered, worded, nested and caught. Stored numbers go through
 * DecodeResizerError, file errors through ThrowFileError, and thrown exceptions through Guard or
 * CurrentError; each way ends in a Common::Error whose code is compared. Image codes are 0x70000
 * plus the record's number, so 0x20 becomes 0x70020. The records are shared by the whole program,
 * hence the checks that adding a cause to one error leaves them unchanged.
 */
#include "resizer/library/reserror.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file/file_error.h"

namespace {

std::u16string ErrorText(const Common::Error& error) {
    std::u16string text;
    error.GetText(text);
    return text;
}

std::u16string Widened(const char* text) {
    std::u16string out;
    for (; *text != '\0'; ++text) {
        // The cast keeps bytes from 0x80 up positive. Where char is signed, 0xE9 would otherwise
        // widen to 0xFFE9.
        out.push_back(static_cast<unsigned char>(*text));
    }
    return out;
}

// Every named record, as stored error numbers decode them.
TEST(ResizerErrors, EveryNumberDecodesToItsRecord) {
    struct Named {
        unsigned number;
        const char* text;
    };
    // The gaps at 0x01, 0x0C and 0x0D are deliberate: those numbers have no entry here and are
    // tested as unknown below.
    const Named named[] = {
        {0x02, "Not enough memory"},
        {0x03, "Read error"},
        {0x04, "Write error"},
        {0x05, "Invalid format"},
        {0x06, "Invalid partition size"},
        {0x07, "Format impossible"},
        {0x08, "Resize impossible"},
        {0x09, "Unable to set volume label"},
        {0x0A, "Unsupported FS version"},
        {0x0B, "FAT corrupted"},
        {0x0E, "Directory corrupted"},
        {0x0F, "Invalid file size"},
        {0x10, "Unsupported filesystem"},
        {0x11, "Group descriptor corrupted"},
        {0x12, "I-node corrupted"},
        {0x13, "Inconsistent link count"},
        {0x14, "Invalid block list"},
        {0x15, "Disk is full"},
        {0x16, "Block bitmap corrupted"},
        {0x17, "I-node bitmap corrupted"},
        {0x18, "MFT bitmap corrupted"},
        {0x19, "File record corrupted"},
        {0x1A, "Invalid file reference"},
        {0x1B, "Attribute list corrupted"},
        {0x1C, "Runlist corrupted"},
        {0x1D, "Node corrupted"},
        {0x1E, "Journal contains unfinished transactions"},
        {0x1F, "Unsupported image version"},
        {0x20, "Image corrupted"},
        {0x21, "Unable to create volume snapshot"},
        {0x22, "Operation canceled by user"},
        {0x23, "Unable to resize partition with bad blocks"},
        {0x24, "Merge impossible"},
        {0x25, "Index corrupted"},
    };
    for (const Named& entry : named) {
        SCOPED_TRACE(entry.number);
        const Common::Error error = DecodeResizerError(entry.number);
        EXPECT_EQ(error.Code(), 0x70000u + entry.number);
        EXPECT_EQ(ErrorText(error), Widened(entry.text));
        // Code 0 means there is no cause: a decoded number brings only its own record.
        EXPECT_EQ(error.Suberror().Code(), 0u);
        // What leaves the process: the serialised chain reads back the same.
        const std::string wire = error.Serialize();
        const Common::Error back = Common::Error::Deserialize(wire.data(), wire.size());
        EXPECT_EQ(back.Code(), error.Code());
        EXPECT_EQ(ErrorText(back), ErrorText(error));
    }
    // The numbers read from storage and the records thrown by the code must agree; these two tie
    // them together.
    EXPECT_EQ(DecodeResizerError(0x1F).Code(), resizer::Error(resizer::ERR_UnsupportedImageVersion).Code());
    EXPECT_EQ(DecodeResizerError(0x20).Code(), resizer::Error(resizer::ERR_CorruptImage).Code());

    // Zero stands for success and gives an empty error, not the unknown one.
    EXPECT_EQ(DecodeResizerError(0).Code(), 0u);
    // Besides the gaps, this tries 38, the first number past the table, and 0x70020, a full code
    // where the bare number 0x20 belongs. All of them become the internal error rather than a
    // wrong record.
    for (unsigned unknown : {1u, 12u, 13u, 38u, 0xFFFFu, 0x70020u}) {
        SCOPED_TRACE(unknown);
        const Common::Error error = DecodeResizerError(unknown);
        EXPECT_EQ(error.Code(), 0x70001u);
        EXPECT_EQ(ErrorText(error), u"Internal error: unknown error");
    }
}

// constinit makes the compiler reject the record if it would need construction at run time, so it
// is ready before any other initialiser could use it. The escape ends the literal, as a hex digit
// behind it would be read as part of it.
constinit resizer::StaticError g_testHighByteError{resizer::kInternalErrorCode,
                                                   "Internal error: caf\xE9"};

TEST(ResizerErrors, TextIsWidenedByteByByte) {
    // No code-page translation: 0xE9 is U+00E9, not a broken UTF-8 sequence.
    EXPECT_EQ(ErrorText(resizer::Error(g_testHighByteError)), u"Internal error: caf\u00E9");
}

TEST(ResizerErrors, FileErrorsBecomeImageErrors) {
    struct Case {
        unsigned fileCode;
        // A reference to the shared record itself, used when the file error has no image error of
        // its own.
        resizer::ErrorData& fallback;
        unsigned expected;
        bool nested;
    };
    // Out of memory, cancellation and a full disk have their own image errors whatever the
    // fallback. Corruption depends on the direction: with the read fallback it is a corrupt image
    // (0x70020), with the write fallback a plain write error (0x70004). The remaining codes take
    // the fallback. Running out of memory is the one case that carries no cause.
    const Case cases[] = {
        {.fileCode = FILE_OUT_OF_MEMORY, .fallback = resizer::ERR_ReadError, .expected = 0x70002,
         .nested = false},
        {.fileCode = FILE_CORRUPTED, .fallback = resizer::ERR_ReadError, .expected = 0x70020,
         .nested = true},
        {.fileCode = FILE_CORRUPTED, .fallback = resizer::ERR_WriteError, .expected = 0x70004,
         .nested = true},
        {.fileCode = FILE_CANCELED, .fallback = resizer::ERR_WriteError, .expected = 0x70022,
         .nested = true},
        {.fileCode = FILE_DISK_FULL, .fallback = resizer::ERR_WriteError, .expected = 0x70015,
         .nested = true},
        {.fileCode = FILE_EOF, .fallback = resizer::ERR_ReadError, .expected = 0x70003,
         .nested = true},
        {.fileCode = FILE_NETWORK_ERROR, .fallback = resizer::ERR_WriteError, .expected = 0x70004,
         .nested = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileCode);
        Common::Error fileError(LINE_TAG, c.fileCode);
        // Gives the file error a cause of its own, so the test can see that the whole chain is
        // kept: image error, then file error, then the system's error number 5.
        fileError.AddPosixError(5);
        const Common::Error error =
            resizer::Guard([&] { resizer::ThrowFileError(fileError, c.fallback); });
        EXPECT_EQ(error.Code(), c.expected);
        // A missing cause reads as code 0, which is what the out-of-memory case expects.
        EXPECT_EQ(error.Suberror().Code(), c.nested ? c.fileCode : 0u);
        if (c.nested) {
            EXPECT_EQ(error.Suberror().Suberror().GetNumberField("code"), 5u);
        }
    }
    // The cause went onto a copy: the shared records stay without one.
    EXPECT_EQ(resizer::Error(resizer::ERR_CorruptImage).Suberror().Code(), 0u);
    EXPECT_EQ(resizer::Error(resizer::ERR_WriteError).Suberror().Code(), 0u);
}

TEST(ResizerErrors, GuardGivesWhatWasThrown) {
    // A callable that returns normally gives the empty error, so callers can test the code alone.
    EXPECT_EQ(resizer::Guard([] {}).Code(), 0u);
    EXPECT_EQ(resizer::Guard([] { throw resizer::Error(resizer::ERR_CorruptImage); }).Code(),
              0x70020u);
    // A Common::Error from elsewhere passes through with its own code; Guard does not turn it into
    // an image error, which is ThrowFileError's job.
    EXPECT_EQ(resizer::Guard([] { throw Common::Error(LINE_TAG, FILE_READ_ERROR); }).Code(),
              static_cast<unsigned>(FILE_READ_ERROR));
    EXPECT_EQ(resizer::Guard([] { throw std::bad_alloc(); }).Code(), 0x70002u);
    EXPECT_EQ(resizer::Guard([] { resizer::ThrowNotEnoughMemory(); }).Code(), 0x70002u);

    // A worker loop's catch-all.
    Common::Error caught;
    try {
        // This type derives from std::bad_alloc, so it has to end as the same out-of-memory error.
        throw std::bad_array_new_length();
    } catch (...) {
        // Must be called inside the handler, since it works on the exception being handled at that
        // moment.
        caught = resizer::CurrentError();
    }
    EXPECT_EQ(caught.Code(), 0x70002u);
}

}  // namespace
