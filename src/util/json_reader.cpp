/*
 * Reads JSON into a tree of nodes that know where they stand in the text, then hands out typed
 * values or errors that carry a position. read_json_tree runs nlohmann's SAX parser over a
 * JsonTreeBuilder, which keeps the open arrays and objects on a stack and moves each finished node
 * into its parent until the root remains. The builder depends on taking every token in text order,
 * since the search for one starts where the last ended. The typed reads check kind and range
 * afterwards, and to_value copies the tree into a plain nlohmann value.
 */
#include "util/json_reader.h"

#include <cmath>
#include <limits>
#include <optional>
#include <unordered_set>

namespace pallacor::util {

std::string JsonError::to_string() const {
  return message + " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
}

// ---------------------------------------------------------------------------
// Typed reads

namespace {

// nlohmann reports an integer too large for 64 bits as a float, so the spelling has to tell the
// two apart: 99999999999999999999 is integer text, 1e3 and 1.0 are not.
bool is_integer_text(std::string_view t) { return t.find_first_of(".eE") == std::string_view::npos; }

constexpr std::string_view kExpectedU32 = "an unsigned 32-bit integer";
constexpr std::string_view kExpectedU64 = "an unsigned 64-bit integer";
constexpr std::string_view kExpectedI64 = "a 64-bit integer";

}  // namespace

// A container is blamed at its opening bracket, a scalar at its last character.
JsonPos JsonNode::fault_pos() const { return kind_ == JsonKind::kArray || kind_ == JsonKind::kObject ? begin_ : end_; }

// Integers beyond 53 bits may be rounded, and a node that is no number gives 0.
double JsonNode::number() const {
  switch (kind_) {
    case JsonKind::kInteger:
      return static_cast<double>(integer_);
    case JsonKind::kUnsigned:
      return static_cast<double>(unsigned_);
    case JsonKind::kFloat:
      return float_;
    default:
      return 0;
  }
}

// A linear search that returns the first match. The pointer leads into this node's own members, so
// it must not outlive them.
const JsonNode* JsonNode::find(std::string_view name) const {
  for (const auto& m : members_) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

// Numbers are quoted from text_, as they were spelled in the document, so 1.50 is not shown as
// 1.5.
std::string JsonNode::describe() const {
  switch (kind_) {
    case JsonKind::kNull:
      return "null";
    case JsonKind::kBoolean:
      return boolean_ ? "boolean `true`" : "boolean `false`";
    case JsonKind::kInteger:
    case JsonKind::kUnsigned:
      return "integer `" + text_ + "`";
    case JsonKind::kFloat:
      // An oversized integer is stored as kFloat but still described as an integer, as its author
      // wrote it.
      return (is_integer_text(text_) ? "integer `" : "floating point `") + text_ + "`";
    case JsonKind::kString:
      return "string";
    case JsonKind::kArray:
      return "sequence";
    case JsonKind::kObject:
      return "map";
  }
  return "value";
}

JsonError JsonNode::error(std::string message) const { return JsonError{std::move(message), fault_pos()}; }

JsonError JsonNode::invalid_type(std::string_view expected) const {
  return error("invalid type: " + describe() + ", expected " + std::string(expected));
}

Expected<std::string, JsonError> JsonNode::as_string() const {
  if (kind_ != JsonKind::kString) return unexpected(invalid_type("a string"));
  return text_;
}

Expected<bool, JsonError> JsonNode::as_bool() const {
  if (kind_ != JsonKind::kBoolean) return unexpected(invalid_type("a boolean"));
  return boolean_;
}

Expected<std::uint64_t, JsonError> JsonNode::as_u64() const {
  switch (kind_) {
    case JsonKind::kUnsigned:
      return unsigned_;
    case JsonKind::kInteger:
      // Numbers with a minus sign arrive as kInteger, so zero is the one such value that fits.
      if (integer_ == 0) return std::uint64_t{0};  // -0
      return unexpected(error("invalid value: " + describe() + ", expected " + std::string(kExpectedU64)));
    case JsonKind::kFloat:
      // An integer that is too large has the right type but a wrong value; 1.0 falls through and
      // is refused for its type, although it is whole.
      if (is_integer_text(text_)) {
        return unexpected(error("invalid value: " + describe() + ", expected " + std::string(kExpectedU64)));
      }
      [[fallthrough]];
    default:
      return unexpected(invalid_type(kExpectedU64));
  }
}

// Leaves kind and sign to as_u64 and adds only the narrower limit: 4294967295 passes, 4294967296
// does not.
Expected<std::uint32_t, JsonError> JsonNode::as_u32() const {
  auto wide = as_u64();
  if (!wide) {
    auto e = std::move(wide).error();
    // as_u64 names the 64-bit type in its message; it is swapped here so that the error states the
    // type the caller asked for. The position stays.
    if (auto at = e.message.find(kExpectedU64); at != std::string::npos) {
      e.message.replace(at, kExpectedU64.size(), kExpectedU32);
    }
    return unexpected(std::move(e));
  }
  if (*wide > std::numeric_limits<std::uint32_t>::max()) {
    return unexpected(error("invalid value: " + describe() + ", expected " + std::string(kExpectedU32)));
  }
  return static_cast<std::uint32_t>(*wide);
}

Expected<std::int64_t, JsonError> JsonNode::as_i64() const {
  switch (kind_) {
    case JsonKind::kInteger:
      return integer_;
    case JsonKind::kUnsigned:
      // Compared as unsigned before the cast: 9223372036854775807 passes and the next number up is
      // refused.
      if (unsigned_ <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(unsigned_);
      }
      return unexpected(error("invalid value: " + describe() + ", expected " + std::string(kExpectedI64)));
    case JsonKind::kFloat:
      if (is_integer_text(text_)) {
        return unexpected(error("invalid value: " + describe() + ", expected " + std::string(kExpectedI64)));
      }
      [[fallthrough]];
    default:
      return unexpected(invalid_type(kExpectedI64));
  }
}

// Accepts all three number kinds, so 3 reads as 3.0.
Expected<double, JsonError> JsonNode::as_f64() const {
  if (!is_number()) return unexpected(invalid_type("a number"));
  return number();
}

JsonValue JsonNode::to_value() const {
  switch (kind_) {
    case JsonKind::kNull:
      return nullptr;
    case JsonKind::kBoolean:
      return boolean_;
    case JsonKind::kInteger:
      return integer_;
    case JsonKind::kUnsigned:
      return unsigned_;
    case JsonKind::kFloat:
      return float_;
    case JsonKind::kString:
      return text_;
    case JsonKind::kArray: {
      JsonValue out = JsonValue::array();
      for (const auto& e : elements_) out.push_back(e.to_value());
      return out;
    }
    case JsonKind::kObject: {
      JsonValue out = JsonValue::object();
      // Members are assigned by name, so if the tree holds a repeated name its last value stays,
      // while find() returns the first.
      for (const auto& m : members_) out[m.name] = m.value.to_value();
      return out;
    }
  }
  return nullptr;
}

// Points at the closing quote of the repeated name, not at its value.
JsonError duplicate_field(const JsonMember& member) {
  return JsonError{"duplicate field `" + member.name + "`", member.name_end};
}

// Points at the closing brace, the place where it is certain that the field did not come.
JsonError missing_field(const JsonNode& object, std::string_view name) {
  return JsonError{"missing field `" + std::string(name) + "`", object.end()};
}

// ---------------------------------------------------------------------------
// Reading

// Builds the tree from nlohmann's SAX events. The events carry no position,
// but they arrive in text order with only white space, ":" and "," between
// two tokens, so each token's place is found by scanning on from the end of
// the previous one (the parser has already checked the text up to there).
class JsonTreeBuilder {
 public:
  JsonTreeBuilder(std::string_view text, const JsonReadOptions& options) : text_(text), options_(options) {}

  bool null() {
    return scalar(JsonKind::kNull, 4, [](JsonNode&) {});
  }
  bool boolean(bool v) {
    return scalar(JsonKind::kBoolean, v ? 4 : 5, [v](JsonNode& n) { n.boolean_ = v; });
  }
  bool number_integer(std::int64_t v) {
    // number_length() moves pos_ over separators only, so scalar() still finds the same token. The
    // kInteger and kUnsigned callbacks both rely on this.
    return scalar(JsonKind::kInteger, number_length(), [v](JsonNode& n) { n.integer_ = v; });
  }
  bool number_unsigned(std::uint64_t v) {
    return scalar(JsonKind::kUnsigned, number_length(), [v](JsonNode& n) { n.unsigned_ = v; });
  }
  bool number_float(double v, const std::string&) {
    const std::size_t begin = skip_separators();
    const std::size_t end = begin + number_length();
    // Refused at the last character of the number, so that no node holds an infinity.
    if (!std::isfinite(v)) return fail("number out of range", end - 1);
    return scalar(JsonKind::kFloat, end - begin, [v](JsonNode& n) { n.float_ = v; });
  }
  bool string(std::string& v) {
    // The length is measured on the raw literal, while v is already decoded: "\n" covers four
    // characters of text, quotes included, but holds one. v is moved from, as the parser has no
    // more use for it.
    return scalar(JsonKind::kString, string_length(), [&v](JsonNode& n) { n.text_ = std::move(v); });
  }
  bool binary(nlohmann::json::binary_t&) { return fail("unexpected binary value", pos_); }

  bool start_object(std::size_t) { return open(JsonKind::kObject); }
  bool start_array(std::size_t) { return open(JsonKind::kArray); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& name) {
    const std::size_t begin = skip_separators();
    pos_ = begin + string_length();
    // A key comes only inside an open object, so the stack has a top frame here.
    Frame& top = stack_.back();
    top.key_end = pos_at(pos_ - 1);
    // The set gets its copy of the name before the name is moved into the frame below; with the
    // option off it stays empty.
    if (options_.reject_duplicate_keys && !top.names.insert(name).second) {
      error_ = duplicate_field(JsonMember{name, top.key_end, {}});
      return false;
    }
    top.key = std::move(name);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    // root_ is set as soon as the outermost value closes, so an error after that can only concern
    // the text behind it.
    if (root_) {
      // The value was complete: whatever follows is one fault, however the
      // parser would have read it.
      check_nothing_follows();
      return false;
    }
    std::string message = ex.what();
    if (ex.id == 406) {
      message = "number out of range";  // a float beyond the double range
    } else {
      // Keep nlohmann's description without its prefix, its position and its
      // echo of the text read ("[json.exception.parse_error.101] parse error
      // at line 1, column 2: syntax error ...; last read: '...'").
      if (auto column = message.find(", column "); column != std::string::npos) {
        if (auto colon = message.find(": ", column); colon != std::string::npos) message.erase(0, colon + 2);
      }
      if (auto echo = message.find("; last read: "); echo != std::string::npos) message.erase(echo);
    }
    // position counts the characters read, the offending one included, so the fault lies at read -
    // 1. The cap holds it inside the text when the input ended too early.
    const std::size_t read = std::min(position, text_.size());
    error_ = JsonError{message, read == 0 ? JsonPos{} : pos_at(read - 1)};
    return false;
  }

  // nlohmann takes a NUL byte for the end of the input, so text after one
  // would pass unseen; only white space may follow the value.
  bool check_nothing_follows() {
    // A local cursor, so pos_ keeps marking the end of the last token.
    std::size_t at = pos_;
    while (at < text_.size() && is_blank(text_[at])) ++at;
    if (at == text_.size()) return true;
    error_ = JsonError{"trailing characters", pos_at(at)};
    return false;
  }

  // The two results that read_json_tree takes: root_ is filled once no container is open, error_
  // when a callback stops the parse or text follows the value.
  std::optional<JsonNode> root_;
  std::optional<JsonError> error_;

 private:
  // One array or object still open. key and key_end hold a member's name until its value is
  // complete, which may be many nested tokens later; names serves the duplicate check.
  struct Frame {
    JsonNode node;
    std::string key;
    JsonPos key_end;
    std::unordered_set<std::string> names;
  };

  static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  // Commas and colons can be skipped without checking because the parser judges their placement. A
  // second call before pos_ moves on finds nothing to skip and returns the same offset.
  std::size_t skip_separators() {
    while (pos_ < text_.size() && (is_blank(text_[pos_]) || text_[pos_] == ',' || text_[pos_] == ':')) ++pos_;
    return pos_;
  }

  // Length of the number that starts at the next token, by the JSON
  // grammar: what follows it may look like a number too ("1-2").
  std::size_t number_length() {
    const std::size_t begin = skip_separators();
    std::size_t end = begin;
    auto digits = [&] {
      while (end < text_.size() && text_[end] >= '0' && text_[end] <= '9') ++end;
    };
    if (end < text_.size() && text_[end] == '-') ++end;
    // A leading zero stands alone: in "01" the number ends after the 0.
    if (end < text_.size() && text_[end] == '0') {
      ++end;
    } else {
      digits();
    }
    if (end + 1 < text_.size() && text_[end] == '.' && text_[end + 1] >= '0' && text_[end + 1] <= '9') {
      ++end;
      digits();
    }
    if (end < text_.size() && (text_[end] == 'e' || text_[end] == 'E')) {
      // Looks ahead without moving end, so an "e" counts only when a digit follows it. "1e+5" has
      // length 4.
      std::size_t exp = end + 1;
      if (exp < text_.size() && (text_[exp] == '+' || text_[exp] == '-')) ++exp;
      if (exp < text_.size() && text_[exp] >= '0' && text_[exp] <= '9') {
        end = exp;
        digits();
      }
    }
    return end - begin;
  }

  // Length of the string literal that starts at the next token, quotes included.
  std::size_t string_length() {
    const std::size_t begin = skip_separators();
    // Starts behind the opening quote. A backslash takes the next character with it, so an escaped
    // quote does not end the literal.
    std::size_t end = begin + 1;
    while (end < text_.size() && text_[end] != '"') end += text_[end] == '\\' ? 2 : 1;
    return end + 1 - begin;
  }

  // Line and column of the character at `offset`. Positions are asked for
  // in increasing order, so the count goes on from the last one.
  JsonPos pos_at(std::size_t offset) {
    if (offset < counted_) {
      counted_ = 0;
      counted_pos_ = JsonPos{};
      after_line_break_ = false;
    }
    // A line break belongs to the line it ends.
    for (; counted_ <= offset && counted_ < text_.size(); ++counted_) {
      const auto c = static_cast<unsigned char>(text_[counted_]);
      if (after_line_break_) {
        ++counted_pos_.line;
        counted_pos_.column = 0;
        after_line_break_ = false;
      }
      // UTF-8 continuation bytes add no column, so a two-byte character counts as one.
      if ((c & 0xc0) != 0x80) ++counted_pos_.column;
      after_line_break_ = c == '\n';
    }
    return counted_pos_;
  }

  // The false it returns goes back through the callback to nlohmann, which then stops parsing.
  bool fail(std::string message, std::size_t offset) {
    error_ = JsonError{std::move(message), pos_at(offset)};
    return false;
  }

  // Shared path of all values without children: places the token, moves pos_ behind it, lets fill
  // set the field that belongs to the kind, and attaches the node. length must cover the whole
  // token, or the search for the next one starts in its middle.
  template <class Fill>
  bool scalar(JsonKind kind, std::size_t length, Fill fill) {
    const std::size_t begin = skip_separators();
    JsonNode n;
    n.kind_ = kind;
    n.begin_ = pos_at(begin);
    pos_ = begin + length;
    n.end_ = pos_at(pos_ - 1);
    // The spelling is kept for messages and for telling integers from fractions; a string gets its
    // decoded text from fill instead.
    if (kind == JsonKind::kInteger || kind == JsonKind::kUnsigned || kind == JsonKind::kFloat) {
      n.text_.assign(text_.substr(begin, length));
    }
    fill(n);
    return add(std::move(n));
  }

  bool open(JsonKind kind) {
    const std::size_t begin = skip_separators();
    // Checked before the push: with max_depth 2, "[[" is still accepted and a third bracket is the
    // fault.
    if (stack_.size() >= options_.max_depth) return fail("recursion limit exceeded", begin);
    pos_ = begin + 1;
    Frame f;
    f.node.kind_ = kind;
    f.node.begin_ = pos_at(begin);
    stack_.push_back(std::move(f));
    return true;
  }

  bool close() {
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
    // Moved out before the pop destroys the frame; add() must then see the parent on top.
    JsonNode n = std::move(stack_.back().node);
    stack_.pop_back();
    // With the blanks skipped, pos_ stands on the closing bracket, which becomes the end of the
    // node.
    n.end_ = pos_at(pos_);
    ++pos_;
    return add(std::move(n));
  }

  bool add(JsonNode&& n) {
    if (stack_.empty()) {
      // Reached by the outermost value alone, be it a container or a single scalar.
      root_ = std::move(n);
      return true;
    }
    Frame& top = stack_.back();
    if (top.node.kind_ == JsonKind::kArray) {
      top.node.elements_.push_back(std::move(n));
    } else {
      // Takes the name that key() left in the frame; the next key() call fills it again.
      top.node.members_.push_back(JsonMember{std::move(top.key), top.key_end, std::move(n)});
    }
    return true;
  }

  std::string_view text_;
  // A reference, so the options must live as long as the builder.
  const JsonReadOptions& options_;
  std::size_t pos_ = 0;  // end of the last token reported
  // Number of bytes already included in counted_pos_.
  std::size_t counted_ = 0;
  JsonPos counted_pos_;
  bool after_line_break_ = false;
  std::vector<Frame> stack_;
};

Expected<JsonNode, JsonError> read_json_tree(std::string_view text, const JsonReadOptions& options) {
  // nlohmann would skip a byte order mark; RFC 8259 forbids sending one.
  if (text.starts_with("\xef\xbb\xbf")) return unexpected(JsonError{"byte order mark not allowed", {1, 1}});
  JsonTreeBuilder builder(text, options);
  const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                            /*strict=*/true, /*ignore_comments=*/false);
  // Needed even after success, because the parser may have stopped at a NUL byte. After a failure
  // parse_error() has already settled the matter.
  if (ok && !builder.error_) builder.check_nothing_follows();
  if (!ok || builder.error_) {
    if (builder.error_) return unexpected(std::move(*builder.error_));
    return unexpected(JsonError{"invalid JSON", {}});
  }
  // A successful parse has closed its outermost value, so root_ is set here.
  return std::move(*builder.root_);
}

// For callers that need only the values: the positions are dropped with the tree.
Expected<JsonValue, JsonError> read_json_value(std::string_view text) {
  auto tree = read_json_tree(text);
  if (!tree) return unexpected(std::move(tree).error());
  return tree->to_value();
}

}  // namespace pallacor::util
