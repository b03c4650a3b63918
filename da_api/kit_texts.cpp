/*
 * Turns ids and errors of the disk kit into what messages show. A partition or disk is looked up
 * in the kit's model on each call, and an id the model lacks yields a fallback instead of an
 * error.
 */
#include "da_api/kit_texts.h"

#include "file/unix/file_name_encoding.h"
#include "platform/diskkit/kit_model.h"
#include "processor/format/form_err.h"

namespace DaProcessor {

namespace {

// A name of this machine's file system as text.
Processor::String Native(const std::string& name) {
    // A null conversion falls back to the raw bytes, so a name that can't be converted still shows
    // up.
    const std::unique_ptr<char16_t[]> text = FileNameFromNative(name.c_str());
    return text == nullptr ? Processor::String(name.c_str()) : Processor::String(text.get());
}

}  // namespace

std::int32_t GetPartitionString(Processor::String& text, std::uint32_t partition) {
    const auto info = diskkit::Model().GetPartition(partition);
    if (!info.has_value()) {
        text = Processor::String(u"partition ");
        text.append(Processor::String(std::to_string(partition).c_str()));
        return text.length();
    }
    const std::string& source = info->source;
    const std::size_t slash = source.rfind('/');
    // For "/dev/sda2" the last slash is at index 4, so substr(5) leaves "sda2"; a source without a
    // slash is kept whole.
    text = Native(slash == std::string::npos ? source : source.substr(slash + 1));
    text.append(Processor::String(u" ("));
    text.append(Native(info->mount_point));
    text.append(Processor::String(u")"));
    return text.length();
}

std::int32_t GetResizerErrorText(Processor::String& text, const Common::Error& error) {
    // Code 0 gives an empty text even if the error object carries one.
    text = error.Code() == 0 ? Processor::String() : Processor::ErrorParts::Text(error);
    return text.length();
}

std::uint32_t GetDiskNumberById(std::uint32_t disk) {
    const auto info = diskkit::Model().GetDisk(disk);
    return info.has_value() ? info->number : 0;
}

}  // namespace DaProcessor
