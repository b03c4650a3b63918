// Turns stored positions of the data area (archive/format/format.h, data_stream)
// into unpacked bytes: it inflates the area's raw deflate streams, read
// through the read cache, and keeps the bytes of the last inflate step in a
// window that its caller (archive/data_area/readers_provider.h) copies from.
//
// The window only moves forward within a stream. A position before it, or in
// an earlier stream, restarts inflation at the beginning of that stream; a
// position at or beyond the end of a stream's unpacked bytes is followed into
// the streams behind it, each beginning at the first byte the inflater did
// not consume, and is rewritten to the same byte in the stream that holds it,
// so that a caller keeping the rewritten position reads on without starting
// over.
//
// Failures are sticky: FILE_CREATE_ERROR when no inflater can be made,
// FILE_CORRUPTED for data that is not deflate data, or the cache's error.
// Running out of input is not one: no bytes come, and the caller decides.
// A stream supply (archive/data_area/ready_stream.h) may hand the unpacker whole
// streams inflated ahead of time: a stream it starts is asked of the supply
// first, and one the supply does not have is inflated here as ever.
//
// One thread at a time; no lock.
#pragma once

#include <functional>
#include <memory>

#include "archive/data_area/cached_file.h"
#include "archive/data_area/deflate_codec.h"
#include "archive/data_area/ready_stream.h"
#include "archive/format/complex_offset.h"
#include "archive/format/format.h"
#include "file/file_object.h"

namespace Archive {

class Unpacker : public file_object {
  public:
    // Makes the inflater of each stream; null when it cannot.
    using InflaterMaker = std::function<std::unique_ptr<Inflater>()>;

    // source (not null, not owned) must outlive the unpacker.
    explicit Unpacker(CachedFile* source, Codec codec = Codec::Best);
    // The same with inflaters of its own (a test's, for one).
    Unpacker(CachedFile* source, InflaterMaker makeInflater);
    ~Unpacker() override;

    // supply (not owned, may be null) outlives the unpacker, or is set to
    // null before it goes.
    void SetSupply(StreamSupply* supply) noexcept { supply_ = supply; }

    // Points data at the unpacked bytes at pos and sets got to how many are
    // there, at most size; pos becomes the same byte's position in the stream
    // that holds it. got 0: no data at pos (its end, or a failure, which the
    // unpacker then holds). data stays valid until the next call.
    void UnpackDataFromPos(ComplexOffset& pos, const unsigned char*& data, unsigned size,
                           unsigned& got);
    // Moves the window so that it holds pos where possible, rewriting pos as
    // UnpackDataFromPos does.
    void AdjustWithPos(ComplexOffset& pos);

  private:
    bool Holds(const ComplexOffset& pos) const noexcept;
    // Starts the stream of the window over.
    void Restart(std::int64_t stream);
    bool TryToInitZStream();
    // Takes the window's stream whole from the supply; false when it has not got it.
    bool TakeFromSupply();
    void InvalidateZStream() noexcept { ready_ = false; }

    CachedFile* source_;
    const InflaterMaker make_inflater_;
    ComplexOffset window_start_;
    unsigned window_length_ = 0;
    std::int64_t consumed_ = 0;
    bool ended_ = false;
    bool ready_ = false;
    bool asked_ = false;  // the supply was asked for the window's stream
    std::unique_ptr<Inflater> inflater_;
    std::unique_ptr<unsigned char[]> window_;
    StreamSupply* supply_ = nullptr;
    std::shared_ptr<const ReadyStream> served_;  // the window's stream, from the supply
    const unsigned char* view_;                  // the window's bytes: window_ or served_
};

}  // namespace Archive
