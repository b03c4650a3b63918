// Lister paths resolve inside the opened root, whatever the tree below would
// make of them: a leading "/" is the root, ".." stops at the root, and no
// link is followed as a folder. The trees of the file layer resolve whole
// paths their own way (the local tree takes "/x" from the host's root), so a
// path never reaches them whole: each folder is opened from its parent's
// entry for it, and only after that entry said it is a folder.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "file/dir.h"

namespace QXA::Jqr91 {

// The components of path ('/' between them), with "" and "." dropped and
// ".." taking the previous one off (none above the root). False when a
// component holds a zero byte or the path is not UTF-8 text.
bool SplitListerPath(const std::string& path, std::vector<std::u16string>& components);

// The folder at the first count components below root (count 0: a copy of
// root); null with why when one is missing, is not a folder (a link
// included), or does not open.
std::unique_ptr<ri_dir> OpenFolderInside(ri_dir* root, const std::vector<std::u16string>& components,
                                         std::size_t count, Common::Error& why);

}  // namespace QXA::Jqr91
