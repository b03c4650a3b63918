// Writes the seeds of container_blocks_fuzz: the answers of getQXBackupData
// (a layout-4 block of back-end 0, a layout-3 block of back-end 2 with dump
// and quota, two that must be refused) and getMetadata, and a request's
// parameter record, each as a tree frame.
// Usage: make_container_block_seeds CORPUS_FOLDER (e.g. fuzz/corpus)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/agent/binding/message_binding.h"
#include "platform/agent/records/any_data.h"
#include "platform/agent/records/backup_options.h"
#include "platform/agent/tree/tree_codec.h"
#include "platform/container/records/env_record.h"
#include "plugins/QXABackupCompat91/client/linux/container_blocks.h"

namespace {

namespace tags = QXA::Jqr91::blocktags;

// The tree is encoded before any folder is made, so a tree the encoder refuses leaves nothing on
// disk; its reason goes to stderr under the seed's name.
bool Put(const std::filesystem::path& folder, const std::string& name, const QXL::QXLMessageTree& tree) {
    std::string frame, why;
    if (!QXL::encodeTreeFrame(tree, frame, why)) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), why.c_str());
        return false;
    }
    // Makes missing parents too and accepts a folder that exists. Opening the file truncates it,
    // so a second run replaces a seed instead of adding to it, and binary mode keeps the frame's
    // bytes as encoded.
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << frame;
    return true;
}

// Zero means success for both writers, and || stops at the first failure: the block enters the
// answer only after its fields were written into it.
QXL::QXLMessageTree DataAnswer(const QXA::Jqr91::ContainerDataBlock& fields) {
    QXL::QXLAnyData block(tags::kDataBlock);
    QXL::QXLMessageTree answer;
    QXL::QXLTreeIterator cursor = answer.getIterator();
    if (QXA::Jqr91::writeContainerDataBlock(fields, block) != 0 ||
        QXL::QXLAnyData::Writer().write(cursor, block) != 0)
        std::fprintf(stderr, "the data block was not written\n");
    return answer;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_container_block_seeds CORPUS_FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / "container_blocks_fuzz";
    // Gathered with &=, which still evaluates its right side, so one failed seed does not keep the
    // later ones from being written; the exit status tells of it at the end.
    bool good = true;

    QXA::Jqr91::ContainerDataBlock four;
    four.veid = 101;
    four.optionsText = "options";
    four.compression = 1;
    four.configPath = "/etc/sysconfig/qx-scripts/101.conf";
    four.privateArea = "/qx/private/101";
    four.backend = 0;
    four.browsable = true;
    four.layout = 4;
    four.rootPath = "/qx/private/101/fs/root";
    four.templateDir = "/qx/template";
    good &= Put(folder, "data_layout4", DataAnswer(four));

    // Copied from the layout-4 block, so the container number, options, configuration path,
    // private area and template folder stay the same.
    QXA::Jqr91::ContainerDataBlock three = four;
    three.backend = 2;
    // The copy brought the mark along; back-end 2 with it set is the refused case below.
    three.browsable = false;
    three.layout = 3;
    three.rootPath = "/qx/private/101/root";
    three.dumpFile = "/qx/dump/Dump.101";
    three.quota = "quota table\n";
    good &= Put(folder, "data_layout3_dump_quota", DataAnswer(three));

    // Two a reader refuses: a relative private area, and the browsing mark
    // of a back-end without browsing.
    QXA::Jqr91::ContainerDataBlock relative = four;
    // Only the leading slash is gone; the other fields stay those of the first seed.
    relative.privateArea = "qx/private/101";
    good &= Put(folder, "data_relative_path", DataAnswer(relative));
    // browsable stays true from the copy, so changing the back-end alone makes the contradiction.
    QXA::Jqr91::ContainerDataBlock marked = four;
    marked.backend = 2;
    good &= Put(folder, "data_mark_without_browsing", DataAnswer(marked));

    QXL::QXLMessageTree metadata;
    {
        QXL::QXLTreeIterator cursor = metadata.getIterator();
        QXL::QXLInfo info;
        info.name = QXA::Jqr91::kCollectorName;
        info.text = "ct101";
        QXL::QXLAnyData block(tags::kDataBlock);
        // Two cursors are in use: inner fills the block, while the outer one places the info and
        // then the finished block in the answer.
        QXL::QXLTreeIterator inner = block.getIterator();
        QXL::QXLEnv env;
        QXL::QXLEID eid;
        good &= eid.fromString("0b6f1c8e-0000-4000-8000-000000000101");
        env.setEID(eid);
        env.setStatus(QXL::QXLEnvStatus{6});
        env.setVirtualConfig(QXA::QXAEnvConfig::fromValues(
            101, {{"NAME", "ct101"}, {"VE_PRIVATE", "/qx/private/$VEID"}, {"VE_ROOT", "/qx/root/$VEID"}}));
        good &= QXL::putObject(inner, env, QXL::QXLEnv::Writer(), tags::kEnvList) == 0;
        QXL::QXLExcludeList excludes{"*.log", "var/cache"};
        // The order matters: the block is written last, once the environment, includes and
        // excludes are in it, and a failure earlier in the chain leaves it out.
        if (QXA::Jqr91::writeIncludeList(inner, {"var/www", "etc"}) != 0 ||
            QXL::putObj(inner, excludes, tags::kExcludeList) != 0 ||
            QXL::putObj(cursor, info, tags::kInfo) != 0 || QXL::QXLAnyData::Writer().write(cursor, block) != 0)
            good = false;
    }
    good &= Put(folder, "metadata", metadata);

    QXL::QXLMessageTree params;
    {
        QXL::QXLBackupSerializerParams record;
        good &= record.eid.fromString("0b6f1c8e-0000-4000-8000-000000000101");
        // The fields below are set through this pointer, so the object has to exist first.
        record.options = std::make_shared<QXL::QXLBackupOptions>();
        record.options->text = "options";
        // One include climbs with ".." and one exclude is absolute, beside plain relative entries,
        // so the seed holds both shapes.
        record.options->includes = {"var/www", "../../etc"};
        record.options->excludes = {"core", "/var/log/*"};
        QXL::QXLTreeIterator cursor = params.getIterator();
        good &= QXL::putObj(cursor, record, 0) == 0;
    }
    good &= Put(folder, "params", params);
    return good ? 0 : 1;
}
