// agent-run's TAG=VALUE values of a parameter record or request message.
//
//   TAG        a number (a child of the root) or numbers joined by "." (a
//              path: "1307.1010" is tag 1010 inside the first node 1307,
//              which is added when missing); a path step "+N" adds a new
//              node N even when one exists (a list item)
//   VALUE      i:N (int32), l:N (int64), o:true|false (bool), s:TEXT (text),
//              x:HEX (bytes), n: (no value, a node alone); without a prefix
//              a number that fits 32 bits is an int32, anything else a text
#pragma once

#include <string>

#include "platform/agent/tree/message_tree.h"

namespace agent_run {

// False with the reason when the text is not of that form.
bool AddValue(QXL::QXLMessageTree& tree, const std::string& text, std::string& why);

}  // namespace agent_run
