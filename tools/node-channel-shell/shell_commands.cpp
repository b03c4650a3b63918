/*
 * Runs typed commands against a backup node over one shared channel and prints what comes back.
 * Shell::Run() splits a line into words, first tries the commands that need no open file, and then
 * takes the second word as a handle and acts on that file. Open and create put their exchange
 * object into files_ under its handle, where later commands find it. Commands usually print their
 * result first and then call Report(), which adds a line only if there is an error. Such an error
 * does not change the return value: Run() still gives true.
 */
#include "shell_commands.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <vector>

#include "platform/agent/last_error.h"
#include "platform/agent/message_wire.h"
#include "platform/agent/request_header.h"
#include "plugins/QXABackupCompat91/channel/node_channel_format.h"
#include "plugins/QXABackupCompat91/errors/dravlin_error_message.h"
#include "raw_values.h"

namespace channel_shell {

using QXA::Jqr91::QXAClientDataExchange;
namespace channel = QXA::Jqr91::channel;

namespace {

// Limits only what "read" prints of the data; the byte count beside it is still the full one.
constexpr std::size_t kShownBytes = 64;

// Splits at white space and knows no quotes, so a name or text with a space in it has to be typed
// with \x20.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// Accepts decimal, 0x hexadecimal and octal with a leading 0. The whole word must be used up, so
// "12ab" fails, and an empty or too large number fails through the exception.
bool Number(const std::string& text, long long& out) {
    try {
        std::size_t used = 0;
        out = std::stoll(text, &used, 0);
        return used == text.size();
    } catch (const std::exception&) {
        return false;
    }
}

// A name or text argument with the raw text escapes.
bool Text(const std::string& word, std::string& out) {
    // Borrows the parser of the raw command: the word is wrapped as a text value with tag 0, and
    // the decoded bytes are taken out of the scratch message. An '=' in the word does no harm,
    // since the parser splits at the first one.
    QXL::QXLMessage holder;
    std::string why;
    if (!AddRawValue("0=s:" + word, holder, why))
        return false;
    out = holder.values().front().bytes;
    return true;
}

// Widens each byte to one unit without decoding UTF-8. Going through unsigned char keeps 0xE9 as
// 0x00E9.
std::u16string Units(const std::string& bytes) {
    std::u16string out;
    for (const unsigned char c : bytes)
        out += static_cast<char16_t>(c);
    return out;
}

// Newlines at the end are removed first, so they leave no separator behind: "a\nb\n" becomes "a |
// b".
std::string OneLine(std::string text) {
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at))
        text.replace(at, 1, " | ");
    return text;
}

}  // namespace

Shell::Shell(std::shared_ptr<QXL::QXLSocketChannelEnd> channel) : channel_(std::move(channel)) {}

void Shell::Report(const Common::Error& error) {
    if (error.Code() == 0)
        return;
    // This call comes before getErrorMessage() is read below, and it also gives the agent's number
    // for the engine error.
    const int agent = QXA::Jqr91::setDravlinErrorMessage("node-channel-shell", error);
    char code[16];
    std::snprintf(code, sizeof code, "0x%x", error.Code());
    std::cout << "error " << code << " agent " << agent << ": " << OneLine(QXL::getErrorMessage())
              << '\n';
}

QXAClientDataExchange* Shell::File(const std::string& handle) {
    long long number = 0;
    // The handle is looked up with count() first, because operator[] would add an empty entry for
    // an unknown one. The returned pointer still belongs to files_.
    if (!Number(handle, number) || files_.count(static_cast<int>(number)) == 0) {
        std::cout << "? no file with handle " << handle << '\n';
        return nullptr;
    }
    return files_[static_cast<int>(number)].get();
}

// Builds a request from the typed values, behind the two settings that mark it as one. All values
// are parsed before anything is sent, so a mistake in the last one leaves the channel untouched.
void Shell::Raw(const std::vector<std::string>& words) {
    auto message = std::make_unique<QXL::QXLMessage>();
    message->setSetting(0, channel::kFirstSetting);
    message->setSetting(1, channel::kRequestSecondSetting);
    std::string why;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (!AddRawValue(words[i], *message, why)) {
            std::cout << "? " << why << '\n';
            return;
        }
    }
    std::unique_ptr<QXL::QXLMessage> reply;
    // The channel's own error text is printed before Report(), which sets a message of its own.
    if (channel_->send(std::move(message)) != 0 || channel_->receive(reply) != 0) {
        std::cout << "raw -> no reply: " << QXL::getErrorMessage() << '\n';
        Report(Common::Error(LINE_TAG, 0x40015));
        return;
    }
    // The dump is a C buffer that the caller has to release with free(), which also accepts null.
    char* printable = reply->dump();
    std::cout << "raw -> " << (printable != nullptr ? printable : "?") << '\n';
    std::free(printable);
    std::string serialised;
    // A reply may carry a serialised engine error under kTagError. Report() is silent for code 0,
    // so an error value that decodes to success gets its own line here.
    if (QXL::QXLMessageIterator(*reply).getValueBase64(serialised, channel::kTagError) == 0) {
        const Common::Error error = Common::Error::Deserialize(serialised.data(), serialised.size());
        if (error.Code() == 0)
            std::cout << "error in reply reads as success\n";
        Report(error);
    }
}

// Sends the end of the request and waits for the node's verdict, which is decoded in the same way
// as its answer to the request header.
void Shell::Finish() {
    std::unique_ptr<QXL::QXLMessage> reply;
    QXL::QXLRequestErrorData result;
    if (channel_->send(QXL::encodeRequestEnd()) != 0 || channel_->receive(reply) != 0 ||
        !QXL::decodeRequestResult(*reply, result)) {
        std::cout << "finish -> no answer: " << QXL::getErrorMessage() << '\n';
        return;
    }
    std::cout << "finish -> " << result.code << " " << result.text << '\n';
}

bool Shell::Run(const std::string& line) {
    const std::vector<std::string> words = Words(line);
    // Words are never empty, so looking at the first character needs no length check.
    if (words.empty() || words[0][0] == '#')
        return true;
    const std::string& command = words[0];
    const std::size_t arguments = words.size() - 1;
    auto wrong = [&]() {
        std::cout << "? " << line << '\n';
        return false;
    };
    long long a = 0, b = 0;

    if ((command == "open" || command == "create") && (arguments == 1 || arguments == 2)) {
        std::string name;
        if (!Text(words[1], name))
            return wrong();
        auto client = std::make_unique<QXAClientDataExchange>(channel_);
        // For open, the second argument is tested only for being there: any word turns the flag
        // on.
        const int result = command == "open" ? client->open(name, arguments == 2)
                                             : client->create(name);
        if (result == 0) {
            std::cout << command << " " << words[1] << " -> handle " << client->handle() << '\n';
        } else {
            std::cout << command << " " << words[1] << " -> no handle\n";
        }
        // The report must come before the move below, which leaves client null. Storing under a
        // handle that is already in files_ destroys the exchange kept there before; after a
        // failure nothing is stored and the client ends with this block.
        Report(client->lastError());
        if (result == 0)
            files_[client->handle()] = std::move(client);
        return true;
    }
    if (command == "raw") {
        Raw(words);
        return true;
    }
    if (command == "finish" && arguments == 0) {
        Finish();
        return true;
    }
    if (command == "frame-oversized" && arguments == 0) {
        std::string header;
        // Writes a length one above the allowed payload, lowest byte first, and sends no payload
        // after it. In this order a length of 100 would be 64 00 00 00.
        for (int i = 0; i < 4; ++i)
            header += static_cast<char>(((QXL::wire::kMaxFramePayload + 1) >> (8 * i)) & 0xFF);
        std::cout << "frame-oversized -> " << (channel_->sendBytes(header) == 0 ? "sent" : "not sent")
                  << '\n';
        return true;
    }
    if (command == "frame-cut" && arguments == 0) {
        // The explicit length 7 is needed because the text holds zero bytes, at the first of which
        // a plain string would end. Only three bytes follow the announced length before the
        // channel is closed, so the frame stays incomplete.
        const std::string half("\x64\x00\x00\x00\x01\x00\x00", 7);  // 100 bytes announced
        std::cout << "frame-cut -> " << (channel_->sendBytes(half) == 0 ? "sent" : "not sent")
                  << '\n';
        channel_->close();
        return true;
    }
    if (command == "find" && arguments == 1) {
        // The preset text shows in the output whether the call wrote a name at all.
        std::string prefix, name = "(unchanged)";
        if (!Text(words[1], prefix))
            return wrong();
        // This exchange has no open file and is not kept in files_; it lives only for this
        // command. The sector-size, rename and dismount commands below work in the same way.
        QXAClientDataExchange client(channel_);
        const int result = client.findFullName(prefix, name);
        std::cout << "find " << words[1] << " -> " << result << " \"" << Escape(name) << "\" ("
                  << name.size() << " bytes)\n";
        Report(client.lastError());
        return true;
    }
    if (command == "sector-size" && arguments == 0) {
        QXAClientDataExchange client(channel_);
        std::cout << "sector-size -> " << client.GetSectorSize() << '\n';
        Report(client.lastError());
        return true;
    }
    if (command == "rename" && arguments == 2) {
        std::string from, to;
        if (!Text(words[1], from) || !Text(words[2], to))
            return wrong();
        QXAClientDataExchange client(channel_);
        client.Rename(Units(from).c_str(), Units(to).c_str());
        // The word "done" is printed in either case; a failure shows only in the report that
        // follows.
        std::cout << "rename " << words[1] << " " << words[2] << " -> done\n";
        Report(client.lastError());
        return true;
    }
    // Without an argument this acts through a fresh exchange. With a handle the line goes on to
    // the file commands below, which have a dismount of their own.
    if (command == "dismount" && arguments == 0) {
        QXAClientDataExchange client(channel_);
        client.DismountFsIOCTL();
        std::cout << "dismount -> done\n";
        Report(client.lastError());
        return true;
    }

    // The rest act on a file.
    if (arguments == 0)
        return wrong();
    // The handle is checked before the command's name, so an unknown command with an unknown
    // handle is answered with the missing handle. File() has then already printed the reason.
    QXAClientDataExchange* file = File(words[1]);
    if (file == nullptr)
        return false;
    const std::string at = command + " " + words[1];
    if (command == "close" && arguments == 1) {
        // The entry stays in files_ after the close, so the report at the end can still use the
        // object and later commands with this handle still reach it.
        file->close();
        std::cout << at << '\n';
    } else if (command == "read" && arguments == 2 && Number(words[2], a) && a >= 0 &&
               a <= 0xFFFFFFFFll) {
        // The length was checked to fit 32 bits because Read() takes it as unsigned. The buffer is
        // allocated in full before the read and cut to the bytes that arrived.
        std::string buffer(static_cast<std::size_t>(a), '\0');
        unsigned done = 0;
        file->Read(buffer.data(), static_cast<unsigned>(a), done);
        buffer.resize(done);
        std::cout << at << " " << a << " -> " << done << " bytes \"" << Escape(buffer, kShownBytes)
                  << "\"\n";
    } else if (command == "read-file" && arguments == 3 && Number(words[2], a) && a >= 0 &&
               a <= 0xFFFFFFFFll) {
        std::string buffer(static_cast<std::size_t>(a), '\0');
        unsigned done = 0;
        file->Read(buffer.data(), static_cast<unsigned>(a), done);
        // The target is created or emptied even when nothing was read, and gets only the bytes
        // that arrived.
        std::ofstream(words[3], std::ios::binary | std::ios::trunc).write(buffer.data(), done);
        std::cout << at << " " << a << " -> " << done << " bytes to " << words[3] << '\n';
    } else if ((command == "write" || command == "write-file") && arguments == 2) {
        std::string data;
        if (command == "write") {
            // "write" takes its data from the line, with escapes; "write-file" sends the bytes of
            // a local file as they are.
            if (!Text(words[2], data))
                return wrong();
        } else {
            std::ifstream in(words[2], std::ios::binary);
            if (!in) {
                std::cout << "? cannot read " << words[2] << '\n';
                return false;
            }
            data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        unsigned done = 0;
        file->Write(data.data(), static_cast<unsigned>(data.size()), done);
        std::cout << at << " -> " << done << " bytes\n";
    } else if (command == "size" && arguments == 1) {
        std::cout << at << " -> " << file->Size() << '\n';
    } else if ((command == "seek" || command == "seek-rel" || command == "seek-end") &&
               arguments == 2 && Number(words[2], a)) {
        // The number goes to the call with its sign, so "seek-end 3 -10" passes -10 for the file
        // with handle 3.
        const file_off_t now = command == "seek"       ? file->Seek(a)
                               : command == "seek-rel" ? file->SeekRel(a)
                                                       : file->SeekEnd(a);
        std::cout << at << " " << a << " -> " << now << '\n';
    } else if (command == "truncate" && arguments == 2 && Number(words[2], a)) {
        file->Truncate(a);
        std::cout << at << " " << a << " -> done\n";
    } else if (command == "flush" && arguments == 1) {
        file->Flush();
        std::cout << at << " -> done\n";
    } else if (command == "rewind" && arguments == 1) {
        file->Rewind();
        std::cout << at << " -> done\n";
    } else if (command == "dismount" && arguments == 1) {
        file->DismountFsIOCTL();
        std::cout << at << " -> done\n";
    } else if (command == "padding" && arguments == 2 && Number(words[2], a)) {
        unsigned value = static_cast<unsigned>(a);
        file->WritePaddingIOCTL(value);
        std::cout << at << " -> " << value << '\n';
    } else if ((command == "bounds" || command == "preload") && arguments == 3 &&
               Number(words[2], a) && Number(words[3], b)) {
        // The calls get these copies, and the same variables are printed afterwards, so the line
        // shows the values as the call left them.
        file_off_t start = a, size = b;
        if (command == "bounds")
            file->GetVolumeBoundsIOCTL(start, size);
        else
            file->PreloadRegionIOCTL(start, size);
        std::cout << at << " -> " << start << " " << size << '\n';
    } else {
        // Reached for an unknown command, a wrong number of arguments or a number that does not
        // parse, such as "seek 3 x", once the handle itself was found.
        return wrong();
    }
    // Shared by all the file commands above, so a new branch needs no report of its own unless it
    // returns early.
    Report(file->lastError());
    return true;
}

}  // namespace channel_shell
