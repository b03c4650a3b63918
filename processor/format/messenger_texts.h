// The engine's texts for the buttons of a question and for logging a question
// and its answer. A button's caption marks its key with "&".
#pragma once

namespace Processor {

extern const char16_t TEXT_BUTTON_OK[];
extern const char16_t TEXT_BUTTON_YES[];
extern const char16_t TEXT_BUTTON_NO[];
extern const char16_t TEXT_BUTTON_REBOOT[];
extern const char16_t TEXT_BUTTON_RETRY[];
extern const char16_t TEXT_BUTTON_IGNORE[];
extern const char16_t TEXT_BUTTON_IGNORE_ALL[];
extern const char16_t TEXT_BUTTON_QUIT[];
extern const char16_t TEXT_BUTTON_CANCEL[];
extern const char16_t TEXT_BUTTON_ENTER[];
// {0} the question, {1} its buttons.
extern const char16_t TEXT_MESSAGE_USER_QUERY_FORMAT[];
// {0} the question as TEXT_MESSAGE_USER_QUERY_FORMAT gives it, {1} the answer.
extern const char16_t TEXT_MESSAGE_USER_REPLAY_FORMAT[];

}  // namespace Processor
