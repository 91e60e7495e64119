#include "ccd/url_seam.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace pallacor::ccd::url {

Expected<std::string> with_path(std::string_view base, std::string_view path) {
  auto parsed = boost::urls::parse_uri(base);
  if (!parsed) return unexpected(parsed.error().message());
  boost::urls::url u(*parsed);
  u.set_path(path);
  u.remove_query();
  u.remove_fragment();
  return std::string(u.buffer());
}

Expected<std::string, AppendFailure> append_segments(std::string_view base,
                                                     const std::vector<std::string>& segments) {
  auto parsed = boost::urls::parse_uri(base);
  if (!parsed) return unexpected(AppendFailure{AppendError::parse, parsed.error().message()});
  boost::urls::url u(*parsed);
  if (!u.has_authority()) return unexpected(AppendFailure{AppendError::cannot_take_segments, {}});
  for (const auto& s : segments) u.segments().push_back(s);
  return std::string(u.buffer());
}

Expected<SchemeHost> scheme_and_host(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return unexpected(parsed.error().message());
  return SchemeHost{std::string(parsed->scheme()), std::string(parsed->encoded_host())};
}

}  // namespace pallacor::ccd::url
