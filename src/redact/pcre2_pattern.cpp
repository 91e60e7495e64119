#define PCRE2_CODE_UNIT_WIDTH 8
#include "redact/pcre2_pattern.h"

#include <pcre2.h>

#include <algorithm>

#include "lib/fatal_stop.h"

namespace pallacor::redact {
namespace {

constexpr std::string_view kCompileFailure = "static redaction pattern must compile";

// Per-thread scratch space for matching; big enough for every pattern here
// (at most three capture groups).
pcre2_match_data* thread_match_data() {
  struct Holder {
    pcre2_match_data* data = pcre2_match_data_create(16, nullptr);
    ~Holder() { pcre2_match_data_free(data); }
  };
  thread_local Holder holder;
  return holder.data;
}

}  // namespace

struct Pcre2Pattern::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

Pcre2Pattern::Pcre2Pattern(std::string_view pattern) : code_(std::make_unique<Code>()) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  // UTF + UCP: Unicode characters and Unicode meanings of \w \s \b and of
  // caseless matching. MATCH_INVALID_UTF: log files and server texts may
  // hold broken UTF-8, which must not stop the search.
  code_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                              PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
  if (code_->code == nullptr) lib::fatal_stop(kCompileFailure);
  // The JIT only speeds matching up; without it the interpreter serves.
  (void)pcre2_jit_compile(code_->code, PCRE2_JIT_COMPLETE);
}

Pcre2Pattern::~Pcre2Pattern() = default;

std::optional<Match> Pcre2Pattern::find(std::string_view subject, std::size_t from) const {
  if (from > subject.size()) return std::nullopt;
  pcre2_match_data* md = thread_match_data();
  const int rc =
      pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, 0, md, nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0) return Match{from, subject.size()};  // not searched: taken as all match
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  return Match{ov[0], ov[1]};
}

std::string Pcre2Pattern::replace_all(std::string_view subject, std::string_view replacement, int reach_group) const {
  std::string out;
  out.reserve(subject.size());
  pcre2_match_data* md = thread_match_data();
  std::size_t pos = 0;
  std::size_t removed_to = 0;  // everything before it is copied or removed
  while (pos <= subject.size()) {
    const int rc =
        pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), pos, 0, md, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    const bool searched = rc >= 0;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    const auto group_matched = [&](int group) { return searched && rc > group && ov[2 * group] != PCRE2_UNSET; };
    const std::size_t begin = searched ? ov[0] : pos;
    const std::size_t end = searched ? ov[1] : subject.size();
    if (begin > removed_to) out.append(subject.substr(removed_to, begin - removed_to));
    for (std::size_t i = 0; i < replacement.size();) {
      const char digit = i + 3 < replacement.size() ? replacement[i + 2] : '\0';
      if (replacement.compare(i, 2, "${") == 0 && digit >= '1' && digit <= '9' && replacement[i + 3] == '}') {
        const int group = digit - '0';
        if (group_matched(group)) out.append(subject.substr(ov[2 * group], ov[2 * group + 1] - ov[2 * group]));
        i += 4;
      } else {
        out += replacement[i++];
      }
    }
    removed_to = std::max(removed_to, end);
    if (reach_group > 0 && group_matched(reach_group)) {
      removed_to = std::max<std::size_t>(removed_to, ov[2 * reach_group + 1]);
    }
    if (!searched) break;
    if (end == begin) {
      // An empty match: step over one byte so the search moves on (none of
      // the redaction patterns can match empty; this keeps the loop finite).
      if (end < subject.size() && end >= removed_to) {
        out += subject[end];
        removed_to = end + 1;
      }
      pos = end + 1;
    } else {
      pos = end;
    }
  }
  if (removed_to < subject.size()) out.append(subject.substr(removed_to));
  return out;
}

}  // namespace pallacor::redact
