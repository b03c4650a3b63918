// Each request prints its progress reports as they come ("progress N% TEXT"),
// then "code N" with the agent code of the run and, for a code other than 0,
// "error TEXT" with the agent's last-error text of the request's thread.
// --cancel-at-percent N cancels the request once a report reaches N %, as
// the agent cancels a request on both nodes: the backup node learns of it
// when the connection closes. A request counts as done ("done") when its run
// did (a backup without all its snapshots, 2507, is complete; so is every
// backup without --snapshots) and the backup node confirmed its end; the
// tool then exits 0, otherwise 1.
//
// --volume and --failing-volume make a folder a volume of the disk kit's
// stand-in, whose snapshots succeed or fail (the tests' way to a failing
// snapshot).
#include "backup_commands.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "container_request.h"
#include "platform/agent/last_error.h"
#include "platform/agent/request_context.h"
#include "platform/diskkit/snapshot_volumes.h"
#include "plugins/QXABackupCompat91/client/linux/backup_engine_linux_dravlin.h"

namespace container_node {

namespace {

struct request_line {
    bool restore = false;
    std::string container, backup;
    std::vector<std::string> bases;
    QXL::QXLBackupFileList sources, excludes;
    int compression = 1;
    int type = 0;
    bool snapshots = false;
    std::string destination;
    bool has_destination = false;
    int cancel_at = -1;
    std::vector<std::string> volumes, failing_volumes;
};

// Lines of several requests at once never mix.
class Printer {
  public:
    explicit Printer(std::string prefix) : prefix_(std::move(prefix)) {}
    void Line(const std::string& text) const {
        static std::mutex lock;
        std::lock_guard<std::mutex> hold(lock);
        std::cout << prefix_ << text << std::endl;
    }

  private:
    std::string prefix_;
};

bool Parse(const std::vector<std::string>& args, bool restore, request_line& out,
           std::string& why) {
    out = request_line();
    out.restore = restore;
    for (std::size_t at = 0; at < args.size(); ++at) {
        const std::string& option = args[at];
        if (!restore && option == "--snapshots") {
            out.snapshots = true;
            continue;
        }
        if (at + 1 >= args.size()) {
            why = option + " needs a value";
            return false;
        }
        const std::string& value = args[++at];
        if (option == "--container") {
            out.container = value;
        } else if (option == "--backup") {
            out.backup = value;
        } else if (option == "--base") {
            out.bases.push_back(value);
        } else if (option == "--cancel-at-percent" &&
                   value.find_first_not_of("0123456789") == std::string::npos && value.size() < 4) {
            out.cancel_at = std::stoi(value);
        } else if (restore && option == "--destination") {
            out.destination = value;
            out.has_destination = true;
        } else if (!restore && option == "--source") {
            // One or more paths, up to the next option.
            out.sources.push_back(value);
            while (at + 1 < args.size() && args[at + 1].rfind("--", 0) != 0)
                out.sources.push_back(args[++at]);
        } else if (!restore && option == "--exclude") {
            out.excludes.push_back(value);
        } else if (!restore && option == "--compression" && value.size() == 1 && value[0] >= '0' &&
                   value[0] <= '3') {
            out.compression = value[0] - '0';
        } else if (!restore && option == "--type" &&
                   (value == "full" || value == "incremental" || value == "differential")) {
            out.type = value == "full" ? 0 : value == "incremental" ? 1 : 2;
        } else if (!restore && option == "--volume") {
            out.volumes.push_back(value);
        } else if (!restore && option == "--failing-volume") {
            out.failing_volumes.push_back(value);
        } else {
            why = "wrong option " + option + " " + value;
            return false;
        }
    }
    if (out.container.empty() || out.backup.empty()) {
        why = "--container and --backup are needed";
        return false;
    }
    // An empty destination would restore over the original location, "/":
    // the stand-in asks for it to be said.
    if (restore && !out.has_destination) {
        why = "--destination is needed";
        return false;
    }
    return true;
}

// A folder path as the disk kit's table compares it: absolute, no trailing '/'.
std::string VolumeFolder(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    std::string out = real != nullptr ? real : path;
    std::free(real);
    return out;
}

int RunBackup(QXA::Jqr91::QXABackupEngineLinux& adapter, const request_line& line,
              QXL::QXLChannelEndSP transfer, QXL::QXLRequestContextSP context) {
    int code = adapter.init();
    if (code == 0)
        code = adapter.setSource(line.sources, line.excludes);
    if (code != 0)
        return code;
    adapter.setCompression(line.compression);
    adapter.setIncremental(line.type);
    code = adapter.prepare(std::move(transfer), line.snapshots);
    if (code != 0 && code != 2507)
        return code;
    const int run = adapter.backup(std::move(context), "Backing up private area");
    return run != 0 ? run : code;
}

int RunRestore(QXA::Jqr91::QXARestoreEngineLinux& adapter, const request_line& line,
               QXL::QXLChannelEndSP transfer, QXL::QXLRequestContextSP context) {
    const int code = adapter.init();
    if (code != 0)
        return code;
    adapter.setDestination(line.destination);
    adapter.setCompression(line.compression);
    if (const int prepared = adapter.prepare(std::move(transfer)); prepared != 0)
        return prepared;
    return adapter.restore(std::move(context), "Restoring private area");
}

// One request from its connection to its end; the status to exit with.
int RunRequest(const invocation& call, const request_line& line, const Printer& out) {
    for (const std::string& folder : line.volumes)
        diskkit::AddTestVolume(VolumeFolder(folder));
    for (const std::string& folder : line.failing_volumes)
        diskkit::SetSnapshotFailure(diskkit::AddTestVolume(VolumeFolder(folder)), true);

    QXL::RequestHeader header;
    header.restore = line.restore;
    header.container = line.container;
    header.backup_id = line.backup;
    header.bases = line.bases;
    std::string why;
    const std::unique_ptr<ContainerRequest> request =
        ContainerRequest::Open(call.node, header, call.idle, why);
    if (request == nullptr) {
        out.Line("refused " + why);
        return 1;
    }
    auto context = std::make_shared<QXL::QXLRequestContextPrototype>();
    QXL::QXLRequestContextPrototype* const watched = context.get();
    const int cancelling = context->addCancelListener([&request] { request->Abort(); });
    context->addProgressListener([&out, &line, watched](const QXL::QXLRequestProgressData& report) {
        out.Line("progress " + std::to_string(report.percent) + "% " + report.info.text);
        if (line.cancel_at >= 0 && report.percent >= line.cancel_at) {
            out.Line("cancelling");
            watched->cancel();
        }
    });

    int code = 0;
    if (line.restore) {
        auto adapter = std::make_shared<QXA::Jqr91::QXARestoreEngineLinuxDravlin>();
        code = RunRestore(*adapter, line, request->Transfer(), context);
    } else {
        auto adapter = std::make_shared<QXA::Jqr91::QXABackupEngineLinuxDravlin>();
        code = RunBackup(*adapter, line, request->Transfer(), context);
    }
    const std::string text = code != 0 ? QXL::getErrorMessage() : "";
    context->removeCancelListener(cancelling);
    out.Line("code " + std::to_string(code));
    if (code != 0)
        out.Line("error " + text);
    if ((code != 0 && code != 2507) || context->isCancelled()) {
        request->Abort();
        return 1;
    }
    if (!request->EndInSuccess(why)) {
        out.Line("the end of the request was not confirmed: " + why);
        return 1;
    }
    out.Line("done");
    return 0;
}

int RunOne(const invocation& call, bool restore) {
    request_line line;
    std::string why;
    if (!Parse(call.arguments, restore, line, why))
        return WrongLine(why);
    return RunRequest(call, line, Printer(""));
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

}  // namespace

int BackupCommand(const invocation& call) {
    return RunOne(call, false);
}

int RestoreCommand(const invocation& call) {
    return RunOne(call, true);
}

int BatchCommand(const invocation& call) {
    if (call.arguments.size() != 1)
        return WrongLine("batch takes one FILE");
    std::ifstream file(call.arguments[0]);
    if (!file)
        return WrongLine("cannot read " + call.arguments[0]);
    std::vector<request_line> lines;
    for (std::string text; std::getline(file, text);) {
        std::vector<std::string> words = Words(text);
        if (words.empty() || words[0][0] == '#')
            continue;
        const std::string kind = words[0];
        if (kind != "backup" && kind != "restore")
            return WrongLine("a batch line is a backup or a restore: " + text);
        words.erase(words.begin());
        request_line line;
        std::string why;
        if (!Parse(words, kind == "restore", line, why))
            return WrongLine(why + " in: " + text);
        lines.push_back(std::move(line));
    }
    std::vector<int> status(lines.size(), 1);
    std::vector<std::thread> threads;
    for (std::size_t at = 0; at < lines.size(); ++at) {
        threads.emplace_back([&, at] {
            status[at] = RunRequest(call, lines[at], Printer("[" + std::to_string(at + 1) + "] "));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const int one : status) {
        if (one != 0)
            return 1;
    }
    return 0;
}

}  // namespace container_node
