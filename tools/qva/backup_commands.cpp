// create and append: a new point of the sources through the backuper, into a
// new archive or behind the points of an existing one.
#include "archive/backup/backuper.h"
#include "archive/open/creator.h"
#include "file/unix/file_name_encoding.h"
#include "tools/qva/archive_files.h"
#include "tools/qva/archive_lock.h"
#include "tools/qva/commands.h"
#include "tools/qva/console_progress.h"
#include "tools/qva/run_summary.h"
#include "tools/qva/node_archive.h"
#include "tools/qva/opened_archive.h"
#include "tools/qva/source_selection.h"

namespace qva {

namespace {

// What both commands read before the archive is touched.
struct backup_inputs {
    std::u16string password;
    source_selection sources;
};

bool ReadInputs(const options& args, backup_inputs& in, int& status) {
    Common::Error error;
    if (!args.password_file.empty()) {
        if (error = ReadPassword(args.password_file, &in.password); error.Code() != 0) {
            status = Fail(args.password_file, error);
            return false;
        }
    }
    std::string problem;
    error = SelectSources(args.sources, args.exclude, args.masks, &in.sources, &problem);
    if (in.sources.dir == nullptr) {
        if (error.Code() == 0) {
            error = Common::Error(LINE_TAG, FILE_NOT_FOUND);
        }
        status = Fail(problem.empty() ? std::string("nothing selected") : problem, error);
        return false;
    }
    return true;
}

// The point of plan over source, written by the backuper.
Common::Error WritePoint(Archive::BackupPlan& plan, i_dir* source, console_progress& progress) {
    return Archive::CreateBackuper(plan, source, 0, &progress)->Execute();
}

// The closing line: the items stored and what the archive grew by, when it
// is local.
run_summary Summary(const options& args, const char* name, std::int64_t before,
                    const console_progress& progress) {
    run_summary summary;
    summary.command = name;
    summary.items = progress.Items();
    summary.stored = -1;
    if (args.node.empty()) {
        // A create over an existing archive replaced it: all of it is new.
        summary.stored = ArchiveBytes(args.archive) - (args.what == command::create ? 0 : before);
    }
    return summary;
}

// The archive's volumes are complete only after this; a file destroyed
// without it takes its new volumes away again.
Common::Error Finish(o_file& file) {
    file.Flush();
    return file.Bad() ? file.GetError() : Common::Error();
}

// What create and append do alike before their archive is opened: regular
// volume files, the archive locked for the whole run (before the sources are
// even looked at), the password and sources read, the size before and the
// archive's place; and after the point is planned: the point written, the
// volumes completed and the closing line.
class backup_run {
  public:
    explicit backup_run(const options& args)
        : args_(args), progress_(args.skip_errors, args.verbose) {}

    // 0, or the exit status of the failure it reported.
    int Begin() {
        if (args_.node.empty()) {
            if (const Common::Error error = CheckRegularFiles(args_.archive); error.Code() != 0) {
                return Fail(args_.archive, error);
            }
        }
        int status = LockArchive(args_, args_.archive, true, lock_);
        if (status != 0) {
            return status;
        }
        if (!ReadInputs(args_, inputs_, status)) {
            return status;
        }
        before_ = args_.node.empty() ? ArchiveBytes(args_.archive) : -1;
        if (const Common::Error error = PlaceOf(args_, &place_); error.Code() != 0) {
            return Fail(args_.archive, error);
        }
        return 0;
    }

    // error is what planning the point gave; the exit status.
    int End(Common::Error error, Archive::BackupPlan& plan, o_file& file, const char* name) {
        if (error.Code() == 0) {
            error = WritePoint(plan, inputs_.sources.dir.get(), progress_);
        }
        if (error.Code() == 0) {
            error = Finish(file);
        }
        if (error.Code() != 0) {
            progress_.EndLine();
            return Fail(args_.archive, error);
        }
        return Finished(progress_, Summary(args_, name, before_, progress_));
    }

    archive_place& Place() { return place_; }
    const std::u16string& Password() const { return inputs_.password; }

  private:
    const options& args_;
    console_progress progress_;
    archive_lock lock_;
    backup_inputs inputs_;
    std::int64_t before_ = -1;
    archive_place place_;
};

}  // namespace

int RunCreate(const options& args) {
    backup_run run(args);
    if (const int status = run.Begin(); status != 0) {
        return status;
    }
    Common::Error error;
    std::unique_ptr<o_file> file;
    if (error = CreateArchiveFile(run.Place(), args.split, &file); error.Code() != 0) {
        return Fail(args.archive, error);
    }
    auto creator =
        Archive::Create(file.get(), Archive::CreateStruct{run.Password(), args.level}, &error);
    if (error.Code() != 0) {
        return Fail(args.archive, error);
    }
    creator->SetDescription(Wide(args.description));
    Archive::BackupPlan plan = creator->PrepareBackup();
    return run.End(Common::Error(), plan, *file, "create");
}

int RunAppend(const options& args) {
    backup_run run(args);
    if (const int status = run.Begin(); status != 0) {
        return status;
    }
    Common::Error error;
    std::unique_ptr<rio_file> file;
    // Without --split, new volumes are cut as the archive's first ones were.
    const std::int64_t split =
        args.split > 0 || !args.node.empty() ? args.split : SplitSizeOf(args.archive);
    if (error = AppendArchiveFile(run.Place(), split, &file); error.Code() != 0) {
        return Fail(args.archive,
                    args.node.empty() ? ExplainOpenFailure(args.archive, error) : error);
    }
    const Archive::IncrementType type =
        args.differential ? Archive::DIFFERENTIAL : Archive::INCREMENTAL;
    auto archiver = Archive::Append(file.get(), Archive::CreateStruct{run.Password(), args.level},
                                    type, &error);
    if (archiver == nullptr) {
        if (error.Code() == FILE_ACCESS_DENIED) {
            error = WrongPassword(!args.password_file.empty());
        } else if (args.node.empty()) {
            error = ExplainOpenFailure(args.archive, error);
        }
        return Fail(args.archive, error);
    }
    if (!run.Password().empty()) {
        archiver->SetPassword(run.Password());
    }
    archiver->SetDescription(Wide(args.description));
    Archive::BackupPlan plan;
    error = archiver->PrepareBackup(plan);
    if (error.Code() == FILE_ACCESS_DENIED) {
        error = WrongPassword(!args.password_file.empty());  // the points are behind the gate
    }
    return run.End(error, plan, *file, "append");
}

}  // namespace qva
