// The container platform's template library, in process: it checks that the
// templates a restored container's configuration names (its OS template and
// its application templates) are installed on this node, and writes what it
// finds to a log file that the caller reads back when the check fails. A
// whole restore runs it before it moves a private area into place, so that
// a container never comes up on a node that lacks its templates.
//
// The stand-in installs and repairs nothing: it reads the configuration
// (never running it, QXA::QXAEnvConfigBashParser), compares its templates
// with the node's package list (QXA::QXAPkgMLocal), logs each call to the
// platform's call log ("qxtt_repair PRIVATE CONFIG"), and lets a test make
// the repair fail with a code and a log text.
//
// The log file is the calling thread's: the agent restores several
// containers at once, and each restore reads back the log of its own check.
#pragma once

#include <string>

extern "C" {

// The options of a check. qxtt_set_default_options fills every field.
struct qxtt_options {
    int verbose;       // 0: one line per finding
    int dry_run;       // 0
    int check_apps;    // 1: application templates are checked too
    int repair;        // 0 by default: only check; 1: repair what can be (the stand-in repairs nothing)
    int reserved[4];
};

// Codes of qxtt_repair besides 0.
enum {
    QXTT_ERR_ARGS = 1,          // a null or relative path, or no options
    QXTT_ERR_PRIVATE = 2,       // the private area is no folder
    QXTT_ERR_CONFIG = 3,        // the configuration cannot be read
    QXTT_ERR_PACKAGES = 4,      // the node's package list cannot be read
    QXTT_ERR_NOT_INSTALLED = 5, // a template is not installed here
};

// Sends this thread's later log lines to file (appended; created 0600; a
// symbolic link is refused). flags is the platform's and not used. 0, or -1
// when the file cannot be opened (the thread then logs nowhere).
int qxtt_init_logger(const char* file, int flags);
void qxtt_set_default_options(struct qxtt_options* options);
// 0 when every template the configuration at config_path names is
// installed; otherwise a code above, and the findings in the log.
int qxtt_repair(const char* private_area, const char* config_path, const struct qxtt_options* options);

}  // extern "C"

namespace ContainerPlatform {

// Makes every later qxtt_repair fail with code (0: none), writing log_text
// into the log first.
void SetTemplateRepairFailure(int code, const std::string& log_text);

}  // namespace ContainerPlatform
