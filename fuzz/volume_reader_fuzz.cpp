// Fuzz target: the multi-volume reader's acceptance of volume headers,
// trailers and size tables. The input is a selector byte and up to four volume
// files, each a u16 little-endian length and that many bytes (a length past
// the end takes what is left). Files are named "a1.qva" ... "a4.qva", except
// that bit i of the selector puts file i under the plain name "a.qva"; bits 4
// and 5 choose which name the archive is opened by. Whatever the bytes, the
// reader must open or refuse without a crash, an out-of-bounds access or an
// allocation beyond what the files' sizes allow.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "backup/archive_reader.h"
#include "file/ioctl_requests.h"
#include "tests/support/memory_tree.h"

namespace {

constexpr int kMaxFiles = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const unsigned selector = data[0];
    auto tree = std::make_shared<test_support::MemoryTree>();
    std::size_t at = 1;
    for (int file = 0; file < kMaxFiles && at + 2 <= size; ++file) {
        const std::size_t length = data[at] | static_cast<std::size_t>(data[at + 1]) << 8;
        at += 2;
        const std::size_t taken = std::min(length, size - at);
        std::u16string name = u"a.qva";
        if ((selector >> file & 1) == 0) {
            name.insert(1, 1, static_cast<char16_t>(u'1' + file));
        }
        tree->Put(name, std::string(reinterpret_cast<const char*>(data + at), taken), 1000);
        at += taken;
    }
    const char16_t* names[] = {u"a.qva", u"a1.qva", u"a2.qva", u"a3.qva"};
    std::unique_ptr<rio_dir> dir(test_support::NewMemoryDir(tree));
    Common::Error error;
    std::unique_ptr<ri_file> reader =
        OpenMultiFileArchive(dir.get(), names[selector >> 4 & 3], nullptr, error);
    if (!reader) {
        return 0;
    }
    // Read it all in uneven pieces, asking for bounds on the way, then again
    // from the middle after the volumes were closed.
    const file_off_t total = reader->Size();
    std::string buffer(4099, '\0');
    for (int pass = 0; pass < 2 && reader->Good(); ++pass) {
        reader->Seek(pass == 0 ? 0 : total / 2);
        unsigned piece = 1;
        for (;;) {
            get_volume_bounds_ioctl bounds;
            reader->IOCTL(bounds);
            reader->DiscardError();
            unsigned got = 0;
            reader->Read(buffer.data(), piece, got);
            if (got == 0 || reader->Bad()) {
                break;
            }
            piece = piece * 3 % 4099 + 1;
        }
        reader->DiscardError();
        dismount_fs_ioctl dismount;
        reader->IOCTL(dismount);
        preload_region_ioctl region;
        region.start = total / 3;
        region.length = total / 3 + 1;
        reader->IOCTL(region);
        get_file_time_ioctl times;
        reader->IOCTL(times);
        reader->DiscardError();
    }
    return 0;
}
