// The proxy directory and file, with this test as the container node and a
// real backup node (agent-backup-node) in another process. What the proxies
// send is read from the backup node's request log, one line per request, so
// "sends nothing" means: the next line after the operation is the probe
// request the test sends itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "file/file_error.h"
#include "file/ioctl_requests.h"
#include "node_process.h"
#include "platform/agent/logger.h"
#include "platform/agent/request_header.h"
#include "platform/agent/socket_address.h"
#include "platform/agent/socket_channel.h"
#include "plugins/QXABackupCompat91/proxy/proxy_dir.h"
#include "tests/support/temp_dir.h"

namespace {

using node_test::BackupNode;
using node_test::LinesWith;
using QXA::Jqr91::QXAProxyDir;

// This process's end of one request to the backup node at address.
std::shared_ptr<QXL::QXLSocketChannelEnd> OpenRequest(const std::string& address,
                                                      const std::string& container,
                                                      const std::string& backup,
                                                      bool restore = false) {
    QXL::SocketAddress peer;
    std::string why;
    if (!QXL::parseSocketAddress(address, peer, why))
        return nullptr;
    const int connection = QXL::connectTo(peer, why);
    if (connection < 0)
        return nullptr;
    auto channel = std::make_shared<QXL::QXLSocketChannelEnd>(connection);
    QXL::RequestHeader header;
    header.restore = restore;
    header.container = container;
    header.backup_id = backup;
    std::unique_ptr<QXL::QXLMessage> answer;
    QXL::QXLRequestErrorData result;
    if (channel->send(QXL::encodeRequestHeader(header)) != 0 || channel->receive(answer) != 0 ||
        !QXL::decodeRequestResult(*answer, result) || result.code != 0)
        return nullptr;
    return channel;
}

// The commands of the request log's lines of request 1, in order.
std::vector<std::string> Commands(const BackupNode& node) {
    std::vector<std::string> commands;
    for (const std::string& line : LinesWith(node.Log(), "request 1 #")) {
        std::string rest = line.substr(line.find(" #") + 2);
        rest = rest.substr(rest.find(' ') + 1);
        commands.push_back(rest.substr(0, rest.find(' ')));
    }
    return commands;
}

// The lines the bridge logs, by level, while the capture lives.
class LogCapture {
  public:
    LogCapture() {
        QXL::setLogSink([this](int level, const std::string& line) {
            std::lock_guard<std::mutex> hold(lock_);
            lines_.emplace_back(level, line);
        });
    }
    ~LogCapture() { QXL::setLogSink({}); }

    // The lines of that level that hold text.
    int Count(int level, const std::string& text) {
        std::lock_guard<std::mutex> hold(lock_);
        int count = 0;
        for (const auto& [at, line] : lines_)
            count += at == level && line.find(text) != std::string::npos ? 1 : 0;
        return count;
    }

  private:
    std::mutex lock_;
    std::vector<std::pair<int, std::string>> lines_;
};

std::string ReadAll(ri_file& file, unsigned size) {
    std::string bytes(size, '\0');
    unsigned got = 0;
    file.Read(bytes.data(), size, got);
    bytes.resize(got);
    return bytes;
}

class ProxyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        node_ = std::make_unique<BackupNode>(scratch_.Path());
        channel_ = OpenRequest(node_->Address(), "c1", "b1");
        ASSERT_NE(channel_, nullptr);
        dir_ = std::make_unique<QXAProxyDir>(channel_);
    }

    // A request whose line must come next in the log: the probe.
    std::vector<std::string> CommandsAfterProbe() {
        (void)dir_->GetSectorSize();
        dir_->DiscardError();
        return Commands(*node_);
    }

    std::string Stored(const std::string& name) const {
        return node_test::ReadFile(node_->Root() + "/c1/b1/" + name);
    }

    test::TempDir scratch_{"qva_proxy"};
    std::unique_ptr<BackupNode> node_;
    std::shared_ptr<QXL::QXLSocketChannelEnd> channel_;
    std::unique_ptr<QXAProxyDir> dir_;
};

TEST_F(ProxyTest, FilesGoThereAndBack) {
    std::unique_ptr<rio_file> file(dir_->Create(u"private1.qva", false, nullptr));
    ASSERT_NE(file, nullptr);
    file->Write("hello proxy", 11);
    EXPECT_TRUE(file->Good());
    EXPECT_EQ(file->Seek(6), 6);
    EXPECT_EQ(ReadAll(*file, 5), "proxy");
    EXPECT_EQ(file->Size(), 11);
    EXPECT_EQ(file->SeekEnd(-5), 6);
    EXPECT_EQ(file->SeekRel(-6), 0);
    file->Truncate(5);
    file->Flush();
    EXPECT_EQ(file->Size(), 5);
    EXPECT_TRUE(file->Good());
    file.reset();
    EXPECT_EQ(Stored("private1.qva"), "hello");

    // A failure, then a rename that succeeds: the error is the last outcome.
    dir_->Rename(u"none.qva", u"other.qva");
    EXPECT_TRUE(dir_->Bad());
    dir_->Rename(u"private1.qva", u"private.qva");
    EXPECT_TRUE(dir_->Good());
    EXPECT_EQ(Stored("private.qva"), "hello");

    std::unique_ptr<ri_file> back(dir_->OpenI(u"private.qva", false));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(ReadAll(*back, 5), "hello");
    back.reset();

    // NCDR answers with the directory itself; a create through that view
    // clears an earlier failure.
    nocache_dir_ioctl request;
    dir_->IOCTL(request);
    EXPECT_EQ(request.dir, static_cast<nocache_dir*>(dir_.get()));
    EXPECT_TRUE(dir_->Good());
    dir_->Rename(u"none.qva", u"other.qva");
    std::unique_ptr<rio_file> made(request.dir->CreateNoCache(u"private2.qva"));
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(dir_->Good());
    made.reset();

    EXPECT_EQ(Commands(*node_),
              (std::vector<std::string>{"create", "write", "seek", "read", "size", "seek_end",
                                        "seek_rel", "truncate", "flush", "size", "close", "rename",
                                        "rename", "open", "read", "close", "rename", "create",
                                        "close"}));
}

TEST_F(ProxyTest, OpenOfAMissingNameSendsOneOpenAndOneClose) {
    std::unique_ptr<ri_file> file(dir_->OpenI(u"missing.qva", true));
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(dir_->GetError().Code(), FILE_NOT_FOUND);
    EXPECT_EQ(CommandsAfterProbe(),
              (std::vector<std::string>{"open", "close", "get_sector_size"}));
    EXPECT_EQ(LinesWith(node_->Log(), "#1 open").size(), 1u);
}

// Answers of the container node: none of them sends anything.
TEST_F(ProxyTest, AnswersHereSendNothing) {
    LogCapture log;
    std::unique_ptr<rio_file> file(dir_->Create(u"a.qva", false, nullptr));
    ASSERT_NE(file, nullptr);
    const std::size_t before = Commands(*node_).size();

    set_password_ioctl logon;
    dir_->IOCTL(logon);
    EXPECT_EQ(dir_->GetError().Code(), FILE_UNSUPPORTED);
    EXPECT_EQ(log.Count(3, "Unknown IOCTL requested: 1146572883"), 1);
    get_file_time_ioctl times;
    dir_->IOCTL(times);
    EXPECT_EQ(dir_->GetError().Code(), FILE_UNSUPPORTED);
    file->IOCTL(times);
    EXPECT_EQ(file->GetError().Code(), FILE_UNSUPPORTED);
    const std::string gftm = "Unknown IOCTL requested: " + std::to_string(times.tag);
    EXPECT_EQ(log.Count(3, gftm), 1);
    EXPECT_EQ(log.Count(2, gftm), 1);

    dir_->Remove(u"a.qva");
    EXPECT_TRUE(dir_->Good());
    EXPECT_EQ(dir_->DriveType(), FILE_TYPE_REMOTE);
    EXPECT_TRUE(dir_->Good());
    EXPECT_TRUE(dir_->IsPathSeparator(u'/'));
    EXPECT_FALSE(dir_->IsPathSeparator(u'\\'));
    const file_char_t* path = u"sub/private.qva";
    std::unique_ptr<rio_dir> holder(dir_->OpenDirOfFile(path));
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(std::u16string(path), u"sub/private.qva");
    std::unique_ptr<rio_dir> other(dir_->OpenDir(u"anything"));
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(dir_->Good());
    std::unique_ptr<rio_dir> copy(dir_->OpenRIODir());
    EXPECT_NE(copy, nullptr);
    other.reset();
    copy.reset();
    holder.reset();

    // What the directory does not offer.
    EXPECT_EQ(dir_->OpenIO(u"a.qva", false), nullptr);
    EXPECT_EQ(dir_->GetError().Code(), FILE_UNSUPPORTED);
    EXPECT_EQ(dir_->GetIterator(), nullptr);
    EXPECT_EQ(dir_->GetError().Code(), FILE_UNSUPPORTED);
    dir_->CreateDir(u"d", nullptr);
    EXPECT_EQ(dir_->GetError().Code(), FILE_UNSUPPORTED);
    file_off_t total = 7, free = 8, available = 9;
    dir_->GetDriveSize(total, free, available);
    EXPECT_EQ(dir_->GetError().Code(), FILE_UNSUPPORTED);
    EXPECT_EQ(total + free + available, 24);

    const std::vector<std::string> after = CommandsAfterProbe();
    EXPECT_EQ(std::vector<std::string>(after.begin() + before, after.end()),
              std::vector<std::string>{"get_sector_size"});

    // Deleting a file sends its one "close".
    file.reset();
    EXPECT_EQ(Commands(*node_).back(), "close");
    EXPECT_EQ(Commands(*node_).size(), after.size() + 1);
}

TEST_F(ProxyTest, SectorSizeIs512WithoutAnAnswer) {
    // The backup node's folder has no unbuffered view: no size, 0x4000E.
    EXPECT_EQ(dir_->GetSectorSize(), 512u);
    EXPECT_EQ(dir_->GetError().Code(), FILE_UNSUPPORTED);
    std::unique_ptr<rio_file> file(dir_->Create(u"a.qva", false, nullptr));
    ASSERT_NE(file, nullptr);

    channel_->close();
    EXPECT_EQ(dir_->GetSectorSize(), 512u);
    EXPECT_EQ(dir_->GetError().Code(), FILE_NETWORK_ERROR);
    EXPECT_EQ(file->Seek(10), 0);
    EXPECT_EQ(file->GetError().Code(), FILE_NETWORK_ERROR);
    EXPECT_EQ(dir_->OpenI(u"a.qva", false), nullptr);
    EXPECT_EQ(dir_->GetError().Code(), FILE_NETWORK_ERROR);
}

// Names go by their length; a unit of 128 or above has no byte of its own
// and is refused before anything is sent.
TEST_F(ProxyTest, NamesAreSentByLengthOrRefused) {
    struct Case {
        std::u16string name;
        unsigned code;
    };
    const Case cases[] = {
        {.name = std::u16string(200, u'a'), .code = 0},
        {.name = u"x", .code = 0},
        {.name = u"priv\u00e9.qva", .code = FILE_ACCESS_DENIED},
        {.name = u"\u0080", .code = FILE_ACCESS_DENIED},
        {.name = u"a\uf8ff", .code = FILE_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        const std::size_t before = Commands(*node_).size();
        std::unique_ptr<rio_file> made(dir_->Create(c.name.c_str(), false, nullptr));
        EXPECT_EQ(dir_->GetError().Code(), c.code);
        std::unique_ptr<ri_file> opened(dir_->OpenI(c.name.c_str(), false));
        EXPECT_EQ(dir_->GetError().Code(), c.code);
        EXPECT_EQ(made != nullptr, c.code == 0);
        EXPECT_EQ(opened != nullptr, c.code == 0);
        made.reset();
        opened.reset();
        const std::vector<std::string> after = CommandsAfterProbe();
        const std::vector<std::string> sent(after.begin() + before, after.end());
        if (c.code == 0) {
            EXPECT_TRUE(std::filesystem::exists(node_->Root() + "/c1/b1/" +
                                                std::string(c.name.begin(), c.name.end())));
            EXPECT_EQ(sent, (std::vector<std::string>{"create", "open", "close", "close",
                                                      "get_sector_size"}));
        } else {
            EXPECT_EQ(sent, std::vector<std::string>{"get_sector_size"});
        }
    }
}

// A file from OpenI reads ahead in blocks: small reads inside a block ask
// nothing, every positioning still goes to the backup node, and the
// positions the engine sees are exact although the backup node's own has
// moved on to the end of the block.
TEST_F(ProxyTest, OpenedFilesReadAheadAndKeepExactPositions) {
    const std::string data = node_test::Noise(3 * 1024 * 1024 + 123, 17);
    {
        std::unique_ptr<rio_file> made(dir_->Create(u"volume.qva", false, nullptr));
        ASSERT_NE(made, nullptr);
        made->Write(data.data(), static_cast<unsigned>(data.size()));
        ASSERT_TRUE(made->Good());
    }
    const std::size_t before = Commands(*node_).size();
    std::unique_ptr<ri_file> file(dir_->OpenI(u"volume.qva", false));
    ASSERT_NE(file, nullptr);
    std::string back;
    for (;;) {
        const std::string piece = ReadAll(*file, 65536);
        ASSERT_TRUE(file->Good());
        if (piece.empty())
            break;
        back += piece;
    }
    EXPECT_TRUE(back == data);
    std::vector<std::string> sent = Commands(*node_);
    sent.erase(sent.begin(), sent.begin() + static_cast<long>(before));
    // One open, then one read per block of 1 MiB and one that finds the end.
    EXPECT_EQ(sent, (std::vector<std::string>{"open", "read", "read", "read", "read", "read"}));

    const file_off_t size = static_cast<file_off_t>(data.size());
    const file_off_t middle = 2 * 1024 * 1024 + 100;
    EXPECT_EQ(file->Seek(middle), middle);
    EXPECT_EQ(ReadAll(*file, 10), data.substr(middle, 10));
    EXPECT_EQ(file->SeekRel(-50), middle - 40);
    EXPECT_EQ(ReadAll(*file, 10), data.substr(middle - 40, 10));
    EXPECT_EQ(file->SeekRel(0), middle - 30);
    EXPECT_EQ(file->Size(), size);
    EXPECT_EQ(file->SeekEnd(-5), size - 5);
    EXPECT_EQ(ReadAll(*file, 10), data.substr(size - 5));
    file->Rewind();
    EXPECT_EQ(file->SeekRel(7), 7);
    EXPECT_EQ(ReadAll(*file, 1024 * 1024), data.substr(7, 1024 * 1024));  // as large as a block
    EXPECT_EQ(file->SeekRel(0), 7 + 1024 * 1024);
    EXPECT_TRUE(file->Good());
    sent = Commands(*node_);
    const std::size_t seeks = std::count(sent.begin(), sent.end(), "seek") +
                              std::count(sent.begin(), sent.end(), "seek_rel") +
                              std::count(sent.begin(), sent.end(), "seek_end") +
                              std::count(sent.begin(), sent.end(), "rewind");
    EXPECT_GE(seeks, 7u);  // every positioning the engine asked for, and no fewer
}

// Two proxy files read by two threads at once: each exchange on the shared
// channel stays whole, so every read gets its own file's bytes.
TEST_F(ProxyTest, ThreadsSharingTheChannelGetTheirOwnReplies) {
    const std::string first(4096, 'a'), second(4096, 'b');
    for (const auto& [name, bytes] : {std::pair{u"a", first}, std::pair{u"b", second}}) {
        std::unique_ptr<rio_file> file(dir_->Create(name, false, nullptr));
        ASSERT_NE(file, nullptr);
        file->Write(bytes.data(), static_cast<unsigned>(bytes.size()));
    }
    std::atomic<int> wrong{0};
    std::atomic<int> ready{0};
    auto reader = [&](const char16_t* name, const std::string& want) {
        std::unique_ptr<rio_dir> dir(dir_->OpenDir(u"."));
        std::unique_ptr<ri_file> file(dir->OpenI(name, false));
        ++ready;
        while (ready.load() < 2) {
        }
        for (int round = 0; file != nullptr && round < 200; ++round) {
            file->Seek(round % 64 * 64);
            if (ReadAll(*file, 64) != want.substr(0, 64))
                ++wrong;
        }
    };
    std::thread one(reader, u"a", first);
    std::thread two(reader, u"b", second);
    one.join();
    two.join();
    EXPECT_EQ(wrong.load(), 0);
}

// An open or create whose reply holds neither a handle nor an error is no
// file: null and 0x4000D.
TEST(ProxyReplyTest, AReplyWithoutHandleIsAFailure) {
    test::TempDir scratch("qva_proxy");
    const std::string address = "unix:" + scratch / "peer.sock";
    node_test::Process peer({CRAFTED_PEER_PATH, address,
                             "1008",                 // open: nothing
                             "1008",                 // its close
                             "1404=i:-4 1008",       // create: a handle that is none
                             "1008",                 // its close
                             "1404=s:7 1008"},       // open: a handle of another type
                            scratch / "peer.out", scratch / "peer.err", "/dev/null");
    ASSERT_TRUE(node_test::WaitForText(scratch / "peer.out", "listening on"));
    auto channel = OpenRequest(address, "c1", "b1");
    ASSERT_NE(channel, nullptr);
    {
        QXAProxyDir dir(channel);
        EXPECT_EQ(dir.OpenI(u"private.qva", false), nullptr);
        Common::Error error = dir.GetError();
        EXPECT_EQ(error.Code(), FILE_CORRUPTED);
        std::u16string text;
        error.GetText(text);
        EXPECT_EQ(text, u"reply without handle");
        EXPECT_EQ(dir.Create(u"private1.qva", false, nullptr), nullptr);
        EXPECT_EQ(dir.GetError().Code(), FILE_CORRUPTED);
        EXPECT_EQ(dir.OpenI(u"private.qva", false), nullptr);
        EXPECT_EQ(dir.GetError().Code(), FILE_CORRUPTED);
    }
    channel->close();
    EXPECT_EQ(peer.Wait(), 0);
}

}  // namespace
