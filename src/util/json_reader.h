// The strict JSON reader for text from outside (the brand text, gateway
// answers, service replies): RFC 8259 and nothing more. It refuses comments,
// trailing commas, a byte order mark, anything but white space after the
// value, numbers out of the double range, nesting deeper than a limit and,
// unless told otherwise, an object naming a member twice. Numbers keep
// their kind (negative integer, non-negative integer, float) so that a
// record can refuse 5.0 or 1e3 where a count is expected.
//
// Every fault carries the line and column at which reading stopped: the
// line counts from 1, the column counts the characters (UTF-8 code points)
// of that line up to and including the last one read, and is 0 when the
// line has none. Every value of the tree carries its own position, so the
// readers of records built on this one report their faults the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/expected.h"
#include "util/json.h"

namespace pallacor::util {

struct JsonPos {
  std::size_t line = 1;
  std::size_t column = 0;
  friend bool operator==(const JsonPos&, const JsonPos&) = default;
};

struct JsonError {
  std::string message;
  JsonPos pos;

  // "<message> at line <line> column <column>".
  std::string to_string() const;
};

enum class JsonKind {
  kNull,
  kBoolean,
  kInteger,   // a negative integer (or -0), held as int64
  kUnsigned,  // a non-negative integer, held as uint64
  kFloat,     // written with a fraction or exponent, or an integer beyond 64 bits
  kString,
  kArray,
  kObject,
};

struct JsonMember;

// One value of a document as read, with its position.
class JsonNode {
 public:
  JsonKind kind() const { return kind_; }
  bool is_null() const { return kind_ == JsonKind::kNull; }
  bool is_number() const {
    return kind_ == JsonKind::kInteger || kind_ == JsonKind::kUnsigned || kind_ == JsonKind::kFloat;
  }

  // Position of the value's first and last character.
  JsonPos begin() const { return begin_; }
  JsonPos end() const { return end_; }
  // Where a reader that finds this value unfit stops: at the opening
  // bracket of an array or object, at the last character of any other
  // value.
  JsonPos fault_pos() const;

  // The payload; each accessor is for its own kind only.
  bool boolean() const { return boolean_; }
  std::int64_t integer() const { return integer_; }
  std::uint64_t unsigned_integer() const { return unsigned_; }
  double number() const;                                    // any number kind
  const std::string& string() const { return text_; }       // kString: unescaped
  const std::string& number_text() const { return text_; }  // numbers: as written
  const std::vector<JsonNode>& elements() const { return elements_; }
  // Members in document order; with duplicates allowed, every occurrence.
  const std::vector<JsonMember>& members() const { return members_; }
  // The first member of that name, or nullptr (also for a non-object).
  const JsonNode* find(std::string_view name) const;

  // Typed reads; a value of another kind or out of range gives the reader's
  // fault ("invalid type: null, expected a string").
  Expected<std::string, JsonError> as_string() const;
  Expected<bool, JsonError> as_bool() const;
  Expected<std::uint32_t, JsonError> as_u32() const;  // no fraction, no exponent
  Expected<std::uint64_t, JsonError> as_u64() const;  // no fraction, no exponent
  Expected<std::int64_t, JsonError> as_i64() const;   // no fraction, no exponent
  Expected<double, JsonError> as_f64() const;         // any number

  // "invalid type: <what this is>, expected <expected>" at fault_pos().
  JsonError invalid_type(std::string_view expected) const;
  // Any message at fault_pos().
  JsonError error(std::string message) const;
  // What this value is, for messages: "null", "boolean `true`", "integer
  // `5`", "floating point `5.0`", "string", "sequence", "map". Text values
  // are not repeated: they may hold secrets.
  std::string describe() const;

  // The value as a generic JSON value (members sorted by name; of a name
  // given twice the last one counts).
  JsonValue to_value() const;

 private:
  friend class JsonTreeBuilder;
  JsonKind kind_ = JsonKind::kNull;
  JsonPos begin_;
  JsonPos end_;
  bool boolean_ = false;
  std::int64_t integer_ = 0;
  std::uint64_t unsigned_ = 0;
  double float_ = 0;
  std::string text_;
  std::vector<JsonNode> elements_;
  std::vector<JsonMember> members_;
};

struct JsonMember {
  std::string name;
  JsonPos name_end;  // the closing quote of the name
  JsonNode value;
};

// "duplicate field `<name>`" at the member's name.
JsonError duplicate_field(const JsonMember& member);
// "missing field `<name>`" at the object's closing brace.
JsonError missing_field(const JsonNode& object, std::string_view name);

struct JsonReadOptions {
  // Off for records that refuse a repeated member only when they list its
  // name and skip everything else.
  bool reject_duplicate_keys = true;
  // Deepest nesting of arrays and objects; deeper text is refused.
  std::size_t max_depth = 128;
};

// Reads one whole JSON text.
Expected<JsonNode, JsonError> read_json_tree(std::string_view text, const JsonReadOptions& options = {});

// Reads one whole JSON text as a generic value (duplicates refused).
Expected<JsonValue, JsonError> read_json_value(std::string_view text);

}  // namespace pallacor::util
