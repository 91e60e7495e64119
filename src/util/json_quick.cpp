#include "util/json_quick.h"

namespace pallacor::util {

namespace {

constexpr std::size_t kMaxDepth = 32;
constexpr std::size_t kMaxDigits = 18;  // any 18-digit integer fits in 64 bits

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

double JsonQuickMember::number() const {
  if (kind == JsonKind::kInteger) return static_cast<double>(integer);
  if (kind == JsonKind::kUnsigned) return static_cast<double>(unsigned_integer);
  return 0;
}

const JsonQuickMember* JsonQuickObject::find(std::string_view name) const {
  for (std::size_t i = 0; i < count_; ++i) {
    if (members_[i].name == name) return &members_[i];
  }
  return nullptr;
}

// Recursive descent over the text; every function returns false to decline
// (an invalid text or one the full reader must judge), leaving `p_` where it
// stopped.
class JsonQuickParser {
 public:
  explicit JsonQuickParser(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool root(JsonQuickObject& out) {
    skip_blanks();
    if (p_ == end_ || *p_ != '{') return false;
    if (!object(1, &out)) return false;
    skip_blanks();
    return p_ == end_;
  }

  // At the opening bracket of an array; leaves `p_` after the closing one.
  bool array(std::size_t depth) {
    if (depth > kMaxDepth) return false;
    ++p_;
    skip_blanks();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      JsonQuickMember ignored;
      if (!value(depth, ignored)) return false;
      skip_blanks();
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      skip_blanks();
    }
  }

  // At an opening quote; `out` gets the characters between the quotes.
  bool string(std::string_view& out) {
    const char* begin = ++p_;
    while (p_ != end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out = std::string_view(begin, static_cast<std::size_t>(p_ - begin));
        ++p_;
        return true;
      }
      // A control character is refused by the full reader; an escape is
      // for it to undo.
      if (c < 0x20 || c == '\\') return false;
      if (c < 0x80) {
        ++p_;
      } else if (!utf8_sequence()) {
        return false;
      }
    }
    return false;
  }

 private:
  void skip_blanks() {
    while (p_ != end_ && is_blank(*p_)) ++p_;
  }

  // At the opening brace; `top` gets the members (the root object only).
  bool object(std::size_t depth, JsonQuickObject* top) {
    if (depth > kMaxDepth) return false;
    // The names seen so far in this object: a repeated one is refused by
    // the full reader, which names it in its fault.
    std::array<std::string_view, JsonQuickObject::kMaxMembers> names;
    std::size_t count = 0;
    ++p_;
    skip_blanks();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      if (p_ == end_ || *p_ != '"' || count == names.size()) return false;
      std::string_view name;
      if (!string(name)) return false;
      for (std::size_t i = 0; i < count; ++i) {
        if (names[i] == name) return false;
      }
      names[count] = name;
      skip_blanks();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_blanks();
      JsonQuickMember member;
      if (!value(depth, member)) return false;
      if (top) {
        member.name = name;
        top->members_[count] = member;
        top->count_ = count + 1;
      }
      ++count;
      skip_blanks();
      if (p_ == end_) return false;
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      skip_blanks();
    }
  }

  // At the first character of a value (blanks skipped).
  bool value(std::size_t depth, JsonQuickMember& out) {
    if (p_ == end_) return false;
    const char* begin = p_;
    switch (*p_) {
      case '"':
        out.kind = JsonKind::kString;
        return string(out.text);
      case '{':
        out.kind = JsonKind::kObject;
        if (!object(depth + 1, nullptr)) return false;
        break;
      case '[':
        out.kind = JsonKind::kArray;
        if (!array(depth + 1)) return false;
        break;
      case 't':
        out.kind = JsonKind::kBoolean;
        if (!literal("true")) return false;
        break;
      case 'f':
        out.kind = JsonKind::kBoolean;
        if (!literal("false")) return false;
        break;
      case 'n':
        out.kind = JsonKind::kNull;
        if (!literal("null")) return false;
        break;
      default:
        if (!integer(out)) return false;
        break;
    }
    out.text = std::string_view(begin, static_cast<std::size_t>(p_ - begin));
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // An integer of at most kMaxDigits digits without a leading zero; a
  // fraction or exponent is for the full reader.
  bool integer(JsonQuickMember& out) {
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    const char* digits = p_;
    std::uint64_t v = 0;
    while (p_ != end_ && is_digit(*p_)) {
      v = v * 10 + static_cast<std::uint64_t>(*p_ - '0');
      ++p_;
    }
    const auto count = static_cast<std::size_t>(p_ - digits);
    if (count == 0 || count > kMaxDigits || (count > 1 && *digits == '0')) return false;
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    if (negative) {
      out.kind = JsonKind::kInteger;
      out.integer = -static_cast<std::int64_t>(v);
    } else {
      out.kind = JsonKind::kUnsigned;
      out.unsigned_integer = v;
    }
    return true;
  }

  // At the lead byte of a multi-byte character: the well-formed sequences
  // of UTF-8 (no overlong form, no surrogate, nothing past U+10FFFF), the
  // same the full reader allows.
  bool utf8_sequence() {
    const auto lead = static_cast<unsigned char>(*p_);
    unsigned char low = 0x80, high = 0xbf;  // range of the second byte
    std::size_t continuation = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
      continuation = 1;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      continuation = 2;
      if (lead == 0xe0) low = 0xa0;
      if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      continuation = 3;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end_ - p_) <= continuation) return false;
    for (std::size_t i = 1; i <= continuation; ++i) {
      const auto c = static_cast<unsigned char>(p_[i]);
      if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xbf)) return false;
    }
    p_ += continuation + 1;
    return true;
  }

  const char* p_;
  const char* end_;
};

std::optional<JsonQuickObject> quick_read_json_object(std::string_view text) {
  std::optional<JsonQuickObject> out(std::in_place);
  JsonQuickParser parser(text);
  if (!parser.root(*out)) return std::nullopt;
  return out;
}

std::optional<std::vector<std::string>> quick_string_elements(const JsonQuickMember& member) {
  if (member.kind != JsonKind::kArray) return std::nullopt;
  // The array was read whole already: only its shape is looked at here.
  std::vector<std::string> out;
  std::string_view rest = member.text.substr(1);
  for (;;) {
    while (!rest.empty() && (is_blank(rest.front()) || rest.front() == ',')) rest.remove_prefix(1);
    if (rest.empty() || rest.front() == ']') return out;
    if (rest.front() != '"') return std::nullopt;
    const auto close = rest.find('"', 1);
    out.emplace_back(rest.substr(1, close - 1));
    rest.remove_prefix(close + 1);
  }
}

}  // namespace pallacor::util
