// The agent's package manager of this node, as far as a restore asks it: the
// templates installed here (OS templates, and application templates with the
// OS template they belong to), so that a container is never restored onto a
// node that lacks one of its templates.
//
// The stand-in's package database is one text file below the agent's base
// folder ("/var/lib/qxagent/packages"): a package a line, "NAME VERSION" for
// an OS template, "NAME VERSION OSTEMPLATE" for an application template
// (blank separated; "#" starts a comment line). It is bounded (1 MiB, 4096
// packages, 256 bytes a word); a malformed line fails the listing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/agent/operator_factory.h"
#include "platform/agent/records/guid.h"

namespace QXL {

struct QXLPackage {
    std::string name;
    std::string version;
    std::string os_template;  // empty for an OS template
    bool operator==(const QXLPackage&) const = default;
};
using QXLPackageList = std::vector<std::shared_ptr<QXLPackage>>;

// The list request's options: a number and texts (the restore passes 0 and
// none; the stand-in takes every option as "all packages").
struct QXLPackageManagerListOptions {
    int flags = 0;
    std::vector<std::string> texts;
};

}  // namespace QXL

namespace QXA {

class QXAPkgMLocal {
public:
    static constexpr std::size_t kMaxFileBytes = 1 << 20;
    static constexpr std::size_t kMaxPackages = 4096;
    static constexpr std::size_t kMaxWordBytes = 256;

    explicit QXAPkgMLocal(QXL::QXLAccessProviderSP access = {}) : access_(std::move(access)) {}

    // The packages installed on node (the local EID, or EID_INVALID for this
    // node), appended to out in the file's order. A non-empty filter keeps
    // the packages whose name is the name of one of its entries. Returns 0;
    // -1 with the last-error text set for another node or a malformed
    // database. A node without a database has no packages.
    [[nodiscard]] int list(const QXL::QXLEID& node, const QXL::QXLPackageList& filter, QXL::QXLPackageList& out,
                           const QXL::QXLPackageManagerListOptions& options);

    // The database's path below the platform root.
    static std::string PackagesPath();

private:
    QXL::QXLAccessProviderSP access_;
};

}  // namespace QXA
