/*
 * Turns a script into a list of steps and plays them over two sessions that share one data
 * channel. Parsing comes first and as a whole, so a malformed line is reported before either node
 * is contacted. While running, each node owes at most one answer; a background step leaves its
 * answer owed, and it is collected before that node's next call or at the end. The first failure
 * stops the sending, but answers still owed are collected.
 */
#include "pair_script.h"

#include <ostream>
#include <sstream>

#include "node_session.h"
#include "request_values.h"

namespace agent_run {

namespace {

// Splits a line into words; ' and " quote (without escapes).
bool SplitWords(const std::string& line, std::vector<std::string>& words, std::string& why) {
    std::string word;
    // Kept apart from word being empty, so that a pair of quotes with nothing between them still
    // counts as a word.
    bool in_word = false;
    char quote = 0;
    for (char c : line) {
        // Inside quotes blanks and the other quote character are plain text. Quotes may also open
        // in mid-word: 5=s:'a b' gives the single word 5=s:a b.
        if (quote != 0) {
            if (c == quote)
                quote = 0;
            else
                word += c;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            in_word = true;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            if (in_word)
                words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (quote != 0) {
        why = "a quote is not closed";
        return false;
    }
    if (in_word)
        words.push_back(word);
    return true;
}

// An array rather than a pointer, so that sizeof gives its length: 7 with the terminator, hence 6
// characters to cut off.
constexpr char kParamPrefix[] = "param:";

}  // namespace

bool ParsePairScript(const std::string& text, std::vector<PairStep>& out, std::string& why) {
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        // Counted before anything is skipped, so the number matches the line in an editor.
        ++number;
        std::vector<std::string> words;
        std::string reason;
        if (!SplitWords(line, words, reason)) {
            why = "line " + std::to_string(number) + ": " + reason;
            return false;
        }
        if (words.empty() || words[0][0] == '#')
            continue;
        PairStep step;
        step.line = number;
        std::size_t next = 0;
        if (words[next] == "&") {
            step.background = true;
            ++next;
        }
        // The size test must come first: for a line holding only "&", next is 1 and words[1] does
        // not exist.
        if (words.size() < next + 3 || (words[next] != "B" && words[next] != "C")) {
            why = "line " + std::to_string(number) + ": expected [&] B|C OPERATOR COMMAND [VALUES]";
            return false;
        }
        step.node = words[next][0];
        step.op = words[next + 1];
        step.command = words[next + 2];
        for (std::size_t i = next + 3; i < words.size(); ++i) {
            const bool param = words[i].rfind(kParamPrefix, 0) == 0;
            const std::string value = param ? words[i].substr(sizeof kParamPrefix - 1) : words[i];
            if (!AddValue(param ? step.params : step.message, value, reason)) {
                why = "line " + std::to_string(number) + ": " + reason;
                return false;
            }
        }
        out.push_back(std::move(step));
    }
    if (out.empty()) {
        why = "the script holds no call";
        return false;
    }
    return true;
}

// Index 0 is B and index 1 is C in both arrays below. The trees are moved out of the steps, so a
// list of steps can be run only once.
int RunPairScript(const std::string& node_b, const std::string& node_c, std::vector<PairStep>& steps,
                  std::chrono::seconds timeout, std::ostream& out, std::ostream& err) {
    NodeSession sessions[2];
    std::string why;
    if (!sessions[0].Open(node_b, why) || !sessions[1].Open(node_c, why)) {
        err << "agent-run: " << why << '\n';
        return 3;
    }
    std::string channel;
    QXL::control::ControlReply refusal;
    if (!OpenDataChannel(sessions[0], sessions[1], timeout, channel, refusal, why)) {
        if (why.empty())
            why = "code " + std::to_string(refusal.code) + ": " + refusal.text;
        err << "agent-run: no data channel: " << why << '\n';
        return 3;
    }
    out << "data channel open\n";

    // The step whose answer each node still owes, if any.
    const PairStep* pending[2] = {nullptr, nullptr};
    int status = 0;
    auto take_answer = [&](int node) {
        const PairStep* step = pending[node];
        // Cleared before the wait, so an answer that fails to come is not waited for a second time
        // at the end.
        pending[node] = nullptr;
        QXL::control::ControlReply reply;
        if (!sessions[node].Receive(reply, timeout, why)) {
            err << "agent-run: " << step->node << " " << step->op << " " << step->command << ": " << why
                << '\n';
            status = 3;
            return;
        }
        out << "== " << step->node << " " << step->op << " " << step->command << '\n'
            << FormatReply(reply);
        out.flush();
        // Status 1 is set only over 0, while a lost answer sets 3 whatever came before.
        if (reply.code != 0 && status == 0)
            status = 1;
    };
    for (PairStep& step : steps) {
        const int node = step.node == 'B' ? 0 : 1;
        // The session's replies carry no step of their own here, so the earlier answer must be
        // read before a new call goes out. If it failed, the new call is not sent.
        if (pending[node] != nullptr)
            take_answer(node);
        if (status != 0)
            break;
        QXL::control::ControlRequest call;
        call.op = step.op;
        call.command = step.command;
        call.params = std::move(step.params);
        call.message = std::move(step.message);
        call.channel = channel;
        if (!sessions[node].Send(call, why)) {
            err << "agent-run: line " << step.line << ": " << why << '\n';
            status = 3;
            break;
        }
        // Points into steps, which must not grow or shrink while the script runs.
        pending[node] = &step;
        if (!step.background)
            take_answer(node);
        if (status != 0)
            break;
    }
    // A call still running after the script failed may wait for its peer,
    // which will send nothing more: it is cancelled, and the other node's
    // request ends, which closes its end of the data channel.
    if (status != 0) {
        for (int node : {0, 1}) {
            if (pending[node] == nullptr)
                sessions[node].Close();
            else if (!sessions[node].SendCancel(why))
                err << "agent-run: the cancel was not sent: " << why << '\n';
        }
    }
    // Collects background answers, cancelled ones included. Example: B runs in the background and
    // C answers code 5; status becomes 1, C's session is closed, B is cancelled, and B's answer is
    // still printed here before 1 is returned.
    for (int node : {0, 1}) {
        if (pending[node] != nullptr)
            take_answer(node);
    }
    return status;
}

}  // namespace agent_run
