// The agent's typed properties: the fields of its value records.
//
// A QXLProperty holds exactly one value; a QXLOptionalProperty adds whether
// the value was specified, so that a record can tell "not given" from a
// default. Both copy deeply, like the values they hold. The flag and the value
// are independent: specify() changes the flag alone, and get() answers the
// value whatever the flag, so a reader of an optional field tests
// isSpecified() first.
#pragma once

#include <utility>

namespace QXL {

template <class T>
class QXLProperty {
  public:
    QXLProperty() : value_() {}
    QXLProperty(const T& value) : value_(value) {}  // NOLINT: a property stands for its value
    QXLProperty(const QXLProperty&) = default;
    QXLProperty& operator=(const QXLProperty&) = default;
    QXLProperty(QXLProperty&&) = default;
    QXLProperty& operator=(QXLProperty&&) = default;
    ~QXLProperty() = default;

    const T& get() const noexcept { return value_; }
    T* operator->() noexcept { return &value_; }
    const T* operator->() const noexcept { return &value_; }
    void set(const T& value) { value_ = value; }

  private:
    T value_;
};

template <class T>
class QXLOptionalProperty : public QXLProperty<T> {
  public:
    QXLOptionalProperty() = default;
    QXLOptionalProperty(const QXLOptionalProperty&) = default;
    // The value first, then the flag: an unset source leaves this unset too.
    QXLOptionalProperty& operator=(const QXLOptionalProperty& other) {
        QXLProperty<T>::operator=(other);
        specified_ = other.specified_;
        return *this;
    }
    ~QXLOptionalProperty() = default;

    void set(const T& value) {
        QXLProperty<T>::set(value);
        specified_ = true;
    }
    bool isSpecified() const noexcept { return specified_; }
    void specify(bool flag) noexcept { specified_ = flag; }

  private:
    bool specified_ = false;
};

}  // namespace QXL
