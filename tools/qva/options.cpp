/*
 * Turns the command line into one options value: the command to run and its arguments.
 * ParseCommandLine registers every subcommand with CLI11, binding its options to fields of the
 * caller's options, then parses, notes which subcommand was used and checks the --node rules that
 * CLI11 was not given. The Add functions register options that several commands share, and the
 * Parse functions turn text into numbers, returning an empty string on success or the problem in
 * words. Commands share fields such as archive, target and image, which works because exactly one
 * command is accepted per run.
 */
#include "tools/qva/options.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <iostream>
#include <limits>

#include "archive/restore/restore_params.h"

namespace qva {

namespace {

// Shown below the help text. The numbers repeat kFailed and kUsageError in words, so a change to
// either constant has to be made here as well.
const char* const kExitCodes =
    "Every command ends with one line on standard error: its time, the items it went "
    "through, the bytes read and stored, the items skipped. create, append, restore, verify "
    "and clone show their progress (percent, bytes, rate, current path) on standard error "
    "when it is a terminal; QVA_PROGRESS=always or never in the environment decides "
    "instead.\n"
    "Exit status: 0 done; 1 failed (the error text on standard error); "
    "2 a wrong command line; 3 done, with items skipped (each named on standard error).";

void AddVerbose(CLI::App& app, options& out, const char* what) {
    app.add_flag("-v,--verbose", out.verbose, what);
}

// "1048576", "512K", "100M", "4G" (powers of 1024) into bytes.
std::string ParseSize(const std::string& text, std::int64_t& bytes) {
    std::size_t digits = 0;
    // The cast matters: std::isdigit is undefined for a negative char, which a byte above 127 can
    // be.
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])) != 0) {
        ++digits;
    }
    // At least one digit and at most one character after the digits: "512K" passes, while "K",
    // "-5" and "512KB" are refused.
    if (digits == 0 || text.size() - digits > 1) {
        return "not a size: " + text;
    }
    int shift = 0;
    if (digits < text.size()) {
        // Upper-casing first lets "100m" mean the same as "100M".
        switch (std::toupper(static_cast<unsigned char>(text.back()))) {
            case 'K':
                shift = 10;
                break;
            case 'M':
                shift = 20;
                break;
            case 'G':
                shift = 30;
                break;
            default:
                return "not a size: " + text;
        }
    }
    std::int64_t value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        if (value > (std::numeric_limits<std::int64_t>::max() >> shift) / 10) {
            return "size too large: " + text;
        }
        value = value * 10 + (text[i] - '0');
    }
    // "512K" arrives here as 512 with a shift of 10 and gives 524288. A value of 0, such as "0G",
    // is stored too but answered with a problem, so callers must go by the returned text and not
    // by bytes.
    bytes = value << shift;
    return bytes > 0 ? "" : "size must not be 0";
}

// "0,2,5" into point numbers.
std::string ParsePoints(const std::string& text, std::vector<unsigned>& points) {
    // Each round reads one number from position at and ends on a comma or on the end of the text.
    // For "0,2,5" the rounds start at 0, 2 and 4. Order and duplicates are kept: "2,0,2" gives 2,
    // 0, 2. After a problem, points may hold the numbers read before it.
    points.clear();
    std::size_t at = 0;
    while (true) {
        std::size_t end = at;
        unsigned long long value = 0;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) {
            value = value * 10 + static_cast<unsigned>(text[end] - '0');
            // Checked after each digit, so value is at most 4294967295 before the next
            // multiplication and the 64-bit sum cannot wrap, however many digits follow.
            // "4294967296" is refused.
            if (value > std::numeric_limits<unsigned>::max()) {
                return "point number too large: " + text;
            }
            ++end;
        }
        // No digit at this position: an empty text, a leading comma, "0,,2", or a trailing comma
        // as in "0,", where at has reached the end of the text.
        if (end == at) {
            return "not a list of point numbers: " + text;
        }
        points.push_back(static_cast<unsigned>(value));
        if (end == text.size()) {
            return "";
        }
        if (text[end] != ',') {
            return "not a list of point numbers: " + text;
        }
        at = end + 1;
    }
}

void AddSplit(CLI::App& app, options& out, const char* help) {
    app.add_option_function<std::string>(
           "--split",
           [&out](const std::string& text) {
               // Runs during app.parse and only when --split is given, so out.split otherwise
               // keeps its initial value. The exception is a CLI::ParseError and ends in
               // ParseCommandLine's catch: "--split 5X" is reported as "--split: not a size: 5X"
               // with the usage status.
               const std::string problem = ParseSize(text, out.split);
               if (!problem.empty()) {
                   throw CLI::ValidationError("--split", problem);
               }
           },
           help)
        ->type_name("SIZE");
}

// The check runs before the callback, so the callback sees only "stop" or "skip" and one
// comparison is enough. Without the option, skip_errors keeps its initial value from options; the
// default named in the help must agree with that.
void AddOnError(CLI::App& app, options& out) {
    app.add_option_function<std::string>(
           "--on-error",
           [&out](const std::string& text) { out.skip_errors = text == "skip"; },
           "what an item that cannot be read or written does: skip (the default: it is "
           "named, the rest goes on, exit status 3) or stop (the command fails)")
        ->check(CLI::IsMember({"stop", "skip"}))
        ->type_name("stop|skip");
}

void AddPassword(CLI::App& app, options& out) {
    app.add_option("--password-file", out.password_file,
                   "a file whose first line is the archive's password (it gates access; the data is not enciphered)");
}

void AddRestoreFlag(CLI::App& app, const char* name, unsigned flag, const char* help,
                    options& out) {
    // The flag is captured by value because the parameter is gone when the parser calls back; out
    // is the caller's object and outlives the parse. Bits are added with OR, so several of these
    // options combine in any order.
    app.add_flag_callback(
        name, [&out, flag] { out.restore_flags |= flag; }, help);
}

// The archive on a backup node; backup: the request makes a new backup.
void AddNodeOptions(CLI::App& app, options& out, bool backup) {
    // The backup argument changes only the help wording. Whether the request writes is decided
    // from args.what in OpenRequest, so pass true for exactly the commands treated as backups
    // there.
    CLI::Option* node = app.add_option(
        "--node", out.node,
        "the archive is ARCHIVE (a bare name) in backup folders of this backup node: "
        "unix:PATH or tcp:127.0.0.1:PORT");
    // needs(node) works one way: --container without --node is refused by the parser, while --node
    // without --container is left to CheckNodeOptions.
    app.add_option("--container", out.container, "with --node: the container")->needs(node);
    app.add_option("--backup", out.backup,
                   backup ? "with --node: the new backup's folder, which must not exist yet"
                          : "with --node: the backup that holds the point's last volumes")
        ->needs(node);
    // One value per --base: the option fills a vector and would otherwise also take the words
    // after it. With "--base b1 --base b2 a.qva" the bases are b1, b2 and a.qva is still the
    // archive. The order given is the order sent to the backup node, so it has to be oldest first.
    app.add_option("--base", out.bases,
                   backup ? "with --node: an earlier backup of the chain, read only, oldest "
                            "first (repeatable)"
                          : "with --node: an earlier backup of the chain, oldest first "
                            "(repeatable)")
        ->allow_extra_args(false)
        ->needs(node);
    // OpenRequest hands this to the channel in seconds. Zero is refused, and the upper bound is
    // one day.
    app.add_option("--node-timeout", out.node_timeout,
                   "with --node: seconds the backup node may stay silent (900)")
        ->check(CLI::Range(1u, 86400u))
        ->needs(node);
}

// --node needs --container and --backup, and ARCHIVE must be a bare name.
std::string CheckNodeOptions(const options& out) {
    // Also the way out for clone and the image commands, which do not offer --node and so leave it
    // empty.
    if (out.node.empty()) {
        return "";
    }
    // Tests the values and not whether the options were present, so an empty argument, as in
    // --container "", is refused as well.
    if (out.container.empty() || out.backup.empty()) {
        return "--node needs --container and --backup";
    }
    // A slash anywhere is refused: "private.qva" passes, "dir/private.qva" does not. The folder
    // comes from --backup and --base, and the name is looked up in the proxy directory.
    if (out.archive.empty() || out.archive.find('/') != std::string::npos) {
        return "with --node, ARCHIVE is a bare file name such as private.qva";
    }
    return "";
}

// Shared by create and append. Call it after ARCHIVE is registered: positionals are filled in the
// order they were added, and SRC takes as many words as it is given.
void AddSourceOptions(CLI::App& app, options& out) {
    app.add_option("SRC", out.sources, "a file or folder to back up (one or more)")->required();
    // A fixed set and not a range: 1 or 3 is a usage error. The image commands have a scale of
    // their own in image_level.
    app.add_option("--level", out.level, "compression level of the point: 0, 2, 4 or 10")
        ->check(CLI::IsMember({0u, 2u, 4u, 10u}));
    app.add_option("--password-file", out.password_file,
                   "a file whose first line is the archive's password (it gates access; the data is not enciphered)");
    app.add_option("--description", out.description, "the description of the new point");
    AddOnError(app, out);
    AddVerbose(app, out,
               "list each item stored, its path in the point on a line of standard output");
    // One value per occurrence, here and for --mask, so that in "--exclude /a/tmp /a" the second
    // path remains a source and is not excluded too.
    app.add_option("--exclude", out.exclude, "a path to leave out (repeatable)")
        ->allow_extra_args(false);
    app.add_option("--mask", out.masks,
                   "a file name pattern (fnmatch): below the sources only files that match "
                   "one are taken (repeatable)")
        ->allow_extra_args(false);
}

}  // namespace

// Returns -1 when a command should run, with out filled; 0 or more is an exit status, and main
// then stops before any command starts. The callbacks registered below hold references to out, and
// all of them run inside app.parse.
int ParseCommandLine(int argc, char** argv, options& out) {
    CLI::App app("Makes, extends, lists, checks, browses, restores and copies file-backup archives.", "qva");
    // Set before any subcommand is added: CLI11 copies the footer into a subcommand when it is
    // created, so one added earlier would show its help without it.
    app.footer(kExitCodes);
    // Exactly one subcommand. The choice of out.what at the end depends on this, as its last
    // branch tests nothing.
    app.require_subcommand(1);

    CLI::App* create = app.add_subcommand(
        "create",
        "makes a new archive with one full point of the sources, each under its full path");
    create->add_option("ARCHIVE", out.archive, "the archive file (volumes are numbered from it)")
        ->required();
    AddSourceOptions(*create, out);
    AddSplit(*create, out, "the largest volume file: bytes, or with K, M or G");
    AddNodeOptions(*create, out, true);

    CLI::App* append = app.add_subcommand(
        "append", "adds an incremental point (changes since the last point) to an archive");
    append->add_option("ARCHIVE", out.archive, "the archive file")->required();
    AddSourceOptions(*append, out);
    append->add_flag("--differential", out.differential,
                     "store the changes since the first point instead");
    // With no --split here, out.split keeps its initial value, which is how RunAppend can tell
    // that the size was left to the archive.
    AddSplit(*append, out,
             "the largest new volume file: bytes, or with K, M or G (without it, an archive "
             "of several volumes goes on with the size of its first one)");
    AddNodeOptions(*append, out, true);

    CLI::App* list = app.add_subcommand(
        "list", "prints the points (number, type, time, sizes, description) and their items");
    list->add_option("ARCHIVE", out.archive, "the archive file")->required();
    list->add_option("--pit", out.pit, "only the point with this number");
    list->add_flag("--items", out.items,
                   "every item with its status, type, size and path (names escaped: bytes "
                   "that are not printable UTF-8 as \\xHH, a backslash as \\\\)");
    list->add_option("--password-file", out.password_file,
                     "a file whose first line is the archive's password (it gates access; the data is not enciphered)");
    AddNodeOptions(*list, out, false);

    CLI::App* verify = app.add_subcommand("verify", "reads every point back and checks it");
    verify->add_option("ARCHIVE", out.archive, "the archive file")->required();
    verify->add_option("--password-file", out.password_file,
                       "a file whose first line is the archive's password (it gates access; the data is not enciphered)");
    AddNodeOptions(*verify, out, false);

    CLI::App* ls = app.add_subcommand(
        "ls", "lists a folder of a point: type, size, modification time (UTC) and name");
    ls->add_option("ARCHIVE", out.archive, "the archive file")->required();
    ls->add_option("PIT", out.point, "the number of the point")->required();
    // Optional here but required for cat, which uses the same field; left out, out.path stays
    // empty and stands for the top level.
    ls->add_option("PATH", out.path,
                   "a folder of the point, components between \"/\" (\"..\" goes up); "
                   "the point's top level when left out (names escaped as by list --items)");
    AddPassword(*ls, out);
    AddNodeOptions(*ls, out, false);

    CLI::App* cat = app.add_subcommand("cat", "writes a stored file's bytes to standard output");
    cat->add_option("ARCHIVE", out.archive, "the archive file")->required();
    cat->add_option("PIT", out.point, "the number of the point")->required();
    cat->add_option("PATH", out.path, "the file inside the point, as ls names it")->required();
    AddPassword(*cat, out);
    AddNodeOptions(*cat, out, false);

    CLI::App* restore = app.add_subcommand(
        "restore", "brings a point back into a folder, each item under its stored path");
    restore->add_option("ARCHIVE", out.archive, "the archive file")->required();
    restore->add_option("PIT", out.point, "the number of the point")->required();
    restore->add_option("TARGET", out.target, "the folder to restore into (made when missing)")
        ->required();
    // Repeatable with one value each, so a --path before the positionals does not swallow ARCHIVE,
    // PIT or TARGET.
    restore
        ->add_option("--path", out.paths,
                     "only this file or folder of the point, as ls names it (repeatable)")
        ->allow_extra_args(false);
    // These four options set bits in restore_flags and do not exclude one another on the command
    // line; --keep-newer and --no-overwrite given together pass both bits on to the restore.
    AddRestoreFlag(*restore, "--keep-newer", Archive::RESTORE_KEEP_NOT_OLDER,
                   "keep an existing item that is not older than the stored one", out);
    AddRestoreFlag(*restore, "--no-overwrite", Archive::RESTORE_NEVER_OVERWRITE,
                   "keep every existing item", out);
    AddRestoreFlag(*restore, "--no-times", Archive::RESTORE_NO_TIMES,
                   "do not restore the stored times", out);
    AddRestoreFlag(*restore, "--no-security", Archive::RESTORE_NO_SECURITY,
                   "do not restore owners and security", out);
    AddPassword(*restore, out);
    AddOnError(*restore, out);
    AddVerbose(*restore, out,
               "list each item restored, its path in the point on a line of standard output");
    AddNodeOptions(*restore, out, false);

    CLI::App* clone = app.add_subcommand(
        "clone", "copies chosen points into a new archive, each complete without the others");
    // The source goes into archive and the copy into target, the field restore uses for its
    // folder. No node options are registered, so both are local files.
    clone->add_option("SRC", out.archive, "the archive to copy from")->required();
    clone
        ->add_option_function<std::string>(
            "PITS",
            [&out](const std::string& text) {
                // The same parser serves --points of image clone, but the numbers differ: here
                // they are point numbers, there indices in the image list.
                const std::string problem = ParsePoints(text, out.points);
                if (!problem.empty()) {
                    throw CLI::ValidationError("PITS", problem);
                }
            },
            "the points to copy, a comma list such as 0,2 (copied in archive order)")
        ->required();
    clone->add_option("DST", out.target, "the new archive file")->required();
    clone->add_option("--level", out.level, "compression level of the copy: 0, 2, 4 or 10")
        ->check(CLI::IsMember({0u, 2u, 4u, 10u}));
    clone->add_option("--password-file", out.password_file,
                      "a file whose first line is the password of the source and the copy");

    // A second level of subcommands. Names such as list, cat and restore return here as separate
    // CLI::App objects, so "qva image list" marks image_list as parsed and not the list command
    // above.
    CLI::App* image = app.add_subcommand(
        "image", "makes and reads partition-image archives (the older image format)");
    // Makes a bare "qva image" a usage error; without it the run would fall through to the clone
    // branch at the end.
    image->require_subcommand(1);
    CLI::App* image_list = image->add_subcommand(
        "list",
        "prints an image archive's trailer values and then each image by index: a point "
        "(UTC time, zone, type, id, description), a disk (geometry, stored sectors) or a "
        "partition (its parameters, sector-by-sector flag, previous index, positions)");
    image_list->add_option("ARCHIVE", out.archive, "the image archive file")->required();
    image_list->add_option(
        "--password-file", out.password_file,
        "a file whose first line is the archive's password. The password only gates the "
        "list: nothing in an image archive is enciphered");

    const char* const password_help =
        "a file whose first line is the archive's password (it only gates the list: "
        "nothing in an image archive is enciphered)";
    CLI::App* image_cat = image->add_subcommand(
        "cat", "writes the sectors of a stored partition or disk to standard output (a "
        "disk's sectors that were not stored as zeros)");
    image_cat->add_option("ARCHIVE", out.archive, "the image archive file")->required();
    image_cat->add_option("--image", out.image, "the index of the partition or disk, as "
                                                "image list numbers them")
        ->required();
    image_cat->add_option("--password-file", out.password_file, password_help);
    CLI::App* image_restore = image->add_subcommand(
        "restore", "writes a stored partition or disk onto a block device or an image file "
        "(made, or grown, to the image's size); a partition is written sector for sector, "
        "without a target file system");
    image_restore->add_option("ARCHIVE", out.archive, "the image archive file")->required();
    image_restore->add_option("--image", out.image, "the index of the partition or disk")
        ->required();
    image_restore->add_option("TARGET", out.target, "the block device or image file")
        ->required();
    image_restore->add_option("--password-file", out.password_file, password_help);
    CLI::App* image_ls = image->add_subcommand(
        "ls", "lists a folder of a stored partition's file system (ext2, ext3, ext4), "
        "mounted read-only: type, mode, owner, group, size, modification time (UTC), name "
        "and link target");
    image_ls->add_option("ARCHIVE", out.archive, "the image archive file")->required();
    // Not required, unlike in image cat and image restore: left out, out.image keeps its initial
    // value, from which the command has to recognise the default.
    image_ls->add_option("--image", out.image,
                         "the index of the partition (default: the last image, which must "
                         "be a partition)");
    image_ls->add_option("PATH", out.path, "the folder inside the partition (default: its root)");
    image_ls->add_option("--password-file", out.password_file, password_help);
    CLI::App* image_create = image->add_subcommand(
        "create", "images block devices or image files into a new image archive, each "
        "SOURCE one partition under one new point: an ext2/3/4 file system by its used "
        "blocks, anything else sector by sector. A source mounted read-write is refused "
        "(there is no snapshot to keep it still while it is read)");
    image_create->add_option("ARCHIVE", out.archive, "the new image archive file")->required();
    image_create->add_option("SOURCE", out.sources, "a block device or image file (one or more)")
        ->required();
    // A range of 0 to 3 in a field of its own, because the same number means something else in
    // --level of create, append and clone: 3 is valid here and refused there.
    image_create->add_option("--level", out.image_level,
                             "compression: 0 none, 1 fast (the default), 2 and 3 zlib at "
                             "levels 4 and 9")
        ->check(CLI::Range(0u, 3u));
    image_create->add_option(
        "--password-file", out.password_file,
        "a file whose first line is the archive's password (it gates the list; nothing in "
        "an image archive is enciphered)");
    image_create->add_option("--description", out.description, "the description of the point");
    AddSplit(*image_create, out, "cut the archive into volumes of SIZE bytes (K, M, G suffixes)");
    CLI::App* image_append = image->add_subcommand(
        "append", "images block devices or image files as a new point of an existing image "
        "archive; each partition is based on its previous image in the archive (the latest, "
        "or with --differential the first point's), so only changed chunks are stored. A "
        "failure leaves the archive as it was");
    image_append->add_option("ARCHIVE", out.archive, "the image archive")->required();
    image_append->add_option("SOURCE", out.sources, "a block device or image file (one or more)")
        ->required();
    image_append->add_flag("--differential", out.differential,
                           "base every partition on its image under the archive's first point");
    image_append->add_option("--level", out.image_level,
                             "compression: 0 none, 1 fast (the default), 2 and 3 zlib at "
                             "levels 4 and 9 (an uncompressed and a compressed image never "
                             "share chunks)")
        ->check(CLI::Range(0u, 3u));
    image_append->add_option("--password-file", out.password_file,
                             "a file whose first line is the archive's password (needed when "
                             "it has one; an append keeps it)");
    image_append->add_option("--description", out.description, "the description of the point");
    AddSplit(*image_append, out,
             "bytes per new volume (K, M, G suffixes; default: the size the archive's volumes "
             "were cut to)");
    CLI::App* image_check = image->add_subcommand(
        "check", "reads every stored chunk of every disk and partition image and the chunk "
        "maps, and checks that each decompresses to the size its map promises; progress on "
        "a terminal, the first damage found and exit status 1 when there is one");
    image_check->add_option("ARCHIVE", out.archive, "the image archive file")->required();
    image_check->add_option("--password-file", out.password_file, password_help);
    CLI::App* image_extract = image->add_subcommand(
        "extract", "copies files of a point out of its partitions (ext2, ext3, ext4, mounted "
        "read-only) into a folder through the engine's restore operation, with owners, modes, "
        "times, links and hard links, named as that operation names them: a partition's items "
        "under a folder image-N (N its image index), one chosen file or folder at the "
        "folder's top; the engine's warnings and errors on standard error");
    image_extract->add_option("ARCHIVE", out.archive, "the image archive file")->required();
    image_extract->add_option("DEST", out.target, "the folder to copy into (made when missing)")
        ->required();
    // Shares out.image with --image of the other image commands. The value counts every entry of
    // image list, disks and partitions included, so the second point is usually not index 1.
    image_extract->add_option("--point", out.image,
                              "the index of the point, as image list numbers the images "
                              "(default: the newest point)");
    // Positional and repeatable: whatever follows DEST goes into out.paths, the field restore
    // fills with --path. An empty list means the whole point.
    image_extract->add_option(
        "PATH", out.paths,
        "a file or folder of the point (default: all of it): C:/... in its first partition, "
        "D:/... in the second and so on; a path without a drive is in the first");
    image_extract->add_option("--password-file", out.password_file, password_help);
    CLI::App* image_clone = image->add_subcommand(
        "clone", "copies chosen points in time of an image archive into a new archive file, "
        "with every stored chunk their maps reference (also chunks of earlier points an "
        "incremental point relies on), without decompressing any; a failure leaves the copy "
        "with the points completed before it, or no file");
    image_clone->add_option("SOURCE", out.archive, "the image archive to copy from")->required();
    image_clone->add_option("TARGET", out.target, "the new archive file (must not exist)")
        ->required();
    image_clone
        ->add_option_function<std::string>(
            "--points",
            [&out](const std::string& text) {
                const std::string problem = ParsePoints(text, out.points);
                if (!problem.empty()) {
                    throw CLI::ValidationError("--points", problem);
                }
            },
            "the list indices of the points to copy, a comma list such as 0,4 (copied in "
            "list order)")
        ->required();
    image_clone->add_option("--password-file", out.password_file, password_help);
    // Separate from --password-file, which opens the source. The copy does not inherit the
    // source's password, whereas the file-backup clone uses one password for both.
    image_clone->add_option("--target-password-file", out.target_password_file,
                            "a file whose first line is the copy's password (without it the "
                            "copy has none; it only gates the list)");

    // Used by app.exit below, which passes the top-level app, so the line starts with "qva" even
    // when a subcommand's option was wrong.
    app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
        return failed->get_name() + ": " + error.what() + "\nRun 'qva --help' for the usage.\n";
    });
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // A request for help also arrives as an exception: exit prints the help to standard output
        // and returns 0. Real errors go to standard error with one of CLI11's own nonzero codes,
        // which is turned into kUsageError so that the documented status 2 holds.
        const int status = app.exit(error, std::cout, std::cerr);
        return status == 0 ? 0 : kUsageError;
    }
    // The subcommand objects were filled by the parse, and exactly one leaf command reports
    // parsed, so the order of these tests does not matter.
    if (create->parsed()) {
        out.what = command::create;
    } else if (append->parsed()) {
        out.what = command::append;
    } else if (list->parsed()) {
        out.what = command::list;
    } else if (verify->parsed()) {
        out.what = command::verify;
    } else if (ls->parsed()) {
        out.what = command::ls;
    } else if (cat->parsed()) {
        out.what = command::cat;
    } else if (restore->parsed()) {
        out.what = command::restore;
    } else if (image_list->parsed()) {
        out.what = command::image_list;
    } else if (image_cat->parsed()) {
        out.what = command::image_cat;
    } else if (image_restore->parsed()) {
        out.what = command::image_restore;
    } else if (image_ls->parsed()) {
        out.what = command::image_ls;
    } else if (image_check->parsed()) {
        out.what = command::image_check;
    } else if (image_extract->parsed()) {
        out.what = command::image_extract;
    } else if (image_clone->parsed()) {
        out.what = command::image_clone;
    } else if (image_create->parsed()) {
        out.what = command::image_create;
    } else if (image_append->parsed()) {
        out.what = command::image_append;
    } else {
        // Reached by elimination: clone is the one command without a test of its own. A new
        // subcommand needs a branch above, or it would run as clone.
        out.what = command::clone;
    }
    // Done after the parse because it compares several options with each other. A problem is
    // printed in the same form as the parser's errors and gives the same status.
    if (const std::string problem = CheckNodeOptions(out); !problem.empty()) {
        std::cerr << "qva: " << problem << "\nRun 'qva --help' for the usage.\n";
        return kUsageError;
    }
    // Negative, so that it cannot be mistaken for an exit status: main goes on to run out.what.
    return -1;
}

}  // namespace qva
