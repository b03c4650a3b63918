// DoMessageFormat keeps one formatter per thread: making a formatter (ten
// subformats, ICU formats made as they are first used) costs far more than
// formatting a short message, and messages are formatted on hot paths. The
// formatter is made anew when the shared formats are rebuilt (after a change
// of ICU's default locale, see icu_supp/globals.h), and a call made while the
// thread's formatter is busy (a subformat formatting a message of its own)
// gets a formatter of its own.
#include <cstdint>

#include "icu_supp/globals.h"

#include "processor/format/form_msi.h"
#include "processor/tls_ref.h"

namespace Processor {

namespace {

struct ThreadFormatter {
    std::unique_ptr<MessageFormat> formatter;
    std::uint64_t generation = 0;
    bool busy = false;
};

ThreadFormatter* NewThreadFormatter() {
    return new ThreadFormatter;
}

class BusyScope {
  public:
    explicit BusyScope(bool& busy) : busy_(busy) { busy_ = true; }
    ~BusyScope() { busy_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

  private:
    bool& busy_;
};

}  // namespace

String DoMessageFormat(const String& pattern, const Variant* args, int count) {
    static TlsRef<ThreadFormatter> cache(NewThreadFormatter);
    ThreadFormatter& mine = *cache.get();
    String out;
    if (mine.busy) {
        CreateMessageFormat()->Format(out, pattern, args, count);
        return out;
    }
    const std::uint64_t generation = GetStdFormatsGeneration();
    if (mine.formatter == nullptr || mine.generation != generation) {
        mine.formatter = CreateMessageFormat();
        mine.generation = generation;
    }
    BusyScope busy(mine.busy);
    mine.formatter->Format(out, pattern, args, count);
    return out;
}

String DoMessageFormat(const String& pattern, const Variant& arg0) {
    return DoMessageFormat(pattern, &arg0, 1);
}

String DoMessageFormat(const String& pattern, const Variant& arg0, const Variant& arg1) {
    const Variant args[] = {arg0, arg1};
    return DoMessageFormat(pattern, args, 2);
}

String DoMessageFormat(const String& pattern, const Variant& arg0, const Variant& arg1,
                       const Variant& arg2) {
    const Variant args[] = {arg0, arg1, arg2};
    return DoMessageFormat(pattern, args, 3);
}

}  // namespace Processor
