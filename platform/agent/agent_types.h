// Small value types of the agent framework that pass between its services and
// the plug-in.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <list>
#include <string>

#include "platform/agent/records/info.h"

namespace QXL {

using QXLStringList = std::list<std::string>;
// Paths of a backup: the storage folders of a transfer, include and exclude lists.
using QXLBackupFileList = std::list<std::string>;
using stat_t = struct ::stat;
using qxloffset_t = std::int64_t;

// A command's outcome: code 0 is success, any other code an agent error code.
struct QXLRequestErrorData {
    QXLRequestErrorData(int code_ = 0, std::string text_ = {}) : code(code_), text(std::move(text_)) {}
    ~QXLRequestErrorData() = default;

    int code;
    std::string text;
};

// One progress report of a request: a text, its kind and a percentage.
struct QXLRequestProgressData {
    ~QXLRequestProgressData() = default;

    QXLInfo info;
    std::int32_t kind = 0;
    std::int32_t percent = 0;
};

}  // namespace QXL
