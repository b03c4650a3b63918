// The records that travel between an operation and whoever started it: the
// progress state, a simple progress report, and a message or question for the
// user. Plain values; copying copies every field.
#pragma once

#include <cstdint>

#include "processor/utils/string.h"

namespace Processor {

// The display mode a producer of progress chooses. Consumers pass it on
// without interpreting it (the producers use 1 and 2).
enum ProgressMode : std::uint32_t {};

// What an operation reports of its progress. The flags tell which fields carry
// a value; a field whose flag is clear is still copied. Sizes and progress are
// unit-free pairs: full progress counts towards full size, operation progress
// towards operation duration.
struct ProgressState {
    enum : std::uint32_t {
        FULL_SIZE = 0x0001,
        FULL_PROGRESS = 0x0002,
        OPERATION_DURATION = 0x0004,
        OPERATION_PROGRESS = 0x0008,
        OPERATION_TEXT = 0x0010,
        OPERATION_LABEL = 0x0020,
        BYTE_40 = 0x0040,
        OPERATION_STATE = 0x0080,
        MODE = 0x0100,
        TEXT_200 = 0x0200,
        ELAPSED_TIME = 0x0400,
        VALUE_800 = 0x0800,
        START_TIME = 0x1000,
        TEXT_2000 = 0x2000,
        // In a query: return only the fields changed after state_id.
        NEWER_ONLY = 0x10000000,
    };

    std::uint32_t flags = 0;
    // In a query with NEWER_ONLY the last state id the caller has seen; in an
    // answer the newest change id among the returned fields.
    std::uint32_t state_id = 0;
    // Phase of the run: 2 while pending operations are carried out; 4
    // (cancelled), 5 (completed) and 6 (failed) end it.
    std::uint32_t operation_state = 0;
    ProgressMode mode{};
    std::uint32_t full_size = 0;
    std::uint32_t full_progress = 0;
    std::uint32_t operation_duration = 0;
    std::uint32_t operation_progress = 0;
    // The fields named by their flag bits are carried, compared and returned
    // like the others; nothing gives them a meaning.
    std::uint8_t byte_40 = 0;
    std::uint64_t elapsed_time = 0;  // seconds since start_time
    std::uint64_t start_time = 0;    // seconds since the epoch
    String operation_text;           // what is being done
    String operation_label;          // the current step, e.g. a file name
    String text_2000;
    String text_200;
    std::uint32_t value_800 = 0;

    // Each setter stores one field and sets its flag, nothing else.
    void SetFullProgress(std::uint32_t value) {
        full_progress = value;
        flags |= FULL_PROGRESS;
    }
    void SetOperationDuration(std::uint32_t value) {
        operation_duration = value;
        flags |= OPERATION_DURATION;
    }
    void SetOperationProgress(std::uint32_t value) {
        operation_progress = value;
        flags |= OPERATION_PROGRESS;
    }
    void SetOperationText(const String& value) {
        operation_text = value;
        flags |= OPERATION_TEXT;
    }
    void SetOperationLabel(const String& value) {
        operation_label = value;
        flags |= OPERATION_LABEL;
    }
    void SwitchToMode(ProgressMode value) {
        mode = value;
        flags |= MODE;
    }
};

// A simple progress report: a text, a percentage, or both.
struct ProgressParams {
    enum : std::uint32_t {
        HAS_TEXT = 0x1,
        HAS_PERCENTAGE = 0x2,
    };

    std::uint32_t flags = 0;
    std::uint32_t percentage = 0;  // 0 to 100
    String text;
};

// One message or question for the user. The answer to it is the bit of the
// chosen button; 0 means no answer.
struct ShowMessageParams {
    enum : std::uint32_t {
        // The kind of message, logged at the level in brackets.
        KIND_MASK = 0x0000000F,
        KIND_ERROR = 1,        // (error)
        KIND_INFORMATION = 2,  // (information)
        KIND_QUESTION = 3,     // (warning)
        KIND_WARNING = 4,      // (warning)
        // Set in every message the engine builds; nothing reads it.
        ENGINE_MESSAGE = 0x00000010,
        // The buttons offered.
        BUTTON_OK = 0x00000020,
        BUTTON_YES = 0x00000040,
        BUTTON_NO = 0x00000080,
        BUTTON_REBOOT = 0x00000100,
        BUTTON_RETRY = 0x00000200,
        BUTTON_IGNORE = 0x00000400,
        BUTTON_IGNORE_ALL = 0x00000800,
        BUTTON_USER1 = 0x00001000,  // four buttons without a caption of their own
        BUTTON_USER2 = 0x00002000,
        BUTTON_USER3 = 0x00004000,
        BUTTON_USER4 = 0x00008000,
        BUTTON_QUIT = 0x00010000,
        BUTTON_CANCEL = 0x00020000,
        BUTTON_MASK = 0x0003FFE0,
        // Position (0 to 3) of the default button among those offered.
        DEFAULT_BUTTON_MASK = 0x00300000,
        DEFAULT_BUTTON_SHIFT = 20,
    };

    std::uint32_t value = 0;  // carried; nothing here reads it
    // Common::CreateMessageCode(module, number).
    std::uint32_t code = 0;
    String short_text;  // the statement, shown first
    String text;        // the explanation that follows it
    std::uint32_t flags = 0;
    String title;
    String extra;  // carried; nothing here reads it
};

}  // namespace Processor
