// Binding values to the keys of an agent message tree: the writers and
// readers that every operator uses for its requests, answers and data blocks.
//
// Why one set of templates: every Part of the plug-in that reads or writes a
// tag follows the same rules, so a value already under a tag is replaced and
// never doubled, a missing required key is -1 with the value untouched, a
// missing optional key is 0, a list read keeps the items read before a bad
// one, and a list write keeps the elements written before a failing one.
//
// A writer is any type derived from QXLWriterBase with
//     int write(QXLTreeIterator& cursor, const T& value) const;
// writing the value at the cursor's current node. A reader has
//     int read(QXLTreeIterator& cursor, T& value) const;
// reading it from there. Both answer 0 for success. Keys are integer tags
// (0 is the empty key: the current node) or texts (the empty text is the
// empty key), naming a child by its name.
//
// Faults in the code, never in a message, stop the process through
// QXL::abort: an empty key bound into a writer or reader, or a writer whose
// namespace or type text is null. Keys come from the code, and the empty key
// never reaches a bound writer or reader, so no message content reaches them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/agent/binding/writer_base.h"
#include "platform/agent/debug_check.h"
#include "platform/agent/tree/message_tree.h"

// The module named in a fatal assertion of the binding code.
#ifndef QXL_BINDING_MODULE
#define QXL_BINDING_MODULE "QXABackupCompat91"
#endif

#define QXL_BINDING_CHECK(condition)                                                       \
    do {                                                                                   \
        if (!::QXL::Debug::check(condition))                                               \
            ::QXL::abort(QXL_BINDING_MODULE, __FILE__, __LINE__, __func__, __PRETTY_FUNCTION__); \
    } while (0)

namespace QXL {

namespace binding {

inline bool isEmptyId(int id) noexcept {
    return id == 0;
}
inline bool isEmptyId(const std::string& id) noexcept {
    return id.empty();
}
inline int enterKey(QXLTreeIterator& cursor, int id) {
    return cursor.enterChild(id);
}
inline int enterKey(QXLTreeIterator& cursor, const std::string& id) {
    return cursor.enterChild(id);
}
inline int addKey(QXLTreeIterator& cursor, int id) {
    return cursor.addChild(id);
}
inline int addKey(QXLTreeIterator& cursor, const std::string& id) {
    return cursor.addChild(id);
}

}  // namespace binding

// Writes the value at the current node, with the writer's marks: its
// namespace (id, else text) and type (id above 100, else text) go on the
// node; the namespace is cleared again after the write, the type stays.
template <class T, class Writer>
int putObjectInternal(QXLTreeIterator& cursor, const T& value, const Writer& writer) {
    const char* namespaceText = writer.namespaceText();
    const char* typeText = writer.typeText();
    QXL_BINDING_CHECK(namespaceText != nullptr && typeText != nullptr);
    bool namespaceSet = false;
    if (writer.namespaceId() != 0) {
        cursor.setNamespaceId(writer.namespaceId());
        namespaceSet = true;
    } else if (*namespaceText != '\0') {
        cursor.setNamespaceText(namespaceText);
        namespaceSet = true;
    }
    if (writer.typeId() > 100)
        cursor.setTypeId(writer.namespaceId(), writer.typeId());
    else if (*typeText != '\0')
        cursor.setTypeText(namespaceText, typeText);
    const int result = writer.write(cursor, value);
    if (namespaceSet)
        cursor.setNamespaceId(0);
    return result;
}

// An inner writer bound to a key: the value goes into a new child with the
// key, whose items are marked with the item namespace type when one is given.
template <class Id, class Inner>
struct QXLWriterIDT : QXLWriterBase {
    QXLWriterIDT(Id id_, Inner inner_ = Inner(), std::string itemNamespaceType_ = {})
        : id(std::move(id_)), inner(std::move(inner_)), itemNamespaceType(std::move(itemNamespaceType_)) {}

    template <class T>
    int write(QXLTreeIterator& cursor, const T& value) const {
        QXL_BINDING_CHECK(!binding::isEmptyId(id));
        binding::addKey(cursor, id);
        const int result = putObjectInternal(cursor, value, inner);
        if (!itemNamespaceType.empty())
            cursor.setItemNamespaceType(itemNamespaceType);
        cursor.leave();
        return result;
    }

    Id id;
    Inner inner;
    std::string itemNamespaceType;
};

// Writes under the key (the current node for the empty key); a value already
// under the key is removed first, so the key holds one child.
template <class T, class Writer, class Id>
int putObject(QXLTreeIterator& cursor, const T& value, const Writer& writer, const Id& id) {
    if constexpr (std::is_convertible_v<const Id&, std::string> && !std::is_same_v<Id, std::string>) {
        return putObject(cursor, value, writer, std::string(id));
    } else {
        if (binding::isEmptyId(id))
            return putObjectInternal(cursor, value, writer);
        if (binding::enterKey(cursor, id) == 0)
            cursor.remove();
        return QXLWriterIDT<Id, Writer>(id, writer).write(cursor, value);
    }
}

// The same with the value type's own writer.
template <class T, class Id>
int putObj(QXLTreeIterator& cursor, const T& value, const Id& id) {
    return putObject(cursor, value, typename T::Writer(), id);
}

// Values that are the current node's own value: texts and integers with
// putValue, texts that travel base64-encoded with putValueBase64.
enum class QXLCursorMember { PutValue, PutValueBase64, GetValue, GetValueBase64 };

template <class T, QXLCursorMember Member = QXLCursorMember::PutValue>
struct QXLWriterSimple : QXLWriterBase {
    int write(QXLTreeIterator& cursor, const T& value) const {
        if constexpr (Member == QXLCursorMember::PutValueBase64)
            return cursor.putValueBase64(value, 0);
        else
            return cursor.putValue(value, 0);
    }
};

template <class T, QXLCursorMember Member = QXLCursorMember::GetValue>
struct QXLReaderSimple {
    int read(QXLTreeIterator& cursor, T& value) const {
        if constexpr (Member == QXLCursorMember::GetValueBase64)
            return cursor.getValueBase64(value, 0);
        else
            return cursor.getValue(value, 0);
    }
};

// Writes a list (any sequence, a set too) as one child per element under the
// item tag, in order. Stops at the first element whose write fails, with 1;
// the elements written before it stay.
template <class ItemWriter>
struct QXLWriterListItemT {
    template <class T>
    int write(QXLTreeIterator& cursor, const T& element) const {
        return itemWriter.write(cursor, element);
    }
    QXLWriterIDT<int, ItemWriter> itemWriter;
};

template <class ItemWriter>
struct QXLWriterListT : QXLWriterBase {
    explicit QXLWriterListT(int itemTag, ItemWriter itemWriter = ItemWriter())
        : step{QXLWriterIDT<int, ItemWriter>(itemTag, std::move(itemWriter))} {}

    template <class List>
    int write(QXLTreeIterator& cursor, const List& list) const {
        for (const auto& element : list)
            if (step.write(cursor, element) != 0)
                return 1;
        return 0;
    }

    QXLWriterListItemT<ItemWriter> step;
};

// An inner reader bound to a key: reads from the child with the key. A
// missing key is 0 when the flag makes it optional and -1 when required; the
// value is then untouched.
template <class Id, class Inner>
struct QXLReaderIDT {
    QXLReaderIDT(Id id_, Inner inner_ = Inner(), QXLReaderFlags flag_ = kReaderRequired)
        : id(std::move(id_)), inner(std::move(inner_)), flag(flag_) {}

    template <class T>
    int read(QXLTreeIterator& cursor, T& value) const {
        QXL_BINDING_CHECK(!binding::isEmptyId(id));
        if (binding::enterKey(cursor, id) != 0)
            return flag == kReaderOptional ? 0 : -1;
        const int result = inner.read(cursor, value);
        cursor.leave();
        return result;
    }

    Id id;
    Inner inner;
    QXLReaderFlags flag;
};

// Reads from under the key (the current node for the empty key); a key given
// here is required.
template <class T, class Reader, class Id>
int getObject(QXLTreeIterator& cursor, T& value, const Reader& reader, const Id& id) {
    if constexpr (std::is_convertible_v<const Id&, std::string> && !std::is_same_v<Id, std::string>) {
        return getObject(cursor, value, reader, std::string(id));
    } else {
        if (binding::isEmptyId(id))
            return reader.read(cursor, value);
        return QXLReaderIDT<Id, Reader>(id, reader, kReaderRequired).read(cursor, value);
    }
}

// The same with the value type's own reader, its fields required.
template <class T, class Id>
int getObj(QXLTreeIterator& cursor, T& value, const Id& id) {
    return getObject(cursor, value, typename T::Reader(kReaderRequired), id);
}

// The per-item step of a list read: appends a new element and reads it; a
// failed read takes the element off again.
template <class ItemReader>
struct QXLReaderListDataT {
    template <class List>
    int read(QXLTreeIterator& cursor, List& list) const {
        list.emplace_back();
        const int result = itemReader.read(cursor, list.back());
        if (result != 0)
            list.pop_back();
        return result;
    }
    ItemReader itemReader;
};

// Reads the items under the item tag into a list (appending to what it held).
// No item: 0 when optional, -1 when required. A failing item: -1, the items
// read before it stay.
template <class Id, class ItemReader>
struct QXLReaderListT {
    QXLReaderListT(Id itemTag_, QXLReaderFlags flag_ = kReaderRequired, ItemReader itemReader = ItemReader())
        : itemTag(std::move(itemTag_)), flag(flag_), step{std::move(itemReader)} {}

    template <class List>
    int read(QXLTreeIterator& cursor, List& list) const {
        QXL_BINDING_CHECK(!binding::isEmptyId(itemTag));
        if (cursor.enterFirstItem(itemTag) != 0)
            return flag == kReaderOptional ? 0 : -1;
        int result = 0;
        do {
            if (step.read(cursor, list) != 0) {
                result = -1;
                break;
            }
        } while (cursor.nextItem(itemTag) == 0);
        cursor.leave();
        return result;
    }

    Id itemTag;
    QXLReaderFlags flag;
    QXLReaderListDataT<ItemReader> step;
};

// A list of shared pointers to new objects of a derived type, each read with
// the derived type's own Reader made from the boolean given.
template <class Id, class Element, class Derived, class Step = void>
struct QXLReaderDerivedList {
    QXLReaderDerivedList(Id itemTag_, QXLReaderFlags flag_, bool itemFlag_)
        : itemTag(std::move(itemTag_)), flag(flag_), itemFlag(itemFlag_) {}

    template <class List>
    int read(QXLTreeIterator& cursor, List& list) const {
        QXL_BINDING_CHECK(!binding::isEmptyId(itemTag));
        if (cursor.enterFirstItem(itemTag) != 0)
            return flag == kReaderOptional ? 0 : -1;
        int result = 0;
        do {
            auto object = std::make_shared<Derived>();
            if (typename Derived::Reader(itemFlag).read(cursor, *object) != 0) {
                result = -1;
                break;
            }
            list.push_back(std::shared_ptr<Element>(std::move(object)));
        } while (cursor.nextItem(itemTag) == 0);
        cursor.leave();
        return result;
    }

    Id itemTag;
    QXLReaderFlags flag;
    bool itemFlag;
};

// Answer writers: the request writes its answer through one when the command
// ends. It points to the value, which must live until the request is done
// with the writer.
class QXLMsgWriter {
  public:
    virtual ~QXLMsgWriter() = default;
    virtual int write(QXLTreeIterator& cursor) = 0;
};

template <class T, class Writer>
class QXLMsgWriterData : public QXLMsgWriter {
  public:
    QXLMsgWriterData(const T* value, Writer writer) : value_(value), writer_(std::move(writer)) {}
    int write(QXLTreeIterator& cursor) override { return putObject(cursor, *value_, writer_, 0); }

  private:
    const T* value_;
    Writer writer_;
};

// Made on the heap; whoever the writer is handed to (endCommandWithAnswer)
// deletes it.
template <class T>
QXLMsgWriter* newQXLWriterData(const T& value) {
    return new QXLMsgWriterData<T, typename T::Writer>(&value, typename T::Writer());
}
template <class T, class Writer>
QXLMsgWriter* newQXLWriterData(const T& value, const Writer& writer) {
    return new QXLMsgWriterData<T, Writer>(&value, writer);
}
template <class T>
QXLMsgWriter* newQXLWriterData(const T& value, int tag) {
    using Bound = QXLWriterIDT<int, typename T::Writer>;
    return new QXLMsgWriterData<T, Bound>(&value, Bound(tag));
}
template <class T, class Writer>
QXLMsgWriter* newQXLWriterData(const T& value, const Writer& writer, int tag) {
    using Bound = QXLWriterIDT<int, Writer>;
    return new QXLMsgWriterData<T, Bound>(&value, Bound(tag, writer));
}

// Answer readers: fill a value from the answer of a request the plug-in sent.
class QXLMsgReader {
  public:
    virtual ~QXLMsgReader() = default;
    virtual int read(QXLTreeIterator& cursor) = 0;
};

template <class T, class Reader>
class QXLMsgReaderData : public QXLMsgReader {
  public:
    QXLMsgReaderData(T* value, Reader reader) : value_(value), reader_(std::move(reader)) {}
    int read(QXLTreeIterator& cursor) override { return reader_.read(cursor, *value_); }

  private:
    T* value_;
    Reader reader_;
};

template <class T, class Reader>
QXLMsgReader* newQXLReaderData(T& value, const Reader& reader) {
    return new QXLMsgReaderData<T, Reader>(&value, reader);
}
template <class T, class Reader>
QXLMsgReader* newQXLReaderData(T& value, const Reader& reader, int tag, QXLReaderFlags flag) {
    using Bound = QXLReaderIDT<int, Reader>;
    return new QXLMsgReaderData<T, Bound>(&value, Bound(tag, reader, flag));
}

}  // namespace QXL
