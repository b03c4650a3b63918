// The agent's control connection between two real processes: a backup node
// that loads the plug-in and serves --control, driven by agent-run. The
// plug-in's start and stop, its operators' answers, bad input that leaves
// the node serving, rights, and calls at once with a cancel that reaches
// only its own call.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/agent/tree/tree_wire.h"
#include "tests/plugins/QXABackupCompat91/node_process.h"
#include "tests/support/temp_dir.h"

namespace {

using node_test::ReadFile;

// The status stays -1 until the process has been waited for. The output joins both streams, so a
// check finds its text whichever stream agent-run wrote it to.
struct AgentRun {
    int status = -1;
    std::string output;
};

// Blocks until agent-run ends or the limit given to Wait is reached. The name picks the two output
// files inside folder, so calls that overlap in one folder need names of their own; the loops
// below number theirs for that reason.
AgentRun RunAgent(const std::string& folder, const std::string& name,
                  const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {AGENT_RUN_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    node_test::Process process(argv, folder + "/" + name + ".out", folder + "/" + name + ".err",
                               "/dev/null");
    AgentRun run;
    run.status = process.Wait(60);
    // Standard output comes first and the error text after it, read only once Wait has returned. A
    // multi-line expectation therefore has to match within one stream.
    run.output = ReadFile(folder + "/" + name + ".out") + ReadFile(folder + "/" + name + ".err");
    return run;
}

// A backup node with the plug-in, the probe operator and its log in a file.
class ControlNode {
  public:
    // The extra options go after the fixed ones. The constructor returns only after the node has
    // printed "control on", so a test may call at once. GoogleTest's fatal assertions cannot be
    // used in a constructor, so a node that never gets ready is recorded as a failure and the test
    // body still runs.
    explicit ControlNode(const std::string& folder, std::vector<std::string> extra = {})
        : folder_(folder), control_("unix:" + folder + "/control.sock") {
        std::vector<std::string> options = {"--control",  control_,     "--plugin", QVA_PLUGIN_PATH,
                                            "--probe-operator", "--log-file", folder + "/agent.log",
                                            "--debug-level", "4"};
        options.insert(options.end(), extra.begin(), extra.end());
        // Built here and not in the initialiser list, because the option list has to be complete
        // first; the pointer makes the late construction possible.
        node_ = std::make_unique<node_test::BackupNode>(folder, options);
        EXPECT_TRUE(node_test::WaitForText(folder + "/node.out", "control on", 60));
    }
    // Puts "call" and this node's control address before the arguments, so callers begin with the
    // operator and the command. It returns after agent-run has ended, so calls made through it run
    // one after another.
    AgentRun Call(const std::string& name, const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {"call", control_};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return RunAgent(folder_, name, argv);
    }
    const std::string& Control() const { return control_; }
    // Messages written during shutdown are in Errors and AgentLog only after this has returned, so
    // stop the node before counting them.
    int Stop() { return node_->Stop(); }
    std::string Errors() const { return node_->Errors(); }
    std::string AgentLog() const { return ReadFile(folder_ + "/agent.log"); }

  private:
    std::string folder_, control_;
    std::unique_ptr<node_test::BackupNode> node_;
};

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa". An empty what matches at each position and at the end, giving 3 for "ab".
int Count(const std::string& text, const std::string& what) {
    int count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// An empty what is found in any text, so an expectation left empty would check nothing.
bool Has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

// The container node serves the same control connection with the same
// plug-in, without a backup node to talk to, and stops on SIGTERM.
TEST(ControlConnectionTest, TheContainerNodeServesThePluginsOperatorsToo) {
    test::TempDir folder;
    const std::string control = "unix:" + folder.Path() + "/control.sock";
    node_test::Process node({AGENT_CONTAINER_NODE_PATH, "serve", "--control", control, "--plugin",
                             QVA_PLUGIN_PATH},
                            folder.Path() + "/node.out", folder.Path() + "/node.err", "/dev/null");
    // Fatal, since the calls below mean nothing without a listening node; the node's error text is
    // printed to show why it did not start.
    ASSERT_TRUE(node_test::WaitForText(folder.Path() + "/node.out", "control on", 60))
        << ReadFile(folder.Path() + "/node.err");
    const AgentRun listed = RunAgent(folder.Path(), "list", {"operators", control});
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_TRUE(Has(listed.output, "operator: qxlin_backup_serializer\n")) << listed.output;
    const AgentRun call =
        RunAgent(folder.Path(), "call", {"call", control, "qxlin_backup_serializer", "checkParameters"});
    // The operator is built: without a parameter record its check fails.
    EXPECT_TRUE(Has(call.output, "code: -1\n")) << call.output;
    EXPECT_TRUE(Has(call.output, "last-error: Invalid parameters\n")) << call.output;
    node.Signal(SIGTERM);
    // Status 0 asks for an orderly exit after the signal, not just for the process being gone.
    EXPECT_EQ(node.Wait(60), 0) << ReadFile(folder.Path() + "/node.err");
}

TEST(ControlConnectionTest, TheNodeStartsThePluginOnceAndItsOperatorsAnswer) {
    test::TempDir folder;
    ControlNode node(folder.Path());
    const AgentRun listed = RunAgent(folder.Path(), "list", {"operators", node.Control()});
    // The names are looked up one by one, so further operators in the list do not fail the test.
    EXPECT_EQ(listed.status, 0) << listed.output;
    for (const char* name : {"backup_deserializer", "restore_serializer", "qxlin_backup_serializer",
                             "qxlin_restore_deserializer", "qxlin_selective_restore_deserializer"})
        EXPECT_TRUE(Has(listed.output, std::string("operator: ") + name + "\n")) << listed.output;

    // The status is agent-run's exit status, the code a piece of its output. A code may span
    // several lines: "code: -1\ntext: \nlast-error: ..." also pins an empty text and the order of
    // the three lines.
    struct Case {
        const char* op;
        const char* command;
        int status;
        const char* code;
    };
    // The last rows tell two mistakes apart: a known operator given an unknown command answers
    // 3304, an unknown operator 405. Each row here ends with exit status 1, so only the code shows
    // which error it was.
    const Case cases[] = {
        {.op = "backup_deserializer", .command = "prepareBackup", .status = 1, .code = "code: -6\n"},
        {.op = "restore_serializer", .command = "getMetadata", .status = 1, .code = "code: -1\n"},
        // Built: without a parameter record its check fails on its own terms.
        {.op = "qxlin_backup_serializer", .command = "checkParameters", .status = 1,
         .code = "code: -1\ntext: \nlast-error: Invalid parameters\n"},
        {.op = "qxlin_restore_deserializer", .command = "finalizeRestore", .status = 1,
         .code = "code: -1\ntext: \nlast-error: Nothing was restored to finalize\n"},
        // Built: without the node data block the operator answers by itself.
        {.op = "qxlin_selective_restore_deserializer", .command = "initRestore", .status = 1,
         .code = "code: 400\ntext: param required\n"},
        {.op = "backup_deserializer", .command = "noSuchCommand", .status = 1, .code = "code: 3304\n"},
        {.op = "no_such_operator", .command = "prepareBackup", .status = 1, .code = "code: 405\n"},
        {.op = "agent_probe", .command = "fail", .status = 1, .code = "code: -1\ntext: \nlast-error: probe failed\n"},
    };
    int index = 0;
    for (const Case& c : cases) {
        const AgentRun run = node.Call("case" + std::to_string(index++), {c.op, c.command});
        EXPECT_EQ(run.status, c.status) << c.op << " " << c.command << "\n" << run.output;
        EXPECT_TRUE(Has(run.output, c.code)) << c.op << " " << c.command << "\n" << run.output;
    }
    // Values reach the operator and its answer comes back as a tree.
    const AgentRun echo = node.Call("echo", {"agent_probe", "echo", "1156=s:file.qva", "1501.+1010=s:a",
                                             "1501.+1010=s:b", "1683=o:true"});
    EXPECT_EQ(echo.status, 0) << echo.output;
    // The two arguments for 1501.+1010 must come back as two 1010 nodes under a single 1501, in
    // the order given: the second neither replaces the first nor opens another 1501.
    EXPECT_TRUE(Has(echo.output, "  1156 text \"file.qva\"\n  1501\n    1010 text \"a\"\n    1010 text \"b\"\n"))
        << echo.output;

    EXPECT_EQ(node.Stop(), 0);
    const std::string errors = node.Errors();
    // Exactly one start and one cleanup after ten agent-run processes: a plug-in started per
    // connection or per call would raise these counts.
    EXPECT_EQ(Count(errors, "DA_API started with flags: ev_disk ev_show"), 1) << errors;
    EXPECT_EQ(Count(errors, "DA_API cleaned up"), 1) << errors;
    const std::string log = node.AgentLog();
    EXPECT_EQ(Count(log, "Initialized DAAPI"), 1);
    EXPECT_EQ(Count(log, "Finalizing Quarvane backup library"), 1);
}

// Lowest byte first whatever the host's own order: 258 becomes the bytes 02 01 00 00.
std::string Le32(std::uint32_t value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(value >> (8 * i));
    return out;
}

// The length counts bytes and no terminator follows: "call" becomes 04 00 00 00 and its four
// letters.
std::string Text(const std::string& text) {
    return Le32(static_cast<std::uint32_t>(text.size())) + text;
}

// A node of the tree's wire form with a text value or none, and children.
std::string TreeNode(int tag, const std::string* text, const std::vector<std::string>& children) {
    // Order of the parts: "T", the tag, the kind letter with its value, one zero byte, a zero
    // number, the child count, then the children in full. A node with neither text nor children
    // takes 1 + 4 + 1 + 1 + 4 + 4 = 15 bytes.
    std::string out = "T" + Le32(static_cast<std::uint32_t>(tag));
    // A null pointer means no value and writes "n"; a pointer to an empty string still writes "s"
    // with length 0.
    out += text != nullptr ? "s" + Text(*text) : std::string("n");
    out += '\0';  // marks
    out += Le32(0) + Le32(static_cast<std::uint32_t>(children.size()));
    for (const std::string& child : children)
        out += child;
    return out;
}

// The length covers the format byte and the root but not its own four bytes: a 15-byte root gives
// a payload of 16 and a frame of 20.
std::string Frame(const std::string& root) {
    const std::string payload = std::string(1, static_cast<char>(QXL::treewire::kTreeFormat)) + root;
    return Le32(static_cast<std::uint32_t>(payload.size())) + payload;
}

// The root's children are told apart by tag: 1 the request kind, 2 the operator, 3 the command, 4
// the parameter record. The params must already be encoded by TreeNode.
std::string CallFrame(const std::string& op, const std::string& command,
                      const std::vector<std::string>& params = {}) {
    const std::string call = "call";
    return Frame(TreeNode(0, nullptr,
                          {TreeNode(1, &call, {}), TreeNode(2, &op, {}), TreeNode(3, &command, {}),
                           TreeNode(4, nullptr, params)}));
}

TEST(ControlConnectionTest, BadInputGetsAClearErrorAndTheNodeServesTheNextCall) {
    test::TempDir folder;
    ControlNode node(folder.Path());
    // Nesting one level beyond the bound, inside the parameter record.
    std::string deep = TreeNode(9, nullptr, {});
    // Each pass wraps the chain in one more node, so it ends with kMaxDepth + 1 nodes: a bound of
    // 3 would give 4.
    for (std::uint32_t depth = 0; depth < QXL::treewire::kMaxDepth; ++depth)
        deep = TreeNode(9, nullptr, {deep});
    const std::string good = CallFrame("agent_probe", "echo");
    const std::string call = "call";
    const std::string op = "agent_probe";
    // Written by hand because TreeNode can only make text nodes or nodes without a value. The zero
    // byte is a counted string, as a "\0" literal would append nothing.
    std::string kind_as_int = "T" + Le32(1) + "i" + Le32(7) + std::string(1, '\0') + Le32(0) + Le32(0);
    struct Case {
        const char* name;
        std::string frame;
        const char* expected;  // in agent-run's output
    };
    // The good frame comes first to show that the encoder above is right, so later refusals are
    // due to the damage. The cut frame still announces its full length but is five bytes short,
    // hence no answer instead of a code. In the last row the escape ends at "g", which is no hex
    // digit, so the payload has the six bytes its length announces.
    const Case cases[] = {
        {.name = "a good frame", .frame = good, .expected = "code: 0\n"},
        {.name = "cut short", .frame = good.substr(0, good.size() - 5), .expected = "no answer"},
        {.name = "length above the bound", .frame = Le32(0xFFFFFFF0u) + "xxxx",
         .expected = "code: 406\ntext: malformed request"},
        {.name = "nesting beyond the depth bound", .frame = CallFrame("agent_probe", "echo", {deep}),
         .expected = "code: 406\ntext: malformed request"},
        {.name = "kind that is not a text", .frame = Frame(TreeNode(0, nullptr, {kind_as_int})),
         .expected = "code: 406\ntext: the request kind is not a text"},
        {.name = "no command",
         .frame = Frame(TreeNode(0, nullptr, {TreeNode(1, &call, {}), TreeNode(2, &op, {})})),
         .expected = "code: 400\ntext: the command required"},
        {.name = "unknown operator", .frame = CallFrame("no_such_operator", "echo"), .expected = "code: 405\n"},
        {.name = "unknown command", .frame = CallFrame("agent_probe", "noSuchCommand"), .expected = "code: 3304\n"},
        {.name = "a payload that is not a tree", .frame = Le32(6) + "\x02garbg", .expected = "code: 406\n"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / ("frame" + std::to_string(index));
        node_test::WriteFile(path, c.frame);
        // The expected answers follow from the file's bytes, not from "x" and "y": the good frame
        // gets code 0 though neither names anything real. The exit status is left unchecked, since
        // good and bad frames share this line.
        const AgentRun raw = node.Call("raw" + std::to_string(index), {"x", "y", "--raw", path});
        EXPECT_TRUE(Has(raw.output, c.expected)) << raw.output;
        // The node stays up and serves the next call.
        const AgentRun next = node.Call("next" + std::to_string(index), {"agent_probe", "echo", "5=after"});
        EXPECT_EQ(next.status, 0) << next.output;
        // Raised last, because the frame file and both calls of a round share the number.
        ++index;
    }
    EXPECT_EQ(node.Stop(), 0);
}

TEST(ControlConnectionTest, ADeniedRightIsRefused) {
    test::TempDir folder;
    ControlNode node(folder.Path(), {"--deny-right", "102"});
    const std::string params = folder / "params";
    node_test::WriteFile(params, "3=102\n");
    const AgentRun denied = node.Call("denied", {"agent_probe", "right", "--params", params});
    EXPECT_TRUE(Has(denied.output, "code: 414\n")) << denied.output;
    // The same file can be rewritten because the first call has ended. With only the number
    // changed, success here shows that the refusal was about right 102 and not about the command.
    node_test::WriteFile(params, "3=101\n");
    const AgentRun allowed = node.Call("allowed", {"agent_probe", "right", "--params", params});
    EXPECT_TRUE(Has(allowed.output, "code: 0\n")) << allowed.output;
    EXPECT_EQ(node.Stop(), 0);
}

// All the processes are started before the first is waited for; that is what makes the calls
// overlap.
TEST(ControlConnectionTest, EightCallsAtOnceEachWithItsOwnContextAndOneCancelled) {
    test::TempDir folder;
    ControlNode node(folder.Path());
    constexpr int kCalls = 8;
    constexpr int kCancelled = 3;
    std::vector<std::unique_ptr<node_test::Process>> calls;
    for (int i = 0; i < kCalls; ++i) {
        const std::string params = folder / ("params" + std::to_string(i));
        // Each call's own last-error text; all but one wait 1.5 s, the
        // cancelled one would wait a minute.
        node_test::WriteFile(params, "1=s:call-" + std::to_string(i) + "\n" +
                                         (i == kCancelled ? "" : "2=1500\n"));
        // Started as a bare Process, since ControlNode::Call waits for the end and would run the
        // calls in turn.
        std::vector<std::string> argv = {AGENT_RUN_PATH, "call", node.Control(), "agent_probe", "wait",
                                         "--params", params};
        if (i == kCancelled) {
            argv.push_back("--cancel-after");
            argv.push_back("300");
        }
        calls.push_back(std::make_unique<node_test::Process>(
            argv, folder / ("call" + std::to_string(i) + ".out"),
            folder / ("call" + std::to_string(i) + ".err"), "/dev/null"));
    }
    // Waiting in index order is fine although call 3 may end first: its status and output file are
    // simply collected later.
    for (int i = 0; i < kCalls; ++i) {
        SCOPED_TRACE(i);
        const int status = calls[i]->Wait(90);
        const std::string output = ReadFile(folder / ("call" + std::to_string(i) + ".out"));
        // Had the calls shared one last-error text, some output would carry another call's number.
        // The closing newline keeps "call-1" from matching a longer number if kCalls grows. The
        // cancelled call must still report its own text.
        EXPECT_TRUE(Has(output, "last-error: call-" + std::to_string(i) + "\n")) << output;
        EXPECT_TRUE(Has(output, "progress: waiting\n")) << output;
        // Code 311 for this call and 0 for the others shows that the cancel stopped one call and
        // left its neighbours running to their end.
        if (i == kCancelled) {
            EXPECT_EQ(status, 1);
            EXPECT_TRUE(Has(output, "code: 311\n")) << output;
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_TRUE(Has(output, "code: 0\n")) << output;
        }
    }
    EXPECT_EQ(node.Stop(), 0);
}

}  // namespace
