#include "resizer/kit/ext_volume.h"

#include <ext2fs/ext2fs.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace resizer::kit {

// What the library's channel reads through.
struct ExtDiskChannel {
    Fdisk::SimpleDisk* disk = nullptr;
    std::uint64_t first = 0;  // in device sectors
    std::uint64_t count = 0;
    volatile bool* cancel = nullptr;
    // The device's failure or the cancel, kept for TakeFailure.
    Common::Error failure;
    std::vector<unsigned char> bounce;
};

namespace {

// The library opens a channel by name only; the name is a key of this table,
// filled for the length of one ext2fs_open2 call.
std::mutex g_extChannelsLock;
std::map<std::string, ExtDiskChannel*> g_extChannels;
std::atomic<std::uint64_t> g_extChannelSerial{0};

ExtDiskChannel* ExtChannelOf(io_channel channel) {
    return static_cast<ExtDiskChannel*>(channel->private_data);
}

errcode_t ExtChannelClose(io_channel channel) {
    delete[] channel->name;
    delete channel;
    return 0;
}

errcode_t ExtChannelOpen(const char* name, int flags, io_channel* result);

errcode_t ExtChannelSetBlockSize(io_channel channel, int size) {
    if (size <= 0) {
        return EXT2_ET_INVALID_ARGUMENT;
    }
    channel->block_size = size;
    return 0;
}

// Reads `bytes` bytes at byte `offset` of the partition.
errcode_t ExtChannelReadBytes(ExtDiskChannel& ctx, std::uint64_t offset, std::uint64_t bytes,
                              void* data) {
    if (ctx.cancel != nullptr && *ctx.cancel) {
        ctx.failure = Error(ERR_Canceled);
        return EXT2_ET_CANCEL_REQUESTED;
    }
    const std::uint64_t sector = ctx.disk->GetSectorSize();
    const std::uint64_t size = ctx.count * sector;
    if (bytes == 0) {
        return 0;
    }
    if (offset >= size || bytes > size - offset) {
        return EXT2_ET_SHORT_READ;
    }
    const std::uint64_t firstSector = offset / sector;
    const std::uint64_t lastSector = (offset + bytes - 1) / sector;
    const std::uint64_t sectors = lastSector - firstSector + 1;
    Common::Error error;
    if (offset % sector == 0 && bytes % sector == 0) {
        error = ctx.disk->IoOp(Fdisk::DISK_OP_READ, ctx.first + firstSector, data, sectors);
    } else {
        try {
            ctx.bounce.resize(sectors * sector);
        } catch (const std::bad_alloc&) {
            return EXT2_ET_NO_MEMORY;
        }
        error = ctx.disk->IoOp(Fdisk::DISK_OP_READ, ctx.first + firstSector, ctx.bounce.data(),
                               sectors);
        if (error.Code() == 0) {
            std::memcpy(data, ctx.bounce.data() + offset % sector, bytes);
        }
    }
    if (error.Code() != 0) {
        ctx.failure = error;
        return EXT2_ET_SHORT_READ;
    }
    return 0;
}

errcode_t ExtChannelRead64(io_channel channel, unsigned long long block, int count, void* data) {
    // A negative count is a length in bytes, a positive one in blocks.
    const std::uint64_t bytes = count < 0 ? static_cast<std::uint64_t>(-static_cast<long long>(count))
                                          : static_cast<std::uint64_t>(count) *
                                                static_cast<std::uint64_t>(channel->block_size);
    const std::uint64_t blockSize = static_cast<std::uint64_t>(channel->block_size);
    if (block > UINT64_MAX / blockSize) {
        return EXT2_ET_SHORT_READ;
    }
    return ExtChannelReadBytes(*ExtChannelOf(channel), block * blockSize, bytes, data);
}

errcode_t ExtChannelRead(io_channel channel, unsigned long block, int count, void* data) {
    return ExtChannelRead64(channel, block, count, data);
}

// Every write fails: the file system is read-only whatever anyone asks.
errcode_t ExtChannelWrite64(io_channel, unsigned long long, int, const void*) {
    return EXT2_ET_RO_FILSYS;
}
errcode_t ExtChannelWrite(io_channel, unsigned long, int, const void*) {
    return EXT2_ET_RO_FILSYS;
}
errcode_t ExtChannelWriteByte(io_channel, unsigned long, int, const void*) {
    return EXT2_ET_RO_FILSYS;
}
errcode_t ExtChannelFlush(io_channel) {
    return 0;
}
errcode_t ExtChannelSetOption(io_channel, const char*, const char*) {
    return EXT2_ET_INVALID_ARGUMENT;
}

struct_io_manager g_extDiskManager = [] {
    struct_io_manager manager{};
    manager.magic = EXT2_ET_MAGIC_IO_MANAGER;
    manager.name = "qva sector device";
    manager.open = ExtChannelOpen;
    manager.close = ExtChannelClose;
    manager.set_blksize = ExtChannelSetBlockSize;
    manager.read_blk = ExtChannelRead;
    manager.write_blk = ExtChannelWrite;
    manager.flush = ExtChannelFlush;
    manager.write_byte = ExtChannelWriteByte;
    manager.set_option = ExtChannelSetOption;
    manager.read_blk64 = ExtChannelRead64;
    manager.write_blk64 = ExtChannelWrite64;
    return manager;
}();

errcode_t ExtChannelOpen(const char* name, int flags, io_channel* result) {
    *result = nullptr;
    if (name == nullptr || (flags & IO_FLAG_RW) != 0) {
        return EXT2_ET_RO_FILSYS;
    }
    ExtDiskChannel* ctx = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_extChannelsLock);
        const auto found = g_extChannels.find(name);
        if (found == g_extChannels.end()) {
            return EXT2_ET_BAD_DEVICE_NAME;
        }
        ctx = found->second;
    }
    auto* channel = new (std::nothrow) struct_io_channel{};
    const std::size_t length = std::strlen(name);
    char* copy = new (std::nothrow) char[length + 1];
    if (channel == nullptr || copy == nullptr) {
        delete channel;
        delete[] copy;
        return EXT2_ET_NO_MEMORY;
    }
    std::memcpy(copy, name, length + 1);
    channel->magic = EXT2_ET_MAGIC_IO_CHANNEL;
    channel->manager = &g_extDiskManager;
    channel->name = copy;
    channel->block_size = 1024;
    channel->refcount = 1;
    channel->private_data = ctx;
    *result = channel;
    return 0;
}

// Holds a channel's name in the table for the length of one open.
class ExtChannelEntry {
  public:
    explicit ExtChannelEntry(ExtDiskChannel* ctx)
        : name_("qva-disk:" + std::to_string(g_extChannelSerial.fetch_add(1) + 1)) {
        std::lock_guard<std::mutex> hold(g_extChannelsLock);
        g_extChannels[name_] = ctx;
    }
    ~ExtChannelEntry() {
        std::lock_guard<std::mutex> hold(g_extChannelsLock);
        g_extChannels.erase(name_);
    }
    ExtChannelEntry(const ExtChannelEntry&) = delete;
    ExtChannelEntry& operator=(const ExtChannelEntry&) = delete;
    const char* Name() const noexcept { return name_.c_str(); }

  private:
    std::string name_;
};

// Reads the superblock's size fields before the library sees them: the
// library sizes its tables and bitmaps from them, so a damaged or crafted
// superblock could make it ask for terabytes. A file system never holds more
// blocks than its partition; that bound is checked here. Success with
// `plausible` false: not an ext superblock at all, or one that cannot fit.
Common::Error ExtPrecheck(ExtDiskChannel& ctx, bool& isExt, bool& plausible) {
    isExt = false;
    plausible = false;
    constexpr std::uint64_t kOffset = 1024;
    constexpr std::uint64_t kSize = 1024;
    unsigned char super[kSize];
    if (ctx.count * ctx.disk->GetSectorSize() < kOffset + kSize) {
        return Common::Success;
    }
    if (ExtChannelReadBytes(ctx, kOffset, kSize, super) != 0) {
        return ctx.failure.Code() != 0 ? ctx.failure : Error(ERR_ReadError);
    }
    auto u32 = [&super](std::size_t at) {
        return static_cast<std::uint32_t>(super[at]) | static_cast<std::uint32_t>(super[at + 1]) << 8 |
               static_cast<std::uint32_t>(super[at + 2]) << 16 |
               static_cast<std::uint32_t>(super[at + 3]) << 24;
    };
    if ((super[56] | super[57] << 8) != EXT2_SUPER_MAGIC) {
        return Common::Success;
    }
    isExt = true;
    const std::uint32_t logBlock = u32(24);
    if (logBlock > EXT2_MAX_BLOCK_LOG_SIZE - EXT2_MIN_BLOCK_LOG_SIZE) {
        return Common::Success;
    }
    std::uint64_t blocks = u32(4);
    if ((u32(0x60) & EXT4_FEATURE_INCOMPAT_64BIT) != 0) {
        blocks |= static_cast<std::uint64_t>(u32(0x150)) << 32;
    }
    const std::uint64_t blockSize = std::uint64_t{1024} << logBlock;
    const std::uint64_t bytes = ctx.count * ctx.disk->GetSectorSize();
    plausible = blocks != 0 && blocks <= bytes / blockSize;
    return Common::Success;
}

}  // namespace

ExtVolume::~ExtVolume() {
    if (fs_ != nullptr) {
        ext2_filsys fs = fs_;
        // Read-only: closing writes nothing back.
        ext2fs_close_free(&fs);
    }
}

Common::Error ExtVolume::Open(Fdisk::SimpleDisk* disk, std::uint64_t first, std::uint64_t count,
                              volatile bool* cancel, const OpenMeaning& meaning,
                              std::shared_ptr<ExtVolume>& volume) {
    volume.reset();
    if (disk == nullptr || disk->GetSectorSize() == 0 || count == 0 ||
        first > disk->GetMaxAbsSector() || count - 1 > disk->GetMaxAbsSector() - first) {
        return Error(*meaning.notExt);
    }
    std::shared_ptr<ExtVolume> made(new (std::nothrow) ExtVolume);
    auto ctx = std::unique_ptr<ExtDiskChannel>(new (std::nothrow) ExtDiskChannel);
    if (!made || !ctx) {
        return NotEnoughMemory();
    }
    ctx->disk = disk;
    ctx->first = first;
    ctx->count = count;
    ctx->cancel = cancel;
    made->channel_ = std::move(ctx);
    bool isExt = false;
    bool plausible = false;
    if (Common::Error error = ExtPrecheck(*made->channel_, isExt, plausible); error.Code() != 0) {
        return error;
    }
    if (!plausible) {
        return Error(isExt ? *meaning.damaged : *meaning.notExt);
    }
    ext2_filsys fs = nullptr;
    errcode_t code = 0;
    {
        ExtChannelEntry entry(made->channel_.get());
        // No EXT2_FLAG_RW: the library never plans a write.
        code = ext2fs_open2(entry.Name(), nullptr, EXT2_FLAG_64BITS, 0, 0, &g_extDiskManager, &fs);
    }
    if (code != 0) {
        if (fs != nullptr) {
            ext2fs_free(fs);
        }
        if (made->channel_->failure.Code() != 0) {
            return made->channel_->failure;
        }
        switch (code) {
            case EXT2_ET_NO_MEMORY:
                return NotEnoughMemory();
            case EXT2_ET_BAD_MAGIC:
            case EXT2_ET_SB_CSUM_INVALID:
                return Error(code == EXT2_ET_BAD_MAGIC ? *meaning.notExt : *meaning.damaged);
            case EXT2_ET_UNSUPP_FEATURE:
            case EXT2_ET_RO_UNSUPP_FEATURE:
            case EXT2_ET_REV_TOO_HIGH:
                return Error(ERR_UnsupportedFSVersion);
            default:
                return Error(*meaning.damaged);
        }
    }
    made->fs_ = fs;
    volume = std::move(made);
    return Common::Success;
}

Common::Error ExtVolume::TakeFailure(long code, ErrorData& fallback) {
    if (channel_->failure.Code() != 0) {
        Common::Error failure = channel_->failure;
        channel_->failure = Common::Error();
        return failure;
    }
    if (code == EXT2_ET_NO_MEMORY) {
        return NotEnoughMemory();
    }
    return Error(fallback);
}

void ExtVolume::ForgetCancel() noexcept {
    channel_->cancel = nullptr;
}

}  // namespace resizer::kit
