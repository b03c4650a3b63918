/*
 * Turns control requests and replies into message trees and back. Encoding writes single values
 * through a cursor at the root and copies whole record trees in as child nodes; decoding reads the
 * values first and moves the records out last, so a decoded tree is used up. Request decoding
 * stops at the first refusal and may leave the output partly filled, while reply decoding fails
 * only when the code cannot be read.
 */
#include "platform/agent/control/control_codec.h"

#include "platform/agent/control/control_format.h"
#include "platform/agent/error_tables.h"

namespace QXL::control {

namespace {

// The children of node under tag, moved into a tree's root.
void TakeSubtree(QXLTreeNode& parent, int tag, QXLMessageTree& out) {
    // Only the first child under the tag counts, and out keeps what it held when there is none.
    // The node itself stays in parent, now without children.
    for (auto& child : parent.children) {
        if (child->keyIs(tag)) {
            out.root().children = std::move(child->children);
            return;
        }
    }
}

void PutSubtree(QXLTreeNode& parent, int tag, const QXLMessageTree& tree) {
    // The copied root becomes an unnamed node under the tag, with type None because decodeRequest
    // refuses a record node that holds a value.
    auto node = std::make_unique<QXLTreeNode>(tree.root());
    node->tag = tag;
    node->named = false;
    node->name.clear();
    node->type = QXLTreeValueType::None;
    parent.children.push_back(std::move(node));
}

bool Refuse(QXLRequestErrorData& refusal, int code, const std::string& text) {
    refusal = QXLRequestErrorData(code, text);
    return false;
}

// A required text under tag: 0, or the refusal.
bool ReadName(QXLTreeIterator& cursor, int tag, const char* what, std::string& out,
              QXLRequestErrorData& refusal) {
    // The getValue test below only tells success from failure, so presence is looked up first to
    // give a missing value and a wrong type their own codes.
    bool present = false;
    for (const auto& child : cursor.current().children)
        present = present || child->keyIs(tag);
    if (!present)
        return Refuse(refusal, kErrorParamRequired, std::string(what) + " required");
    if (cursor.getValue(out, tag) != 0)
        return Refuse(refusal, kErrorMalformedRequest, std::string(what) + " is not a text");
    // The limit counts bytes and is inclusive: 255 pass, 256 are refused. By now out already holds
    // the refused text.
    if (out.empty() || out.size() > kMaxName)
        return Refuse(refusal, kErrorMalformedRequest, std::string(what) + " is empty or too long");
    return true;
}

}  // namespace

QXLMessageTree encodeRequest(const ControlRequest& request) {
    QXLMessageTree tree;
    QXLTreeIterator cursor = tree.getIterator();
    // Only the fields that the kind uses go into the tree: a Cancel with op set still yields just
    // the kind.
    switch (request.kind) {
        case ControlRequest::Kind::Call:
            cursor.putValue(kKindCall, kTagKind);
            cursor.putValue(request.op, kTagOperator);
            cursor.putValue(request.command, kTagCommand);
            PutSubtree(tree.root(), kTagParams, request.params);
            PutSubtree(tree.root(), kTagMessage, request.message);
            break;
        case ControlRequest::Kind::Operators:
            cursor.putValue(kKindOperators, kTagKind);
            break;
        case ControlRequest::Kind::Cancel:
            cursor.putValue(kKindCancel, kTagKind);
            break;
        case ControlRequest::Kind::ChannelListen:
            cursor.putValue(kKindChannelListen, kTagKind);
            break;
        case ControlRequest::Kind::ChannelConnect:
            cursor.putValue(kKindChannelConnect, kTagKind);
            cursor.putValue(request.channel, kTagChannel);
            cursor.putValue(request.channel_address, kTagChannelAddress);
            break;
        case ControlRequest::Kind::Finish:
            cursor.putValue(kKindFinish, kTagKind);
            cursor.putValue(request.op, kTagOperator);
            break;
    }
    // An empty channel means none and is left out, because the decoder reads a present tag as a
    // name and refuses an empty one.
    if (request.kind == ControlRequest::Kind::Call && !request.channel.empty())
        cursor.putValue(request.channel, kTagChannel);
    return tree;
}

bool decodeRequest(QXLMessageTree& tree, ControlRequest& out, QXLRequestErrorData& refusal) {
    QXLTreeIterator cursor = tree.getIterator();
    std::string kind;
    if (!ReadName(cursor, kTagKind, "the request kind", kind, refusal))
        return false;
    if (kind == kKindOperators) {
        out.kind = ControlRequest::Kind::Operators;
        return true;
    }
    if (kind == kKindCancel) {
        out.kind = ControlRequest::Kind::Cancel;
        return true;
    }
    if (kind == kKindChannelListen) {
        out.kind = ControlRequest::Kind::ChannelListen;
        return true;
    }
    if (kind == kKindChannelConnect) {
        out.kind = ControlRequest::Kind::ChannelConnect;
        // The first bad field ends the reading, so the refusal names the channel when both fields
        // are wrong.
        return ReadName(cursor, kTagChannel, "the data channel", out.channel, refusal) &&
               ReadName(cursor, kTagChannelAddress, "the data channel's address",
                        out.channel_address, refusal);
    }
    if (kind == kKindFinish) {
        out.kind = ControlRequest::Kind::Finish;
        return ReadName(cursor, kTagOperator, "the operator", out.op, refusal);
    }
    if (kind != kKindCall)
        return Refuse(refusal, kErrorMalformedRequest, "unknown request kind");
    out.kind = ControlRequest::Kind::Call;
    if (!ReadName(cursor, kTagOperator, "the operator", out.op, refusal) ||
        !ReadName(cursor, kTagCommand, "the command", out.command, refusal))
        return false;
    // The channel is optional in a call, but ReadName refuses a missing tag, so it is called only
    // once a child with the tag is found.
    for (const auto& child : tree.root().children) {
        if (child->keyIs(kTagChannel)) {
            if (!ReadName(cursor, kTagChannel, "the data channel", out.channel, refusal))
                return false;
            break;
        }
    }
    // Both records are checked before either is moved, so a refusal leaves them in the tree. A
    // missing record node passes and its output stays as it was; one that holds a text is refused.
    for (int tag : {kTagParams, kTagMessage}) {
        for (const auto& child : tree.root().children) {
            if (child->keyIs(tag) && child->type != QXLTreeValueType::None)
                return Refuse(refusal, kErrorMalformedRequest, "a record node holds a value");
        }
    }
    TakeSubtree(tree.root(), kTagParams, out.params);
    TakeSubtree(tree.root(), kTagMessage, out.message);
    return true;
}

QXLMessageTree encodeReply(const ControlReply& reply) {
    QXLMessageTree tree;
    QXLTreeIterator cursor = tree.getIterator();
    cursor.putValue(reply.code, kTagCode);
    cursor.putValue(reply.text, kTagText);
    cursor.putValue(reply.last_error, kTagLastError);
    PutSubtree(tree.root(), kTagAnswer, reply.answer);
    // The texts share one tag, so each gets a new child. Key 0 writes to that child itself, and
    // leave returns to the root so that the next one becomes its sibling.
    for (const std::string& text : reply.progress) {
        cursor.addChild(kTagProgress);
        cursor.putValue(text, 0);
        cursor.leave();
    }
    for (const std::string& name : reply.operators) {
        cursor.addChild(kTagOperatorName);
        cursor.putValue(name, 0);
        cursor.leave();
    }
    if (!reply.channel_id.empty()) {
        cursor.putValue(reply.channel_id, kTagChannelId);
        cursor.putValue(reply.channel_where, kTagChannelWhere);
    }
    return tree;
}

bool decodeReply(QXLMessageTree& tree, ControlReply& out) {
    QXLTreeIterator cursor = tree.getIterator();
    if (cursor.getValue(out.code, kTagCode) != 0)
        return false;
    if (cursor.getValue(out.text, kTagText) != 0)
        out.text.clear();
    if (cursor.getValue(out.last_error, kTagLastError) != 0)
        out.last_error.clear();
    // The id and the address are kept only as a pair: if either cannot be read, both are cleared.
    if (cursor.getValue(out.channel_id, kTagChannelId) != 0 ||
        cursor.getValue(out.channel_where, kTagChannelWhere) != 0) {
        out.channel_id.clear();
        out.channel_where.clear();
    }
    // Texts are appended in tree order to what the lists already hold, so out should come in with
    // empty lists. Children of another type are skipped, not refused.
    for (const auto& child : tree.root().children) {
        if (child->type != QXLTreeValueType::Text)
            continue;
        if (child->keyIs(kTagProgress))
            out.progress.push_back(child->bytes);
        else if (child->keyIs(kTagOperatorName))
            out.operators.push_back(child->bytes);
    }
    TakeSubtree(tree.root(), kTagAnswer, out.answer);
    return true;
}

}  // namespace QXL::control
