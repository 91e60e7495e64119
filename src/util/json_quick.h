// A quick reader for the usual shape of a small document from outside (a
// token's header or claims): one object whose text takes none of the full
// reader's rarer paths. It keeps the full reader's rules by answering only
// where it is sure: it accepts a text only if read_json_tree (with its
// default options: duplicate names refused) accepts it too, with the same
// values, and otherwise declines. A caller then reads the text with
// read_json_tree, which gives the verdict and, for a fault, the message and
// position. Declined besides every invalid text: escapes in strings,
// numbers with a fraction or an exponent or of more than 18 digits, nesting
// deeper than 32, more than 32 members in one object, any root but an
// object.
//
// It builds no tree: the members of the root object are views into the text,
// so a verifier that needs five claims of a token pays for those five only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_reader.h"

namespace pallacor::util {

// One member of the root object.
struct JsonQuickMember {
  std::string_view name;  // no escapes, so as written is as read
  JsonKind kind = JsonKind::kNull;
  // kString: the characters between the quotes (no escapes, valid UTF-8);
  // kArray and kObject: the whole value, brackets included; anything else:
  // as written.
  std::string_view text;
  std::int64_t integer = 0;            // kInteger
  std::uint64_t unsigned_integer = 0;  // kUnsigned

  // kInteger and kUnsigned (the only number kinds accepted) as a double,
  // as JsonNode::number() gives it.
  double number() const;
};

class JsonQuickObject {
 public:
  static constexpr std::size_t kMaxMembers = 32;

  std::span<const JsonQuickMember> members() const { return {members_.data(), count_}; }
  // The member of that name, or nullptr (names are never repeated).
  const JsonQuickMember* find(std::string_view name) const;

 private:
  friend class JsonQuickParser;
  std::array<JsonQuickMember, kMaxMembers> members_;
  std::size_t count_ = 0;
};

// The root object of `text`, or none where read_json_tree must decide.
std::optional<JsonQuickObject> quick_read_json_object(std::string_view text);

// The elements of a kArray member when every one is a string; none when
// the member is not an array or holds anything else.
std::optional<std::vector<std::string>> quick_string_elements(const JsonQuickMember& member);

}  // namespace pallacor::util
