// File names as the proxy directory sends them to the backup node.
//
// Open and create carry the name as 8-bit text, one byte per UTF-16 code
// unit. The text is built from the name's units and their count, so a name
// of plain ASCII units (which has no zero byte of its own) is never read past
// its end. A name holding a unit of 128 or above has no byte of its own in
// that text: it is refused here (0x40014) and nothing is sent, because any
// shortened or substituted form would name another file ("privé.qva" is not
// "priv" nor "priv?.qva").
#pragma once

#include <string>

#include "common/error.h"
#include "file/file_types.h"

namespace QXA::Jqr91 {

// text receives the name's bytes; a null name or one holding a unit of 128
// or above is refused with 0x40014 and text is left as it was.
[[nodiscard]] Common::Error ProxyNameText(const file_char_t* name, std::string& text);

}  // namespace QXA::Jqr91
