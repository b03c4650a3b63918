/*
 * Creates converters by ICU name, by type or as the plain byte copy, and hands each to the caller
 * as its owner.
 */
#include "processor/convert/converter.h"

#include "processor/convert/converter_encode.h"
#include "processor/convert/converter_fast.h"
#include "processor/convert/converter_icu.h"
#include "processor/convert/converter_utf8.h"

namespace Processor {

std::unique_ptr<ConverterICU> CreateConverter(const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name, &status);
    // Only real failures count; ICU's warnings pass. After a failure the null converter is still
    // wrapped, so callers get an object in either case.
    if (U_FAILURE(status) && converter != nullptr) {
        ucnv_close(converter);
        converter = nullptr;
    }
    return std::make_unique<ConverterICU>(converter);
}

std::unique_ptr<Converter> CreateConverter(cnv_type type, bool) {
    switch (type) {
        case CNV_DEFAULT:
            // The null name selects ICU's default converter.
            return CreateConverter(nullptr);
        case CNV_UTF8:
            return std::make_unique<ConverterUTF8>();
        case CNV_DOS:
            return std::make_unique<ConverterStd>(ConverterStd::Page::Dos);
        case CNV_LINUX:
            return std::make_unique<ConverterStd>(ConverterStd::Page::Linux);
        case CNV_ENCODE:
            return std::make_unique<ConverterEncode>(ConverterEncode::kDefaultType);
    }
    // Reached only by a value outside the enum.
    return nullptr;
}

std::unique_ptr<ConverterFast> CreateFastConverter() {
    return std::make_unique<ConverterFast>();
}

}  // namespace Processor
