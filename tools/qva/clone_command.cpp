// clone: chosen points of an archive copied into a new archive by the
// engine's cloner, each point complete without the ones left out.
#include <memory>
#include <string>

#include "archive/clone/cloner.h"
#include "file/file_error.h"
#include "tools/qva/archive_files.h"
#include "tools/qva/commands.h"
#include "tools/qva/console_progress.h"
#include "tools/qva/opened_archive.h"
#include "tools/qva/run_summary.h"
#include "tools/support/real_path.h"

namespace qva {

namespace {

// The clone's progress on the console; a point that fails stops the clone
// as without a callback (the command names the cause itself).
class clone_progress final : public Archive::BackupCallback {
  public:
    explicit clone_progress(console_progress& console) : console_(console) {}
    void SetFileName(const std::u16string&) override {}
    void SetProgress(unsigned percent) override { console_.SetProgress(percent); }
    void SetPosition(std::int64_t done, std::int64_t total) override {
        console_.SetPosition(done, total);
    }

  private:
    console_progress& console_;
};

}  // namespace

int RunClone(const options& args) {
    console_progress console(false);
    opened_archive source;
    int status = 0;
    if (!OpenForReading(args, source, status)) {
        return status;
    }
    Common::Error error;
    // The new archive is written while the source is read: never over it.
    const std::string source_path = tools::RealPathOfExisting(args.archive);
    if (!source_path.empty() && source_path == tools::RealPathOfTarget(args.target)) {
        return Fail(args.target, Common::Error(LINE_TAG, FILE_ALREADY_EXIST));
    }
    std::u16string password;
    if (!args.password_file.empty()) {
        if (error = ReadPassword(args.password_file, &password); error.Code() != 0) {
            return Fail(args.password_file, error);
        }
    }
    if (error = CheckRegularFiles(args.target); error.Code() != 0) {
        return Fail(args.target, error);
    }
    archive_lock lock;
    if (status = LockArchive(args, args.target, true, lock); status != 0) {
        return status;
    }
    archive_place place;
    if (error = PlaceOf(args.target, &place); error.Code() != 0) {
        return Fail(args.target, error);
    }
    std::unique_ptr<o_file> output;
    if (error = CreateArchiveFile(place, 0, &output); error.Code() != 0) {
        return Fail(args.target, error);
    }
    clone_progress shown(console);
    auto clone = Archive::GetCloneOperation(
        source.essence->GetDepository(), source.essence->GetInput(), *output,
        Archive::CreateStruct{password, static_cast<Archive::CompressionLevel>(args.level)},
        args.points, &shown, 0);
    error = clone->Execute();
    console.EndLine();
    if (error.Code() == 0) {
        // The new archive's volumes are complete only after this.
        output->Flush();
        if (output->Bad()) {
            error = output->GetError();
        }
    }
    if (error.Code() != 0) {
        // A point that is not there is the likeliest cause, and the one the
        // engine's code does not name.
        const unsigned count = source.essence->GetDepository().GetPitNumber();
        for (const unsigned point : args.points) {
            if (point >= count) {
                const std::string text = "the archive has no point " + std::to_string(point) +
                                         " (its points are 0 to " + std::to_string(count - 1) + ")";
                return Fail(args.archive, Common::Error(LINE_TAG, error.Code(), text.c_str()));
            }
        }
    }
    if (error.Code() != 0) {
        return Fail(args.target, error);
    }
    run_summary summary;
    summary.command = "clone";
    summary.points = true;
    summary.items = static_cast<std::int64_t>(args.points.size());
    summary.stored = ArchiveBytes(args.target);
    return Finished(console, summary);
}

}  // namespace qva
