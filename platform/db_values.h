// Values as the database layer stores and reads them: the kinds of columns that the declared
// types name, the conversion of a written literal to its column's kind (dates become day numbers,
// flags become -1 or 0) and the typed reads of a stored value (text, integer, flag, date-time).
//
// Thread safety: every function is pure and may be called from any thread. The text forms of
// date-times follow the process-wide formats (platform/datetime.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.h"

namespace parlevo::db {

// Every failure of the database layer: the engine's message, or ours where we refuse a statement.
class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The message of a value that does not fit the column it is written into.
inline constexpr std::string_view kTypeMismatch = "Data type mismatch in criteria expression.";

// What a column holds, derived from its declared type.
enum class FieldKind : uint8_t { Unknown, Text, Integer, Real, Boolean, DateTime };

// "BIT" -> Boolean, "TEXT(20)" -> Text, "LONG INTEGER" -> Integer, "DATETIME" -> DateTime ...
// An empty or unknown declaration gives Unknown: the stored value decides.
FieldKind ClassifyDeclaredType(std::string_view declared_type);

// One stored value.
struct DbValue {
  enum class Type : uint8_t { Null, Integer, Real, Text };
  Type type = Type::Null;
  int64_t integer = 0;
  double real = 0;
  std::string text;

  static DbValue Null() { return {}; }
  static DbValue Of(int64_t v) { return {Type::Integer, v, 0, {}}; }
  static DbValue Of(double v) { return {Type::Real, 0, v, {}}; }
  static DbValue Of(std::string v) { return {Type::Text, 0, 0, std::move(v)}; }
  bool IsNull() const { return type == Type::Null; }
  bool operator==(const DbValue&) const = default;
};

// The values of a result, row after row, in blocks of a fixed size: a result of millions of
// values grows without moving those read before, so reading it never holds it twice over.
class DbValueRows {
 public:
  void push_back(DbValue value) {
    // A block grows as a vector does, so that a result of a few rows costs no more than those.
    if (size_ % kBlock == 0) blocks_.emplace_back();
    blocks_.back().push_back(std::move(value));
    ++size_;
  }
  // A value given up by DropBefore reads as an error.
  const DbValue& at(size_t index) const {
    if (index >= size_ || index < dropped_) throw DbError("The value was given up already");
    return blocks_[index / kBlock][index % kBlock];
  }
  size_t size() const { return size_; }
  // Gives up the blocks that hold only values before index (all of them from the last value on);
  // answers how many values that gave up.
  size_t DropBefore(size_t index) {
    const size_t before = dropped_;
    const size_t end = index >= size_ ? blocks_.size() : index / kBlock;
    for (size_t block = dropped_ / kBlock; block < end; ++block) {
      std::vector<DbValue>().swap(blocks_[block]);
      dropped_ = std::min((block + 1) * kBlock, size_);
    }
    return dropped_ - before;
  }
  void clear() {
    blocks_.clear();
    size_ = dropped_ = 0;
  }

 private:
  static constexpr size_t kBlock = 4096;
  std::vector<std::vector<DbValue>> blocks_;
  size_t size_ = 0;
  size_t dropped_ = 0;
};

// Converts a literal written into a column of the given kind, as the file format requires:
// dates become day numbers (texts "dd.mm.yyyy[ hh:nn[:ss[.zzz]]]", ISO texts with an optional
// zone converted to local time, plain numbers), flags become -1 or 0. As in the file format's own
// engine, an empty or blank text is no value for a date, integer or number column: a statement
// that means to store none writes NULL. Throws DbError(kTypeMismatch) for anything else.
DbValue CoerceForColumn(const DbValue& literal, FieldKind kind);

// Typed reads of a stored value. Texts of flags are "Wahr"/"Falsch", of date-times the
// process-wide default date-time text; NULL reads as "", 0, false and 0. A value that cannot be
// read as asked throws DbError.
// A stored date outside the years 1 to 9999 reads as no date, as a NULL does (IsNoValue true).
bool IsNoValue(const DbValue& value, FieldKind kind);
std::string ValueAsString(const DbValue& value, FieldKind kind);
int64_t ValueAsInteger(const DbValue& value, FieldKind kind);
bool ValueAsBoolean(const DbValue& value, FieldKind kind);
TDateTime ValueAsDateTime(const DbValue& value, FieldKind kind);

// A date-time text as written into the database or found there; a zone is converted to local
// time. nullopt when the text is no date-time.
std::optional<TDateTime> ParseStoredDateTime(std::string_view text);

}  // namespace parlevo::db
