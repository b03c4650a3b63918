// An image archive for the tests of archive locations.
#pragma once

#include <functional>
#include <vector>

#include "common/error.h"
#include "tests/processor/backup/bare_archive.h"

namespace backup_test {

// An archive that records the questions it is asked (the failures: the
// volume layer also announces each new volume, with success); it answers
// them as the hooks say, by default as every archive does (declining).
class AskedArchive : public test::BareImageArchive {
    PROCESSOR_IMPLEMENTS(DaProcessor::ImageArchive)

  public:
    Common::Error DisplayOpenMessage(Common::Error error) override {
        Note(error);
        return open ? open(error) : DaProcessor::ImageArchive::DisplayOpenMessage(error);
    }
    Common::Error DisplayWriteMessage(unsigned volume, Common::Error error) override {
        Note(error);
        return write ? write(error) : DaProcessor::ImageArchive::DisplayWriteMessage(volume, error);
    }

    std::function<Common::Error(const Common::Error&)> open, write;
    std::vector<unsigned> asked;

  private:
    void Note(const Common::Error& error) {
        if (error.Code() != 0) {
            asked.push_back(error.Code());
        }
    }
};

}  // namespace backup_test
