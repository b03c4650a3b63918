// node-channel-shell's commands: one line of standard input, one or more
// lines of answer on standard output.
//
//   open NAME [flag]          create NAME              close H
//   read H N                  read-file H N PATH       write H TEXT
//   write-file H PATH         size H                   seek H POS
//   seek-rel H OFF            seek-end H OFF           truncate H LEN
//   flush H                   rewind H                 rename OLD NEW
//   find PREFIX               sector-size              dismount [H]
//   padding H VALUE           bounds H START SIZE      preload H START SIZE
//   raw TAG=TYPE:VALUE...     (tools/node-channel-shell/raw_values.h)
//   finish                    end the request in success
//   frame-oversized           send a frame header above the limit
//   frame-cut                 send half a frame, then close the connection
//
// H is a handle that open or create answered. TEXT and names take the
// escapes of raw text values (\xHH, \\). Each answer that carries an engine
// error is followed by "error 0xCODE agent N: TEXT", the agent's code and
// last-error text of that error (the text's lines joined by " | ").
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/agent/socket_channel.h"
#include "plugins/QXABackupCompat91/channel/client_data_exchange.h"

namespace channel_shell {

class Shell {
  public:
    explicit Shell(std::shared_ptr<QXL::QXLSocketChannelEnd> channel);

    // Runs one line; false when the line could not be understood (said on
    // standard output as "? ...").
    bool Run(const std::string& line);

  private:
    QXA::Jqr91::QXAClientDataExchange* File(const std::string& handle);
    void Report(const Common::Error& error);
    void Raw(const std::vector<std::string>& words);
    void Finish();

    std::shared_ptr<QXL::QXLSocketChannelEnd> channel_;
    std::map<int, std::unique_ptr<QXA::Jqr91::QXAClientDataExchange>> files_;
};

}  // namespace channel_shell
