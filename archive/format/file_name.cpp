/*
 * Joins path components with the archive's separator, either from a list or two names at a time.
 */
#include "archive/format/file_name.h"

namespace Archive {

FileName::FileName(const std::vector<std::u16string>& components) {
    // Components are taken as they are: one that already ends with a separator gets a second,
    // unlike in operator+.
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i != 0) {
            name_.push_back(Symbol::Separator);
        }
        name_ += components[i];
    }
}

FileName operator+(const FileName& a, const FileName& b) {
    std::u16string joined = a.value();
    if (!joined.empty() && joined.back() != Symbol::Separator) {
        joined.push_back(Symbol::Separator);
    }
    joined += b.value();
    return FileName(std::move(joined));
}

}  // namespace Archive
