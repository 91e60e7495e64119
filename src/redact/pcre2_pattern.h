// A compiled Perl-style regular expression (PCRE2, 8-bit) whose \w, \s, \b
// and case-insensitive matching follow Unicode, as the redaction patterns
// are written for. RE2 cannot serve here: its \b knows ASCII words only, so
// "state" inside "éstate" would count as a word of its own.
//
// Subjects are taken as UTF-8; ill-formed bytes never match a character
// class and never make a match fail, so any text can be searched. A search
// the engine gives up on (one of its limits reached) counts as a match of
// the whole rest of the subject, without groups: for redaction, text that
// could not be searched is removed rather than kept.
// A compiled pattern is read-only and may be used from many threads at once;
// each thread matches with scratch space of its own.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pallacor::redact {

struct Match {
  std::size_t begin = 0;
  std::size_t end = 0;
};

class Pcre2Pattern {
 public:
  // Stops the process with "static redaction pattern must compile" when the
  // pattern is malformed: patterns are fixed texts of this program.
  explicit Pcre2Pattern(std::string_view pattern);
  ~Pcre2Pattern();
  Pcre2Pattern(const Pcre2Pattern&) = delete;
  Pcre2Pattern& operator=(const Pcre2Pattern&) = delete;

  // The leftmost match at or after byte `from`, if any.
  std::optional<Match> find(std::string_view subject, std::size_t from = 0) const;
  bool matches_anywhere(std::string_view subject) const { return find(subject).has_value(); }

  // Every non-overlapping match, left to right, replaced by `replacement`,
  // in which "${1}" to "${9}" stand for what those capture groups matched
  // (nothing for a group that took no part) and every other character is
  // literal.
  // With a `reach_group` (a group inside a look-ahead at the match's end),
  // a match also removes what that group matched beyond the match. The
  // search still goes on at the match's end, so a match that begins in
  // the removed stretch is found too: its replacement follows, and its own
  // stretch adds to what goes.
  std::string replace_all(std::string_view subject, std::string_view replacement, int reach_group = 0) const;

 private:
  struct Code;
  std::unique_ptr<Code> code_;
};

}  // namespace pallacor::redact
