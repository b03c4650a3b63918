// What the tools that build selections share: a filterer that takes every
// folder and, when name masks are given, only the files whose names match one,
// leaving out excluded full paths; and the conversions between the engine's
// file names and the byte strings a command line gives (lossless both ways).
#pragma once

#include <set>
#include <string>
#include <vector>

#include "archive/points/callbacks.h"

namespace tools {

std::string NativeName(const file_char_t* name);
std::u16string WideName(const std::string& name);

class MaskFilterer final : public Archive::FileFilterer {
  public:
    // masks: fnmatch patterns for file names (none: every file); excluded:
    // full paths without a trailing separator.
    MaskFilterer(std::vector<std::string> masks, std::set<std::string> excluded);

    bool ResolveDir(unsigned, i_dir*, i_dir::iterator*, const std::u16string& fullPath,
                    const std::u16string&) const override;
    bool ResolveFile(unsigned, i_dir*, const file_identifier*, i_dir::iterator* item,
                     const std::u16string& dirPath) const override;

  private:
    std::vector<std::string> masks_;
    std::set<std::string> excluded_;
};

}  // namespace tools
