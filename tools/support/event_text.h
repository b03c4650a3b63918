// The engine's event texts as a terminal shows them: they carry layout
// markup for a rich display, which is dropped here, line breaks kept.
#pragma once

#include <string>

namespace tools {

// The text without its markup: tags dropped, <endl/> a line break, the
// formatter's literal toggle (U+F800) dropped, tabs a blank; UTF-8.
std::string PlainText(const std::u16string& text);

}  // namespace tools
