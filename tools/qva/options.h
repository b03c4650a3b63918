// The command line of qva:
//
//   qva create ARCHIVE SRC... [--level 0|2|4|10] [--password-file F]
//              [--split SIZE] [--description TEXT] [--exclude P]... [--mask M]...
//              [--on-error stop|skip] [-v]
//   qva append ARCHIVE SRC... [--differential] [the options of create]
//   qva list ARCHIVE [--pit N] [--items] [--password-file F]
//   qva verify ARCHIVE [--password-file F]
//   qva ls ARCHIVE PIT [PATH] [--password-file F]
//   qva cat ARCHIVE PIT PATH [--password-file F]
//   qva restore ARCHIVE PIT TARGET [--path P]... [--keep-newer] [--no-overwrite]
//               [--no-times] [--no-security] [--password-file F] [--on-error stop|skip]
//               [-v]
//   qva clone SRC PITS DST [--level 0|2|4|10] [--password-file F]
//   qva image list ARCHIVE [--password-file F]
//   qva image cat ARCHIVE --image N [--password-file F]
//   qva image restore ARCHIVE --image N TARGET [--password-file F]
//   qva image ls ARCHIVE [--image N] [PATH] [--password-file F]
//   qva image check ARCHIVE [--password-file F]
//   qva image extract ARCHIVE DEST [--point N] [PATH...] [--password-file F]
//   qva image create ARCHIVE SOURCE... [--level 0-3] [--password-file F]
//                    [--description T] [--split SIZE]
//   qva image append ARCHIVE SOURCE... [--differential] [--level 0-3]
//                    [--password-file F] [--description T] [--split SIZE]
//   qva image clone SOURCE TARGET --points N[,N...] [--password-file F]
//                   [--target-password-file F]
//
// Every command but clone also takes --node ADDR --container C --backup ID
// [--base ID]... [--node-timeout S]: the archive is then ARCHIVE (a bare
// name, "private.qva" for the engine's own) in backup folders of a backup
// node, reached over the node file channel (tools/qva/node_archive.h).
//
// `--help` (also after a subcommand) prints the usage on standard output and
// exits 0; an unknown option, a bad value, a missing or surplus argument is
// said on standard error and exits kUsageError. The parsing is CLI11's, kept
// in options.cpp: its header costs more to compile than the tool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qva {

inline constexpr int kUsageError = 2;

enum class command {
    create, append, list, verify, ls, cat, restore, clone,
    image_list, image_cat, image_restore, image_ls, image_check, image_extract, image_create,
    image_append, image_clone
};

struct options {
    command what = command::list;
    std::string archive;
    std::vector<std::string> sources;
    unsigned level = 4;
    std::string password_file;
    std::string target_password_file;  // image clone: the copy's password
    std::int64_t split = 0;  // bytes per volume, 0: one volume
    std::string description;
    std::vector<std::string> exclude;
    std::vector<std::string> masks;
    bool differential = false;
    bool skip_errors = true;       // create, append, restore: --on-error skip
    bool verbose = false;          // create, append, restore: -v, each item listed
    std::optional<unsigned> pit;
    bool items = false;
    unsigned point = 0;            // ls, cat, restore
    std::string path;              // ls, cat: a path inside the point
    std::string target;            // restore: the folder; clone: the new archive
    std::vector<std::string> paths;  // restore, image extract: only these paths of the point
    unsigned restore_flags = 0;    // restore: the engine's RESTORE_* flags
    std::vector<unsigned> points;  // clone, image clone
    std::optional<unsigned> image;  // image cat, restore, ls: the image's index; extract: the point's
    unsigned image_level = 1;       // image create: 0-3
    // The archive on a backup node (empty node: a local archive).
    std::string node;                // unix:PATH or tcp:127.0.0.1:PORT
    std::string container;
    std::string backup;              // create, append: the new backup's folder
    std::vector<std::string> bases;  // earlier backups, oldest first
    unsigned node_timeout = 900;     // seconds the backup node may stay silent
};

// -1: the tool goes on with out filled; otherwise the status it exits with.
int ParseCommandLine(int argc, char** argv, options& out);

}  // namespace qva
