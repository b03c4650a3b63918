// The path shown while a backup walks its tree: the walk tells the composer
// each step between levels, and the text always names the directory that
// holds the walk's current item, its components joined with the archive's
// separator (archive/format/file_name.h). The same path is kept with "/"
// between its components as well, for callers that show or list paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Archive {

class ProgressTextComposer {
  public:
    // Appends a component (after a separator unless the text is empty or
    // already ends with one).
    void AddItem(const std::u16string& name);
    // Takes the last added component off again; there must be one.
    void RemoveItem();
    // The walk moved from an item at level to the next item at nextLevel;
    // name is the item it left. Going down (by exactly one level) adds name,
    // going up removes one component per level, the same level changes
    // nothing.
    void ProcessItem(const std::u16string& name, unsigned level, unsigned nextLevel);
    // The NUL-terminated path; valid until the composer changes.
    const char16_t* GetText() const noexcept { return text_.c_str(); }
    // The same path with "/" between its components.
    const std::u16string& GetPath() const noexcept { return path_; }

  private:
    std::u16string text_;
    std::u16string path_;
    // The text's and the path's lengths before each component.
    std::vector<std::uint32_t> marks_;
    std::vector<std::uint32_t> path_marks_;
};

}  // namespace Archive
