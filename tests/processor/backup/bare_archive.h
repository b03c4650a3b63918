// An image archive with nothing selected, for tests of what every archive
// shares: its settings and its answers to the volume layer's questions.
#pragma once

#include "processor/backup/imager.h"
#include "tests/processor/process/stub_handlers.h"

namespace test {

class BareImageArchive : public StubImageArchive {
    PROCESSOR_IMPLEMENTS(DaProcessor::ImageArchive)

  public:
    using ImageArchive::SetArchiveKind;
};

}  // namespace test
