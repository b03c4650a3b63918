// A path name of the archive layer built from components joined with the
// archive's separator. The backup builds the stored item paths with it.
#pragma once

#include <string>
#include <vector>

namespace Archive {

namespace Symbol {
inline constexpr char16_t Separator = u'\\';
inline constexpr char16_t BackSlash = u'\\';
inline constexpr char16_t Slash = u'/';
inline constexpr char16_t Null = u'\0';
}  // namespace Symbol

class FileName {
  public:
    FileName() = default;
    FileName(std::u16string name) : name_(std::move(name)) {}
    // The first component, then for each further one the separator and the
    // component; an empty list gives an empty name.
    explicit FileName(const std::vector<std::u16string>& components);

    std::u16string& value() noexcept { return name_; }
    const std::u16string& value() const noexcept { return name_; }
    operator const std::u16string&() const noexcept { return name_; }

  private:
    std::u16string name_;
};

// a, then the separator unless a is empty or already ends with it, then b.
FileName operator+(const FileName& a, const FileName& b);

}  // namespace Archive
