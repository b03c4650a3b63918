// The two ends of a per-file backup stream over a DataPipe: BackupFile writes
// into a FileWriter on one thread while RestoreFile reads from the FileReader
// on another. A chunk travels as one unit of the pipe, its blocks handed over
// whole; each side has at most one chunk open at a time (a second one is
// FILE_UNSUPPORTED).
#pragma once

#include <memory>

#include "file/data_pipe.h"
#include "file/file.h"
#include "file/file_backup.h"

class FileWriter : public file_backup_writer {
  public:
    explicit FileWriter(DataPipe& pipe) noexcept : pipe_(pipe) {}

    // Null while a chunk is open (FILE_UNSUPPORTED) or once the reading side
    // has stopped (FILE_PIPE_CLOSED).
    file_backup_stream* CreateChunk(char kind) override;
    // The stream is complete: the reader sees its end.
    void Finish();
    // The stream failed: the reader sees a failure, never an end, so that it
    // does not take a shortened stream for a whole one.
    void Abort();

  private:
    class OutputFile;

    DataPipe& pipe_;
    bool ready_ = true;
};

class FileReader : public file_backup_reader {
  public:
    explicit FileReader(DataPipe& pipe) noexcept : pipe_(pipe) {}

    // Null at the end of the stream (no error, and again on every later
    // call), while a chunk is open (FILE_UNSUPPORTED), or when the writing side
    // failed (FILE_PIPE_CLOSED). A chunk closed before its end skips the rest
    // of it.
    i_file* NextChunk(char& kind) override;
    // The reading side stops: the writer's transfers fail from now on.
    void Finish();

  private:
    class InputFile;

    DataPipe& pipe_;
    bool ready_ = true;
    bool ended_ = false;
};
