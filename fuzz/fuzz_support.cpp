/*
 * Supplies fuzz runs with input repair, archive opening, a folder to restore into and a fixed tree
 * to back up. FixHeaderChecks rewrites checksums inside the raw bytes, so it has to run before
 * those bytes are opened through OpenArchive. The jail and the source tree both live under the one
 * folder Scratch makes for the process. A Jail is built with a canary beside its target, and
 * ExpectNothingOutside compares that surrounding state after a run. SourceDir builds its tree
 * once, and ResetSource puts it back after edits.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "archive/format/format.h"
#include "file/file_error.h"
#include "file/unix/posix_dir.h"
#include "tests/archive/support/forwarding_dir.h"
#include "tests/support/temp_dir.h"

namespace fuzz {

namespace fs = std::filesystem;

// Aborts rather than returns or throws, so the fuzzer records the current input as a crash.
void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "fuzz invariant failed: %s %s\n", what, detail.c_str());
    std::abort();
}

// Size 0 takes its own path, so a null data pointer never reaches the string constructor.
std::string Bytes(const std::uint8_t* data, std::size_t size) {
    return size != 0 ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
}

namespace {

// Little-endian, read from the top byte down: 01 02 and six zero bytes give 0x0201, or 513. The
// caller guarantees eight bytes from at.
std::int64_t LoadI64(const std::string& bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        // Without the unsigned cast, a byte of 0x80 or more would sign-extend and set all the
        // higher bits.
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return static_cast<std::int64_t>(value);
}

// Inflates the raw deflate body at from (at most end); where it ends and the
// CRC-32 of what it held, or false when it does not end in time.
bool InflateBody(const std::string& bytes, std::size_t from, std::size_t end, std::size_t& after,
                 std::uint32_t& crc) {
    // A chunk of a small input never holds more; a bomb ends the walk.
    constexpr std::size_t kMaxUnpacked = std::size_t{16} << 20;
    z_stream stream{};
    // Negative window bits select raw deflate, with no zlib header or trailer, so the checksum has
    // to be computed here over the output.
    if (inflateInit2(&stream, -15) != Z_OK) {
        return false;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + from));
    stream.avail_in = static_cast<uInt>(end - from);
    crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    unsigned char out[16384];
    std::size_t total = 0;
    int result = Z_OK;
    // The limit is tested before each round, so the total can pass it by at most one output
    // buffer.
    while (result == Z_OK && total <= kMaxUnpacked) {
        stream.next_out = out;
        stream.avail_out = sizeof out;
        result = inflate(&stream, Z_NO_FLUSH);
        const std::size_t produced = sizeof out - stream.avail_out;
        crc = static_cast<std::uint32_t>(crc32(crc, out, static_cast<uInt>(produced)));
        total += produced;
        // Input that stops mid-stream makes no more progress; leaving here keeps result short of
        // Z_STREAM_END, so the caller gets false.
        if (result == Z_BUF_ERROR || (result == Z_OK && produced == 0 && stream.avail_in == 0)) {
            break;
        }
    }
    // What inflate left unread lies behind the body. With from 1, end 100 and 60 bytes left, after
    // is 40, the first checksum byte.
    after = from + (end - from - stream.avail_in);
    inflateEnd(&stream);
    return result == Z_STREAM_END;
}

// The chunks of one header, from offset up to the tail at end.
void FixChunks(std::string& bytes, std::size_t offset, std::size_t end) {
    std::size_t at = offset;
    // A chunk is an id byte, a deflate body and four CRC bytes; going on needs the id and at least
    // one body byte.
    while (at + 1 < end) {
        const char id = bytes[at];
        std::size_t after = 0;
        std::uint32_t crc = 0;
        // A broken body or a checksum that would run into the tail ends the walk; chunks repaired
        // before it stay repaired.
        if (!InflateBody(bytes, at + 1, end, after, crc) || after + 4 > end) {
            return;
        }
        // Low byte first: a CRC of 0x11223344 is stored as 44 33 22 11.
        for (int i = 0; i < 4; ++i) {
            bytes[after + static_cast<std::size_t>(i)] = static_cast<char>(crc >> (8 * i));
        }
        at = after + 4;
        if (id == Archive::CHUNK_HEADER_END) {
            return;
        }
    }
}

}  // namespace

void FixHeaderChecks(std::string& bytes) {
    const unsigned char signature[4] = {0x2C, 0x8A, 0xE1, 0x94};
    // Starts at 8 because the header's offset fills the eight bytes before the signature. Every
    // position is tried, so each point's tail is found, and repairs only touch bytes before the
    // tail, never those still to be scanned.
    for (std::size_t at = 8; at + 4 <= bytes.size(); ++at) {
        if (std::memcmp(bytes.data() + at, signature, 4) != 0) {
            continue;
        }
        const std::int64_t header = LoadI64(bytes, at - 8);
        // The sign is tested before the cast, which would turn a negative offset into a huge one.
        // For a signature at 108 the offset field starts at 100, so headers from 0 to 99 are
        // accepted and their chunks end by 100.
        if (header >= 0 && static_cast<std::uint64_t>(header) < at - 8) {
            FixChunks(bytes, static_cast<std::size_t>(header), at - 8);
        }
    }
}

std::unique_ptr<Archive::EssenceImpl> OpenArchive(ri_file& file) {
    std::unique_ptr<Archive::EssenceImpl> essence = Archive::Open(&file, nullptr);
    if (essence == nullptr) {
        return nullptr;
    }
    // Short-circuit order matters: an archive already accessible gets no password, and kPassword
    // is tried only after the empty one is refused.
    if (!essence->IsAccessGranted() && !essence->SetPassword(u"") &&
        !essence->SetPassword(kPassword)) {
        return nullptr;
    }
    return essence;
}

unsigned PointCount(Archive::EssenceImpl& essence) {
    unsigned count = 0;
    if (essence.GetPitNumber(&count).Code() != 0) {
        return 0;
    }
    // The count comes from the input, so the cap bounds the work of a caller looping over points.
    return std::min(count, kMaxPoints);
}

const std::string& Scratch() {
    // Made on the first call and shared from then on. A writable /dev/shm keeps the many small
    // files in memory; otherwise the empty string leaves the place to TempDir.
    static const test::TempDir scratch("qva_fuzz", fs::is_directory("/dev/shm") &&
                                                           ::access("/dev/shm", W_OK) == 0
                                                       ? "/dev/shm"
                                                       : "");
    return scratch.Path();
}

namespace {

const char kCanary[] = "canary";

// A file that cannot be opened reads as empty, which never equals the canary's text.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder that cannot be opened gives an empty set, so the comparisons in ExpectNothingOutside
// fail on it.
std::set<std::string> Entries(const std::string& path) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(path, error)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

}  // namespace

Jail::Jail() {
    char pattern[4096];
    std::snprintf(pattern, sizeof pattern, "%s/jail.XXXXXX", Scratch().c_str());
    if (::mkdtemp(pattern) == nullptr) {
        Fail("cannot make a jail in", Scratch());
    }
    // mkdtemp has replaced the X characters in place, so pattern now holds the real name.
    path_ = pattern;
    target_ = path_ + "/target";
    const std::string outside = path_ + "/outside";
    if (::mkdir(target_.c_str(), 0755) != 0 || ::mkdir(outside.c_str(), 0755) != 0) {
        Fail("cannot make the jail's folders in", path_);
    }
    std::ofstream(outside + "/canary", std::ios::binary) << kCanary;
    ::chmod((outside + "/canary").c_str(), 0644);
}

Jail::~Jail() {
    // Read-only folders a restore made must become writable before their
    // items can go.
    std::error_code error;
    // The increment descends into a folder only after the body has made it accessible. Error codes
    // instead of exceptions keep the destructor from throwing.
    for (auto it = fs::recursive_directory_iterator(path_, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        // is_directory follows links, and so does chmod; without the link test, a restored link
        // could change the mode of a folder outside the jail.
        if (it->is_directory(error) && !it->is_symlink(error)) {
            ::chmod(it->path().c_str(), 0755);
        }
    }
    fs::remove_all(path_, error);
}

void Jail::ExpectNothingOutside() const {
    if (Entries(path_) != std::set<std::string>{"outside", "target"}) {
        Fail("a run wrote beside its target in", path_);
    }
    const std::string outside = path_ + "/outside";
    struct stat folder {};
    // lstat does not follow links, so a link put in place of the folder counts as a change.
    if (::lstat(outside.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
        Entries(outside) != std::set<std::string>{"canary"}) {
        Fail("a run changed the folder beside its target in", path_);
    }
    // The link count catches a hard link made to the canary elsewhere, which would leave its name,
    // mode and text intact.
    struct stat canary {};
    if (::lstat((outside + "/canary").c_str(), &canary) != 0 || !S_ISREG(canary.st_mode) ||
        canary.st_nlink != 1 || (canary.st_mode & 07777) != 0644 ||
        ReadFile(outside + "/canary") != kCanary) {
        Fail("a run changed the canary beside its target in", path_);
    }
}

namespace {

constexpr long long kSourceTime = 1600000000;  // seconds

// A folder whose full paths name the root folder below it as "/".
class VirtualRootDir final : public test_support::forwarding_dir {
  public:
    VirtualRootDir(i_dir* inner, std::u16string root)
        : forwarding_dir(inner), root_(std::move(root)) {}

    // With root_ "/s/source/root", "/s/source/root/tree" shows as "/tree", while the root itself
    // and "/s/source/rootx" stay whole, as a slash must follow the prefix. The pointer is good
    // until the next call on this object.
    const file_char_t* FullPath() override {
        const file_char_t* real = forwarding_dir::FullPath();
        shown_ = real != nullptr ? real : u"";
        if (shown_.compare(0, root_.size(), root_) == 0 && shown_.size() > root_.size() &&
            shown_[root_.size()] == u'/') {
            shown_.erase(0, root_.size());
        }
        return shown_.c_str();
    }

  protected:
    // Wrapped folders carry the same root, so their paths are shortened alike.
    forwarding_dir* Wrap(i_dir* dir) override { return new VirtualRootDir(dir, root_); }

  private:
    std::u16string root_;
    std::u16string shown_;
};

std::string SourceRoot() {
    return Scratch() + "/source/root";
}

void Put(const std::string& relative, const std::string& bytes, mode_t mode = 0644) {
    const std::string path = SourcePath(relative);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(path.c_str(), mode);
}

void Stamp(const std::string& relative) {
    const timespec times[2] = {{kSourceTime, 0}, {kSourceTime, 0}};
    ::utimensat(AT_FDCWD, SourcePath(relative).c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Clears the old tree first, so edits and added items from earlier runs do not survive.
void MakeSource() {
    std::error_code error;
    fs::remove_all(SourceRoot(), error);
    fs::create_directories(SourcePath("tree/sub"));
    Put("tree/small.txt", "contents of small.txt\n");
    Put("tree/edit.txt", "edit me\n");
    Put("tree/sub/deep.txt", "deep inside\n");
    Put("tree/empty", "");
    Put("tree/h1", "linked twice\n", 0600);
    ::link(SourcePath("tree/h1").c_str(), SourcePath("tree/sub/h2").c_str());
    ::symlink("sub/deep.txt", SourcePath("tree/link").c_str());
    ::mkfifo(SourcePath("tree/fifo").c_str(), 0640);
    std::string big(140000, 'b');
    // Marks each 4096-byte block with a digit that repeats every ten blocks: offset 49152 is block
    // 12 and gets '2'.
    for (std::size_t at = 0; at < big.size(); at += 4096) {
        big[at] = static_cast<char>('0' + at / 4096 % 10);
    }
    Put("tree/big", big);
    // Stamped only once everything exists, since adding an item renews its folder's time. The
    // second name of h1 shares its inode and needs no stamp.
    for (const char* item : {"tree/small.txt", "tree/edit.txt", "tree/sub/deep.txt", "tree/empty",
                             "tree/h1", "tree/link", "tree/fifo", "tree/big", "tree/sub",
                             "tree"}) {
        Stamp(item);
    }
    ::chmod(SourceRoot().c_str(), 0755);
    // The empty name stands for the root folder itself.
    Stamp("");
}

}  // namespace

std::string SourcePath(const std::string& relative) {
    return relative.empty() ? SourceRoot() : SourceRoot() + "/" + relative;
}

void ResetSource() {
    MakeSource();
}

std::unique_ptr<i_dir> SourceDir() {
    // The first call rebuilds the tree even if ResetSource ran before it, dropping edits made in
    // between; later calls leave the tree as it is.
    static const bool made = (MakeSource(), true);
    static_cast<void>(made);
    const std::string root = SourceRoot();
    // Serves the parent of the root, so the root is an item inside it and the paths below lose the
    // scratch prefix.
    return std::make_unique<VirtualRootDir>(new posix_dir(Scratch() + "/source"),
                                            std::u16string(root.begin(), root.end()));
}

// Hands back no folder whatever is asked; error may be null.
std::unique_ptr<rio_dir> SkippingRestoreCallback::OnResolveRestorer(const std::string&, unsigned,
                                                                    unsigned,
                                                                    Common::Error* error) {
    if (error != nullptr) {
        *error = Common::Error(LINE_TAG, FILE_UNSUPPORTED);
    }
    return nullptr;
}

}  // namespace fuzz
