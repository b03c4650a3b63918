/*
 * Opens and ends one request to the backup node over a socket, and turns its result into a printed
 * line and an exit status. TakeRequestArguments picks the request's options out of a command line;
 * OpenRequest connects, sends the header and waits for the node's verdict; the channel it returns
 * goes to EndRequest, which closes it whatever the code. Failures leave their text in the agent's
 * last-error slot, which PrintOutcome reads, so print before another call replaces it.
 */
#include "tools/agent-container-node/node_link.h"

#include <chrono>
#include <cstdio>

#include "platform/agent/last_error.h"
#include "platform/agent/request_header.h"
#include "platform/agent/socket_address.h"

namespace container_node {

namespace {

// The value after option at position i, removed with it; false when missing.
bool TakeValue(std::vector<std::string>& arguments, std::size_t i, std::string& value) {
    if (i + 1 >= arguments.size())
        return false;
    value = arguments[i + 1];
    // Erases the option and its value together, so the argument that followed them now stands at
    // position i.
    arguments.erase(arguments.begin() + static_cast<long>(i),
                    arguments.begin() + static_cast<long>(i) + 2);
    return true;
}

}  // namespace

bool TakeRequestArguments(std::vector<std::string>& arguments, RequestArguments& out,
                          std::string& why) {
    for (std::size_t i = 0; i < arguments.size();) {
        // A copy, not a reference: TakeValue erases from the vector, and option is still compared
        // afterwards.
        const std::string option = arguments[i];
        std::string value;
        if (option == "--container" || option == "--backup" || option == "--base") {
            if (!TakeValue(arguments, i, value)) {
                why = option + " needs a value";
                return false;
            }
            if (option == "--container")
                out.container = value;
            else if (option == "--backup")
                out.backup = value;
            else
                out.bases.push_back(value);
            // No ++i here, as the next argument has already moved to position i.
            continue;
        }
        ++i;
    }
    // An empty value counts as missing. --base may be absent, and a repeated --container or
    // --backup keeps its last value.
    if (out.container.empty() || out.backup.empty()) {
        why = "--container and --backup are required";
        return false;
    }
    return true;
}

std::shared_ptr<QXL::QXLSocketChannelEnd> OpenRequest(const NodeArguments& node,
                                                      const RequestArguments& request, bool restore) {
    QXL::keepFrameMemory();
    QXL::SocketAddress address;
    std::string why;
    if (!QXL::parseSocketAddress(node.node, address, why)) {
        QXL::setErrorMessage("%s", why.c_str());
        return nullptr;
    }
    const int connection = QXL::connectTo(address, why);
    if (connection < 0) {
        QXL::setErrorMessage("The backup node cannot be reached: %s", why.c_str());
        return nullptr;
    }
    auto channel = std::make_shared<QXL::QXLSocketChannelEnd>(connection,
                                                              std::chrono::seconds(node.timeout_s));
    QXL::RequestHeader header;
    header.restore = restore;
    header.container = request.container;
    header.backup_id = request.backup;
    header.bases = request.bases;
    std::unique_ptr<QXL::QXLMessage> answer;
    QXL::QXLRequestErrorData result;
    // The order matters: answer is dereferenced only once receive has returned 0.
    if (channel->send(QXL::encodeRequestHeader(header)) != 0 || channel->receive(answer) != 0 ||
        !QXL::decodeRequestResult(*answer, result)) {
        channel->close();
        QXL::setErrorMessage("The backup node did not answer the request");
        return nullptr;
    }
    if (result.code != 0) {
        channel->close();
        QXL::setErrorMessage("The backup node refused the request: %d %s", result.code,
                             result.text.c_str());
        return nullptr;
    }
    return channel;
}

int EndRequest(QXL::QXLSocketChannelEnd& channel, int code) {
    if (code == 0) {
        std::unique_ptr<QXL::QXLMessage> answer;
        QXL::QXLRequestErrorData result;
        if (channel.send(QXL::encodeRequestEnd()) != 0 || channel.receive(answer) != 0 ||
            !QXL::decodeRequestResult(*answer, result)) {
            QXL::setErrorMessage("The backup node did not confirm the end of the request");
            code = -1;
        } else if (result.code != 0) {
            QXL::setErrorMessage("The backup node refused the end of the request: %s",
                                 result.text.c_str());
            code = result.code;
        }
    }
    channel.close();
    return code;
}

void PrintOutcome(const char* command, int code) {
    if (code == 0)
        std::fprintf(stderr, "agent-container-node: %s: code 0\n", command);
    else
        std::fprintf(stderr, "agent-container-node: %s: code %d: %s\n", command, code,
                     QXL::getErrorMessage());
}

int ExitStatusOf(int code) {
    // An exit status keeps only the low 8 bits, so a failure whose low byte is 0 becomes 1: 311
    // gives 55, -1 gives 255, and 256 gives 1 instead of a false success.
    return code == 0 ? 0 : (code & 0xFF) != 0 ? (code & 0xFF) : 1;
}

}  // namespace container_node
