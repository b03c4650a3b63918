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

}  // namespace

int RunCreate(const options& args) {
    if (args.node.empty()) {
        if (const Common::Error error = CheckRegularFiles(args.archive); error.Code() != 0) {
            return Fail(args.archive, error);
        }
    }
    console_progress progress(args.skip_errors, args.verbose);
    // For the whole run, before the sources are even looked at.
    archive_lock lock;
    int status = LockArchive(args, args.archive, true, lock);
    if (status != 0) {
        return status;
    }
    backup_inputs in;
    if (!ReadInputs(args, in, status)) {
        return status;
    }
    const std::int64_t before = args.node.empty() ? ArchiveBytes(args.archive) : -1;
    archive_place place;
    Common::Error error = PlaceOf(args, &place);
    if (error.Code() != 0) {
        return Fail(args.archive, error);
    }
    std::unique_ptr<o_file> file;
    if (error = CreateArchiveFile(place, args.split, &file); error.Code() != 0) {
        return Fail(args.archive, error);
    }
    auto creator =
        Archive::Create(file.get(), Archive::CreateStruct{in.password, args.level}, &error);
    if (error.Code() != 0) {
        return Fail(args.archive, error);
    }
    creator->SetDescription(Wide(args.description));
    Archive::BackupPlan plan = creator->PrepareBackup();
    error = WritePoint(plan, in.sources.dir.get(), progress);
    if (error.Code() == 0) {
        error = Finish(*file);
    }
    if (error.Code() != 0) {
        progress.EndLine();
        return Fail(args.archive, error);
    }
    return Finished(progress, Summary(args, "create", before, progress));
}

int RunAppend(const options& args) {
    if (args.node.empty()) {
        if (const Common::Error error = CheckRegularFiles(args.archive); error.Code() != 0) {
            return Fail(args.archive, error);
        }
    }
    console_progress progress(args.skip_errors, args.verbose);
    // For the whole run, before the sources are even looked at.
    archive_lock lock;
    int status = LockArchive(args, args.archive, true, lock);
    if (status != 0) {
        return status;
    }
    backup_inputs in;
    if (!ReadInputs(args, in, status)) {
        return status;
    }
    const std::int64_t before = args.node.empty() ? ArchiveBytes(args.archive) : -1;
    archive_place place;
    Common::Error error = PlaceOf(args, &place);
    if (error.Code() != 0) {
        return Fail(args.archive, error);
    }
    std::unique_ptr<rio_file> file;
    // Without --split, new volumes are cut as the archive's first ones were.
    const std::int64_t split =
        args.split > 0 || !args.node.empty() ? args.split : SplitSizeOf(args.archive);
    if (error = AppendArchiveFile(place, split, &file); error.Code() != 0) {
        return Fail(args.archive,
                    args.node.empty() ? ExplainOpenFailure(args.archive, error) : error);
    }
    const Archive::IncrementType type =
        args.differential ? Archive::DIFFERENTIAL : Archive::INCREMENTAL;
    auto archiver =
        Archive::Append(file.get(), Archive::CreateStruct{in.password, args.level}, type, &error);
    if (archiver == nullptr) {
        if (error.Code() == FILE_ACCESS_DENIED) {
            error = WrongPassword(!args.password_file.empty());
        } else if (args.node.empty()) {
            error = ExplainOpenFailure(args.archive, error);
        }
        return Fail(args.archive, error);
    }
    if (!in.password.empty()) {
        archiver->SetPassword(in.password);
    }
    archiver->SetDescription(Wide(args.description));
    Archive::BackupPlan plan;
    error = archiver->PrepareBackup(plan);
    if (error.Code() == FILE_ACCESS_DENIED) {
        error = WrongPassword(!args.password_file.empty());  // the points are behind the gate
    }
    if (error.Code() == 0) {
        error = WritePoint(plan, in.sources.dir.get(), progress);
    }
    if (error.Code() == 0) {
        error = Finish(*file);
    }
    if (error.Code() != 0) {
        progress.EndLine();
        return Fail(args.archive, error);
    }
    return Finished(progress, Summary(args, "append", before, progress));
}

}  // namespace qva
