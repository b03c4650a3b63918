// Engine errors in the agent's terms.
//
// When an engine operation fails, the bridge tells the agent with one call:
// setDravlinErrorMessage composes a text of the whole error chain (one line
// per error: module, code, text, fields, line tag), logs it at level 1, sets
// the calling thread's last-error text and returns the agent's code. A few
// engine codes have agent codes (0x40015 312, 0x40016 307, 0x40004 -18,
// 0x40006 -13); for those the agent's standard text (QXL::QXLLibErrors, then
// QXL::QXLErrors) becomes the last-error text when the agent has one. Every
// other code gives -11 and the composed text.
#pragma once

#include "common/error.h"

namespace QXA::Jqr91 {

// The agent code of an engine code without an agent equivalent.
inline constexpr int kNoAgentCode = -11;

// message heads the composed text. Never fails, never throws.
int setDravlinErrorMessage(const char* message, const Common::Error& error);

}  // namespace QXA::Jqr91
