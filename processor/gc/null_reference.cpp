#include "processor/gc/autoref.h"
#include "processor/utils/error.h"

namespace Processor {

namespace {
// The site is fixed: receivers of the serialised error only see its value.
constexpr const char kSourceFile[] = "processor/gc/ref";
constexpr unsigned kLine = 94;
}  // namespace

void RaiseNullReferenceException() {
    throw Error(Common::_BuildLineTag(Common::LineTagFileBase(kSourceFile) + kLine, kSourceFile,
                                      "RaiseNullReferenceException", kLine),
                Common::CreateMessageCode(1, 1));
}

}  // namespace Processor
