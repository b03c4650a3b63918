// The subcommands of qva, each the engine's own operations in order;
// each returns the tool's exit status and says what failed on standard error.
#pragma once

#include "tools/qva/options.h"

namespace qva {

int RunCreate(const options& args);
int RunAppend(const options& args);
int RunList(const options& args);
int RunVerify(const options& args);
int RunLs(const options& args);
int RunCat(const options& args);
int RunRestore(const options& args);
int RunClone(const options& args);
int RunImageList(const options& args);
int RunImageCat(const options& args);
int RunImageRestore(const options& args);
int RunImageLs(const options& args);
int RunImageCheck(const options& args);
int RunImageExtract(const options& args);
int RunImageClone(const options& args);
int RunImageCreate(const options& args);
int RunImageAppend(const options& args);

}  // namespace qva
