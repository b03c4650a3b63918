// Fuzz target: a container's configuration file as the registry reads it (a
// file that may come from a backup or from a hand edit). Whatever is taken
// keeps the reader's bounds, and each value written back the way the
// registry writes it reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/assert.h"
#include "platform/container/registry/config_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Parser = QXA::QXAEnvConfigBashParser;
    Parser parser("101");
    if (parser.parse(std::string(reinterpret_cast<const char*>(data), size)) != 0) {
        QVA_ASSERT(!parser.error().empty());
        return 0;
    }
    QVA_ASSERT(parser.values().size() <= Parser::kMaxKeys);
    for (const auto& [key, value] : parser.values()) {
        QVA_ASSERT(!key.empty() && key.size() <= Parser::kMaxKeyBytes);
        QVA_ASSERT(value.size() <= Parser::kMaxValueBytes);
        QVA_ASSERT(value.find('\n') == std::string::npos);
        Parser again("999");
        QVA_ASSERT(again.parse(key + "=" + QXA::QuoteConfigValue(value)) == 0);
        QVA_ASSERT(again.get(key) == value);
    }
    return 0;
}
