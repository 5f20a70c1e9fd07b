// Variant: the tagged value used for flexible and in/out arguments.
#pragma once

#include <kivoftp/Export.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kivo {

/// Base class of every object a Variant can carry (collections, entries, streams, certificates).
class KIVO_API Object {
public:
  virtual ~Object() = default;
};

using ByteArray = std::vector<uint8_t>;
using ObjectPtr = std::shared_ptr<Object>;

class Variant;

/// A tagged value: empty, missing, null, i2, i4, bool (-1/0), string, date, byte, byte array,
/// object, and by-reference forms of string, byte array, byte, object, null and Variant.
/// By-reference forms point at the caller's variable, which must outlive the Variant.
class KIVO_API Variant {
public:
  /// What a Variant holds.
  enum class Kind : uint8_t {
    Empty,
    Missing,
    Null,
    I2,
    I4,
    Bool,
    String,
    Date,
    Byte,
    ByteArray,
    Object,
    StringRef,
    ByteArrayRef,
    ByteRef,
    ObjectRef,
    NullRef,
    VariantRef,
  };

  /// An empty value.
  Variant() = default;
  /// An i2 value.
  Variant(int16_t v) : kind_(Kind::I2), value_(int32_t{v}) {}
  /// An i4 value.
  Variant(int32_t v) : kind_(Kind::I4), value_(v) {}
  /// A byte.
  Variant(uint8_t v) : kind_(Kind::Byte), value_(int32_t{v}) {}
  /// A boolean, stored as -1 (true) or 0.
  Variant(bool v) : kind_(Kind::Bool), value_(int32_t{v ? -1 : 0}) {}
  /// A string.
  Variant(std::string v) : kind_(Kind::String), value_(std::move(v)) {}
  /// A string (nullptr reads as empty).
  Variant(const char* v) : kind_(Kind::String), value_(std::string(v ? v : "")) {}
  /// A byte array.
  Variant(ByteArray v) : kind_(Kind::ByteArray), value_(std::move(v)) {}
  /// An object reference.
  Variant(ObjectPtr v) : kind_(Kind::Object), value_(std::move(v)) {}

  /// An optional argument that was not given.
  static Variant missing() { return Variant(Kind::Missing); }
  /// The null value.
  static Variant null() { return Variant(Kind::Null); }
  /// A date (days since 1899-12-30, as the platform's date type).
  static Variant date(double days) {
    Variant v(Kind::Date);
    v.value_ = days;
    return v;
  }
  /// By reference to the caller's string.
  static Variant ref(std::string& target) { return Variant(Kind::StringRef, &target); }
  /// By reference to the caller's byte array.
  static Variant ref(ByteArray& target) { return Variant(Kind::ByteArrayRef, &target); }
  /// By reference to the caller's byte.
  static Variant ref(uint8_t& target) { return Variant(Kind::ByteRef, &target); }
  /// By reference to the caller's object reference.
  static Variant ref(ObjectPtr& target) { return Variant(Kind::ObjectRef, &target); }
  /// By reference to the caller's Variant.
  static Variant ref(Variant& target) { return Variant(Kind::VariantRef, &target); }
  /// A by-reference null: data written to it is accepted and discarded.
  static Variant refNull() { return Variant(Kind::NullRef); }

  /// The kind of this value itself (a VariantRef is not followed).
  Kind kind() const { return kind_; }
  /// True for the by-reference kinds.
  bool isRef() const { return kind_ >= Kind::StringRef; }
  /// Missing or empty: an optional argument that carries nothing.
  bool isMissing() const { return kind_ == Kind::Missing || kind_ == Kind::Empty; }

  /// Follows VariantRef links to the value they refer to.
  const Variant& deref() const {
    const Variant* v = this;
    while (v->kind_ == Kind::VariantRef && std::get<void*>(v->value_) != nullptr)
      v = static_cast<const Variant*>(std::get<void*>(v->value_));
    return *v;
  }
  /// Follows VariantRef links, giving the value that can be written.
  Variant& deref() { return const_cast<Variant&>(std::as_const(*this).deref()); }

  /// The string this value holds or refers to; nullptr for other kinds.
  std::string* stringTarget() {
    Variant& v = deref();
    if (v.kind_ == Kind::String) return &std::get<std::string>(v.value_);
    if (v.kind_ == Kind::StringRef) return static_cast<std::string*>(std::get<void*>(v.value_));
    return nullptr;
  }
  /// Read-only form of stringTarget().
  const std::string* stringTarget() const { return const_cast<Variant*>(this)->stringTarget(); }
  /// The byte array this value holds or refers to; nullptr for other kinds.
  ByteArray* bytesTarget() {
    Variant& v = deref();
    if (v.kind_ == Kind::ByteArray) return &std::get<ByteArray>(v.value_);
    if (v.kind_ == Kind::ByteArrayRef) return static_cast<ByteArray*>(std::get<void*>(v.value_));
    return nullptr;
  }
  /// Read-only form of bytesTarget().
  const ByteArray* bytesTarget() const { return const_cast<Variant*>(this)->bytesTarget(); }
  /// The single byte this value refers to (ByteRef only); nullptr otherwise.
  uint8_t* byteRefTarget() {
    Variant& v = deref();
    return v.kind_ == Kind::ByteRef ? static_cast<uint8_t*>(std::get<void*>(v.value_)) : nullptr;
  }
  /// The object this value holds or refers to (may be null).
  ObjectPtr object() const {
    const Variant& v = deref();
    if (v.kind_ == Kind::Object) return std::get<ObjectPtr>(v.value_);
    if (v.kind_ == Kind::ObjectRef) return *static_cast<ObjectPtr*>(std::get<void*>(v.value_));
    return nullptr;
  }

  /// Integer value of I2, I4, Byte and Bool kinds (a Bool reads -1 or 0).
  int32_t intValue() const {
    const Variant& v = deref();
    if (auto p = std::get_if<int32_t>(&v.value_)) return *p;
    return 0;
  }
  /// Days since 1899-12-30 of a Date; 0 for other kinds.
  double dateValue() const {
    const Variant& v = deref();
    if (auto p = std::get_if<double>(&v.value_)) return *p;
    return 0;
  }

  /// The platform's ordinary conversion to a 32-bit integer: numbers, booleans and strings
  /// that hold a decimal number (surrounding blanks allowed). False when it does not convert.
  bool toInt32(int32_t* out) const;
  /// Conversion to text: strings as they are, numbers in decimal, booleans "True"/"False",
  /// empty and missing as "". False for null, arrays and objects.
  bool toString(std::string* out) const;

private:
  explicit Variant(Kind k) : kind_(k) {}
  Variant(Kind k, void* target) : kind_(k), value_(target) {}

  Kind kind_ = Kind::Empty;
  std::variant<std::monostate, int32_t, double, std::string, ByteArray, ObjectPtr, void*> value_;
};

} // namespace kivo
