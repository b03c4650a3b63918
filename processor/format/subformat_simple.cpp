/*
 * Writes one argument to the message as text, chosen by the variant's type. Numbers and dates go
 * through a local text first, so that an empty result can be replaced with "<unknown>". Each of
 * the two formats is made at the first argument that needs it and kept in the object without a
 * lock, so two threads must not use one object at once. Objects take their own path through
 * AppendObject.
 */
#include "processor/convert/default_code_page.h"
#include "processor/format/form_err.h"
#include "processor/format/subformats.h"
#include "processor/utils/member_list.h"

namespace Processor {

namespace {

const char16_t kUnknown[] = u"<unknown>";

// An object by its "Name" property: the name when it is a text, else the
// member list's description in angle brackets; "<unknown interface>" without
// a member list, nothing without the property.
void AppendObject(const Variant& argument, String& out) {
    AutoRef<Interface> object = argument.GetInterface();
    // The cast to const Interface* picks the overload that asks by id. The AutoRef takes over the
    // count that comes back and releases it on each way out.
    AutoRef<MemberList> members = interface_cast<MemberList>(static_cast<const Interface*>(object));
    if (members == nullptr) {
        out.append(String(u"<unknown interface>"));
        return;
    }
    AutoRef<Interface> member = members->GetMember("Name");
    AutoRef<PropertyRead> property =
        interface_cast<PropertyRead>(static_cast<const Interface*>(member));
    if (property == nullptr)
        return;
    const Variant value = property->GetValue();
    // A name of another type, such as a number, is not converted: the description is written
    // instead.
    if (value.GetType() == Variant::TString) {
        out.append(value.GetString());
        return;
    }
    out.append(u'<').append(FromDefaultCodePage(members->GetDescription())).append(u'>');
}

}  // namespace

int SubformatSimple::DoIt(const Variant* argument, String& out, String*) {
    String text;
    switch (argument->GetType()) {
        case Variant::TDate:
            if (dateTime_ == nullptr)
                dateTime_ = CreateDateTimeFormat(DP_SHORT);
            dateTime_->Format(text, argument->GetDate());
            out.append(text.empty() ? String(kUnknown) : text);
            break;
        case Variant::TDouble:
        case Variant::TLong:
        case Variant::TLong64:
            if (number_ == nullptr)
                number_ = CreateNumberFormat(FMT_NUMBER);
            number_->Format(text, *argument, 0);
            out.append(text.empty() ? String(kUnknown) : text);
            break;
        case Variant::TString:
            out.append(argument->GetString());
            break;
        case Variant::TInterface:
            AppendObject(*argument, out);
            break;
        case Variant::TBinary:
            out.append(String(u"<binary data>"));
            break;
        case Variant::TIdentifier:
            out.append(FromDefaultCodePage(argument->GetIdentifier()));
            break;
        case Variant::TBool:
            out.append(String(argument->GetBool() ? u"true" : u"false"));
            break;
        case Variant::TError:
            out.append(DoErrorFormat(argument->GetError()));
            break;
        case Variant::TEmpty:
            out.append(String(u"<void>"));
            break;
        default:
            out.append(String(kUnknown));
            break;
    }
    // The length of the whole message, not of the added part: "Hi " followed by a true boolean
    // gives 3 + 4 = 7.
    return out.length();
}

}  // namespace Processor
