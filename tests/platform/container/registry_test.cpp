// The container registry: its configuration reader (a hostile file runs
// nothing and costs little), the records it yields, writes that keep $VEID a
// reference, the node's settings, and the platform root they all hang below.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/container/platform_root.h"
#include "platform/container/registry/config_parser.h"
#include "platform/container/registry/registry.h"
#include "tests/support/temp_dir.h"

namespace {

using ContainerPlatform::ContainerRecord;

// Tests the registry from its parser up to the platform root. The parser cases feed it text
// directly and look at one key or part of the error; the registry tests write files below a
// scratch root and read them back as records, a list of numbers or node settings. Writes are
// judged by loading again, which shows what was really stored and how $VEID in it expands.
// RegistryTest sets the root before each test and resets it after, while the command-line test has
// no fixture and resets it itself.
struct ParseCase {
    const char* name;
    std::string text;
    const char* key;     // checked when the parse succeeds
    const char* value;
    const char* error;   // nullptr: must succeed; else part of the error
};

// Each case runs on a new parser, and the errors are matched in part, so only the telling words
// and, in two cases, the line number are fixed.
TEST(ContainerConfigParserTest, Cases) {
    const ParseCase cases[] = {
        {.name = "bare VEID", .text = "VE_PRIVATE=\"/qx/private/$VEID\"\n", .key = "VE_PRIVATE",
         .value = "/qx/private/101", .error = nullptr},
        {.name = "braced VEID", .text = "VE_ROOT=\"/qx/root/${VEID}.x\"", .key = "VE_ROOT",
         .value = "/qx/root/101.x", .error = nullptr},
        {.name = "escapes", .text = "A=\"q\\\"b\\\\s\\$VEID\\`\"", .key = "A", .value = "q\"b\\s$VEID`",
         .error = nullptr},
        {.name = "comments, blanks, export, unquoted",
         .text = "# c\n\n  \t\nexport B=plain # note\n", .key = "B", .value = "plain", .error = nullptr},
        {.name = "last wins", .text = "C=\"1\"\nC=\"2\"\n", .key = "C", .value = "2", .error = nullptr},
        {.name = "empty value", .text = "D=\"\"\nE=\n", .key = "E", .value = "", .error = nullptr},
        {.name = "command substitution", .text = "A=\"`id`\"", .key = nullptr, .value = nullptr,
         .error = "command substitution"},
        {.name = "dollar paren", .text = "A=\"$(id)\"", .key = nullptr, .value = nullptr,
         .error = "only $VEID"},
        {.name = "other variable", .text = "A=\"$HOME\"", .key = nullptr, .value = nullptr,
         .error = "only $VEID"},
        {.name = "longer name", .text = "A=\"$VEIDX\"", .key = nullptr, .value = nullptr,
         .error = "only $VEID"},
        {.name = "unquoted special", .text = "A=$(id)", .key = nullptr, .value = nullptr,
         .error = "special character"},
        {.name = "unterminated", .text = "A=\"x\nB=\"y\"", .key = nullptr, .value = nullptr,
         .error = "line 1: unterminated"},
        {.name = "bad key", .text = "OK=1\n1A=x", .key = nullptr, .value = nullptr,
         .error = "line 2: expected KEY"},
        {.name = "no equals", .text = "A x", .key = nullptr, .value = nullptr, .error = "expected '='"},
        {.name = "text after value", .text = "A=\"x\" ; rm -rf /", .key = nullptr, .value = nullptr,
         .error = "text after the value"},
        {.name = "long value", .text = "A=\"" + std::string(4097, 'v') + "\"", .key = nullptr,
         .value = nullptr, .error = "value too long"},
        {.name = "long expansion", .text = "A=\"" + std::string(4094, 'v') + "$VEID\"", .key = nullptr,
         .value = nullptr, .error = "value too long"},
        {.name = "long key", .text = std::string(65, 'K') + "=1", .key = nullptr, .value = nullptr,
         .error = "key too long"},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The number given here is what $VEID expands to, hence /qx/private/101 in the first case.
        QXA::QXAEnvConfigBashParser parser("101");
        const int result = parser.parse(c.text);
        if (c.error == nullptr) {
            // The assertion ends the whole test, so the cases after an unexpected parse error are
            // not run.
            ASSERT_EQ(result, 0) << parser.error();
            EXPECT_EQ(parser.get(c.key), c.value);
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_NE(parser.error().find(c.error), std::string::npos) << parser.error();
        }
    }
}

TEST(ContainerConfigParserTest, BoundsKeysAndFileSize) {
    std::string many;
    // The loop includes kMaxKeys itself, which gives one key more than allowed; the keys differ,
    // so none replaces another.
    for (std::size_t i = 0; i <= QXA::QXAEnvConfigBashParser::kMaxKeys; ++i) {
        many += "K" + std::to_string(i) + "=1\n";
    }
    QXA::QXAEnvConfigBashParser parser;
    EXPECT_EQ(parser.parse(many), -1);
    EXPECT_NE(parser.error().find("too many keys"), std::string::npos);

    test::TempDir dir;
    {
        std::ofstream big(dir / "big.conf");
        // The content is a single long comment that holds no key, so its size is the only thing
        // left to refuse; it is one byte over the limit.
        big << std::string(QXA::QXAEnvConfigBashParser::kMaxFileBytes + 1, '#');
    }
    QXA::QXAEnvConfigBashParser file_parser;
    EXPECT_EQ(file_parser.parseFile(dir / "big.conf"), -1);
    EXPECT_NE(file_parser.error().find("too large"), std::string::npos);
}

// Quoting and parsing must undo each other. The values include what the parser would otherwise act
// on or refuse: quotes, backslashes, backquotes, a comment sign and a reference.
TEST(ContainerConfigParserTest, QuotedValuesReadBackUnchanged) {
    const std::string values[] = {"plain", "", "a \"b\" c", "back\\slash", "$VEID stays", "`id`",
                                  "# not a comment", "tab\there"};
    for (const std::string& value : values) {
        // With 7 as the number, a reference left unescaped would read back as "7 stays" instead of
        // "$VEID stays".
        QXA::QXAEnvConfigBashParser parser("7");
        ASSERT_EQ(parser.parse("V=" + QXA::QuoteConfigValue(value)), 0) << value;
        EXPECT_EQ(parser.get("V"), value);
    }
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ContainerPlatform::SetPlatformRoot(root_.Path()), 0); }
    void TearDown() override { ASSERT_EQ(ContainerPlatform::SetPlatformRoot("/"), 0); }

    // Creates the parent directories first, since a scratch root starts without them. The path
    // must contain a slash: without one, the whole name would be made into a directory.
    void WriteFile(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(path.substr(0, path.rfind('/')));
        std::ofstream(path) << text;
    }

    test::TempDir root_{"qx_registry"};
};

// A container's state lives outside its configuration: starting or
// mounting it leaves the configuration (which a backup copies with the
// private area) as it was, and a configuration written again brings the
// state it says.
TEST_F(RegistryTest, TheStateIsKeptOutsideTheConfiguration) {
    std::string error;
    ASSERT_EQ(ContainerPlatform::WriteContainer(
                  101, {{"STATUS", "3"}, {"VE_PRIVATE", "/qx/private/101"}, {"VE_ROOT", "/qx/root/101"}},
                  &error),
              0)
        << error;
    const std::string config = ContainerPlatform::ContainerConfigPath(101);
    std::ifstream in(config);
    // Keeps the configuration's exact bytes as the baseline for the comparison after each change
    // of state.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ContainerRecord record;
    // The loop ends on running, so the down state expected after the second write can only come
    // from that write.
    for (const int status : {ContainerPlatform::kStatusMounted, ContainerPlatform::kStatusRunning}) {
        ASSERT_EQ(ContainerPlatform::SetContainerStatus(101, status, &error), 0) << error;
        ASSERT_EQ(ContainerPlatform::LoadContainer(101, &record, &error), 0) << error;
        EXPECT_EQ(record.status, status);
        // The file is opened anew each time; the first stream is already at its end and would show
        // nothing.
        std::ifstream again(config);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), text);
    }
    // A restored configuration says nothing of the state the container had
    // when it was backed up: written again, the state is what it says.
    ASSERT_EQ(ContainerPlatform::WriteContainer(
                  101, {{"STATUS", "3"}, {"VE_PRIVATE", "/qx/private/101"}, {"VE_ROOT", "/qx/root/101"}},
                  &error),
              0)
        << error;
    ASSERT_EQ(ContainerPlatform::LoadContainer(101, &record, &error), 0) << error;
    EXPECT_EQ(record.status, ContainerPlatform::kStatusDown);
}

TEST_F(RegistryTest, RecordFieldsAndUpdateKeepsVeidReference) {
    // Written by hand rather than through WriteContainer, so the file is known to hold $VEID as a
    // reference and not its expansion.
    WriteFile(root_ / "etc/sysconfig/qx-scripts/101.conf",
              "EID=\"0b6f1c8e-0000-4000-8000-000000000101\"\nNAME=\"web\"\nSTATUS=\"6\"\n"
              "VE_PRIVATE=\"/qx/private/$VEID\"\nVE_ROOT=\"/qx/root/$VEID\"\nUUID=\"u-1\"\n"
              "OSTEMPLATE=\"debian-12\"\nTEMPLATES=\"php mysql\"\nQOS=\"cpu=2\"\nVELAYOUT=\"3\"\n");
    EXPECT_EQ(ContainerPlatform::ContainerConfigPath(101),
              root_.Path() + "/etc/sysconfig/qx-scripts/101.conf");

    ContainerRecord record;
    std::string error;
    // Loading expands the references, so the record has /qx/private/101 where the file has $VEID.
    ASSERT_EQ(ContainerPlatform::LoadContainer(101, &record, &error), 0) << error;
    EXPECT_EQ(record.veid, 101u);
    EXPECT_EQ(record.eid, "0b6f1c8e-0000-4000-8000-000000000101");
    EXPECT_EQ(record.name, "web");
    EXPECT_EQ(record.status, ContainerPlatform::kStatusRunning);
    EXPECT_EQ(record.private_area, "/qx/private/101");
    EXPECT_EQ(record.root, "/qx/root/101");
    EXPECT_EQ(record.uuid, "u-1");
    EXPECT_EQ(record.os_template, "debian-12");
    EXPECT_EQ(record.templates, "php mysql");
    EXPECT_EQ(record.qos, "cpu=2");
    EXPECT_EQ(record.layout, 3);

    // The new name contains both quotes and $VEID; it has to be escaped when stored, or the next
    // load would cut it short or put 101 into it.
    ASSERT_EQ(ContainerPlatform::UpdateContainer(101, {{"STATUS", "3"}, {"NAME", "a \"$VEID\""}}, &error),
              0)
        << error;
    ASSERT_EQ(ContainerPlatform::LoadContainer(101, &record, &error), 0) << error;
    EXPECT_EQ(record.status, ContainerPlatform::kStatusDown);
    EXPECT_EQ(record.name, "a \"$VEID\"");             // a new value is literal
    EXPECT_EQ(record.private_area, "/qx/private/101");  // an old reference still expands

    // The same file under another number follows the number.
    ASSERT_EQ(std::rename((root_ / "etc/sysconfig/qx-scripts/101.conf").c_str(),
                          (root_ / "etc/sysconfig/qx-scripts/102.conf").c_str()),
              0);
    // This shows that the update kept the reference in the file: had it stored the expanded path,
    // the record would still say /qx/private/101 after the rename.
    ASSERT_EQ(ContainerPlatform::LoadContainer(102, &record, &error), 0) << error;
    EXPECT_EQ(record.private_area, "/qx/private/102");
}

TEST_F(RegistryTest, BadRecordsAndWritesAreRefused) {
    ContainerRecord record;
    std::string error;
    // The registry calls return errno values directly: ENOENT for a container without a file,
    // EINVAL for content that cannot be accepted.
    EXPECT_EQ(ContainerPlatform::LoadContainer(5, &record, &error), ENOENT);

    // The private area must be an absolute path; the valid root beside it leaves that as the
    // reason for the refusal.
    WriteFile(root_ / "etc/sysconfig/qx-scripts/6.conf", "VE_PRIVATE=\"relative\"\nVE_ROOT=\"/r\"\n");
    EXPECT_EQ(ContainerPlatform::LoadContainer(6, &record, &error), EINVAL);
    WriteFile(root_ / "etc/sysconfig/qx-scripts/7.conf",
              "VE_PRIVATE=\"/p\"\nVE_ROOT=\"/r\"\nSTATUS=\"six\"\n");
    EXPECT_EQ(ContainerPlatform::LoadContainer(7, &record, &error), EINVAL);
    // The message must name the key at fault, not just say that the record is bad.
    EXPECT_NE(error.find("STATUS"), std::string::npos);

    // STATUS may be left out, and so may the name, which makes the empty name below the starting
    // value.
    ASSERT_EQ(ContainerPlatform::WriteContainer(8, {{"VE_PRIVATE", "/p"}, {"VE_ROOT", "/r"}}, &error), 0);
    // An entry is one line of the file, so a value with a line break is refused, as is a key with
    // a space in it.
    EXPECT_EQ(ContainerPlatform::UpdateContainer(8, {{"NAME", "two\nlines"}}, &error), EINVAL);
    EXPECT_EQ(ContainerPlatform::UpdateContainer(8, {{"bad key", "x"}}, &error), EINVAL);
    // An update changes an existing container only; it does not create 9.
    EXPECT_EQ(ContainerPlatform::UpdateContainer(9, {{"NAME", "x"}}, &error), ENOENT);
    ASSERT_EQ(ContainerPlatform::LoadContainer(8, &record, &error), 0) << error;
    // The name is still empty, so the refused update of it stored nothing.
    EXPECT_EQ(record.name, "");
}

TEST_F(RegistryTest, ListTakesOnlyContainerFiles) {
    // Only 9.conf and 101.conf qualify. The others have a leading zero, no number, more text after
    // .conf, or no suffix.
    for (const char* name : {"101.conf", "9.conf", "0101.conf", "abc.conf", "102.conf.new.1", "103"}) {
        // The files are empty and would not load as records, so the listing goes by file name
        // alone.
        WriteFile(root_ / (std::string("etc/sysconfig/qx-scripts/") + name), "");
    }
    std::vector<unsigned> veids;
    std::string error;
    ASSERT_EQ(ContainerPlatform::ListContainers(&veids, &error), 0);
    // The order is by number: sorted as text, 101 would come before 9.
    EXPECT_EQ(veids, (std::vector<unsigned>{9, 101}));
}

TEST_F(RegistryTest, NodeSettingsUnderLowerCaseKeys) {
    ContainerPlatform::NodeSettings settings;
    std::string error;
    // A node without a settings file is no error; it just has no settings.
    ASSERT_EQ(ContainerPlatform::LoadNodeSettings(&settings, &error), 0);  // no file yet
    EXPECT_TRUE(settings.globals.empty());

    WriteFile(root_ / "etc/sysconfig/qx",
              "TEMPLATE=\"/qx/template\"\nDISK_QUOTA=\"yes\"\nVE_PRIVATE=\"/qx/private/$VEID\"\n"
              "VE_ROOT=\"/qx/root/$VEID\"\n");
    ASSERT_EQ(ContainerPlatform::LoadNodeSettings(&settings, &error), 0) << error;
    // TEMPLATE also fills a field of its own, while the settings below are asked for by their
    // lower-case keys.
    EXPECT_EQ(settings.template_dir, "/qx/template");
    EXPECT_EQ(settings.global("disk_quota"), "yes");
    EXPECT_EQ(settings.global("ve_private"), "/qx/private/$VEID");  // a pattern, kept as such
    // An absent key gives an empty string, so a caller cannot tell it from a key set to nothing by
    // the value alone.
    EXPECT_EQ(settings.global("dumpdir"), "");
}

TEST(PlatformRootTest, OptionIsTakenOutOfTheCommandLine) {
    test::TempDir dir{"qx_root"};
    // The arguments are pointers into these strings, which must therefore outlive the array. They
    // are not literals because argv holds writable char pointers.
    std::string a0 = "tool", a1 = "--x", a2 = "--platform-root", a3 = dir.Path(), a4 = "101";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
    int argc = 5;
    std::string error;
    ASSERT_EQ(ContainerPlatform::TakePlatformRootOption(&argc, argv, &error), 0) << error;
    // The option and its value are two arguments, so 5 becomes 3, and 101 moves up from index 4 to
    // 2.
    ASSERT_EQ(argc, 3);
    EXPECT_STREQ(argv[1], "--x");
    EXPECT_STREQ(argv[2], "101");
    // The closing null pointer moves along with the arguments, which code that walks argv up to it
    // depends on.
    EXPECT_EQ(argv[3], nullptr);
    // Taking the option also sets the root, so host paths now start with the scratch directory.
    EXPECT_EQ(ContainerPlatform::HostPath("/usr/sbin/qxctl"), dir.Path() + "/usr/sbin/qxctl");

    // The form with an equals sign is understood too; it fails here because the directory does not
    // exist, and the message names it.
    std::string b0 = "tool", b1 = "--platform-root=" + dir.Path() + "/missing";
    char* bad[] = {b0.data(), b1.data(), nullptr};
    // The count is passed by pointer and was changed to 3 above, so it is set again for each new
    // argument list.
    argc = 2;
    EXPECT_EQ(ContainerPlatform::TakePlatformRootOption(&argc, bad, &error), 2);
    EXPECT_NE(error.find("missing"), std::string::npos);
    // The option comes last with no value after it, which gives the same code 2 instead of a read
    // past the end.
    std::string c0 = "tool", c1 = "--platform-root";
    char* dangling[] = {c0.data(), c1.data(), nullptr};
    argc = 2;
    EXPECT_EQ(ContainerPlatform::TakePlatformRootOption(&argc, dangling, &error), 2);

    // Resets the root for the tests that follow. With "/" a host path comes back unchanged,
    // without a doubled slash at the front.
    ASSERT_EQ(ContainerPlatform::SetPlatformRoot("/"), 0);
    EXPECT_EQ(ContainerPlatform::HostPath("/usr/sbin/qxctl"), "/usr/sbin/qxctl");
}

}  // namespace
