/*
 * Turns captured tool output into values, with no state shared between calls. Most readers decode
 * the bytes with output_text, split them with output_lines and pick fields out of single lines;
 * the line and word helpers return views, so the decoded text has to stay in a named variable
 * while they are used. Output that does not fit yields an empty optional, an empty list or an
 * "Unknown" state, and read_event_query alone returns error messages.
 */
#include "diagnostics/probe_readers.h"

#include <array>

#include "util/trim.h"
#include "util/utf8.h"

namespace pallacor::diagnostics {
namespace {

using platform::process::ProcessOutcome;

std::string trimmed(std::string_view text) { return std::string(util::trim_white_space(text)); }

bool starts_with_trimmed(std::string_view line, std::string_view word) {
  return util::trim_white_space(line).starts_with(word);
}

// Of the text after `label` on its line: the part between the first ":" and
// the next ":" (or the end).
std::optional<std::string_view> value_between_colons(std::string_view line, std::string_view label) {
  // The caller must have checked starts_with_trimmed with the same label, since substr throws when
  // the trimmed line is shorter than the label. "STATE : 4 RUNNING" leaves " : 4 RUNNING", from
  // which " 4 RUNNING" is returned.
  const std::string_view rest = util::trim_white_space(line).substr(label.size());
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view value = rest.substr(colon + 1);
  return value.substr(0, value.find(':'));
}

// Splits at runs of spaces and tabs without producing empty words; the views point into `text` and
// must not outlive it.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

bool ran_to_success(const ProcessResult& r) { return r.success(); }

}  // namespace

std::string output_text(std::string_view bytes) { return util::utf8_lossy(bytes); }

// The views point into `text`. "a\r\nb" gives "a" and "b", "a\n" gives "a" and an empty line, and
// an empty text gives one empty line, so callers have to cope with empty lines.
std::vector<std::string_view> output_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (true) {
    const auto lf = text.find('\n', pos);
    std::string_view line = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    // Only a carriage return directly before a line feed is dropped; one that ends the last,
    // unterminated piece stays.
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  return lines;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps n below 2^32 before the next multiplication, so the 64-bit
    // value cannot wrap however long the input is. 4294967295 passes and 4294967296 is refused at
    // its last digit.
    if (n > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

std::optional<std::string> read_windows_version(std::string_view text) {
  constexpr std::string_view kMarker = "Version ";
  const auto at = text.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  const auto from = at + kMarker.size();
  const auto close = text.find(']', from);
  if (close == std::string_view::npos) return std::nullopt;
  return trimmed(text.substr(from, close - from));
}

std::optional<std::string> read_reg_sz(const ProcessResult& result) {
  if (!ran_to_success(result)) return std::nullopt;
  const std::string text = output_text(result.out);
  for (const auto line : output_lines(text)) {
    const auto at = line.find("REG_SZ");
    if (at == std::string_view::npos) continue;
    // The 6 is the length of "REG_SZ". A line with nothing after the type does not end the search.
    std::string value = trimmed(line.substr(at + 6));
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

std::string apply_windows11_rule(std::string product_name, const std::optional<std::string>& version) {
  constexpr std::string_view kTen = "Windows 10";
  constexpr std::string_view kEleven = "Windows 11";
  constexpr std::uint32_t kFirstWindows11Build = 22000;
  // This prefix also guarantees the two dots that the loop below skips, so find cannot fail there.
  // "10.0.19045" stops here, while "10.0.20348" goes on and is turned down by the build number.
  if (!version || !version->starts_with("10.0.2")) return product_name;
  // The third dot-separated part is the build number.
  std::string_view rest = *version;
  // "10.0.22631.4317" becomes "0.22631.4317" and then "22631.4317", whose first part, 22631, is at
  // least 22000.
  for (int skip = 0; skip < 2; ++skip) rest.remove_prefix(rest.find('.') + 1);
  const auto build = parse_u32(rest.substr(0, rest.find('.')));
  if (!build || *build < kFirstWindows11Build) return product_name;
  // The search resumes behind the inserted text, so each occurrence is replaced once.
  for (auto at = product_name.find(kTen); at != std::string::npos; at = product_name.find(kTen, at + kEleven.size())) {
    product_name.replace(at, kTen.size(), kEleven);
  }
  return product_name;
}

// The first STATE line decides the answer, even when it is unreadable; later lines are not tried.
std::string read_sc_state(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kNames = {
      "Stopped", "StartPending", "StopPending", "Running", "ContinuePending", "PausePending", "Paused"};
  for (const auto line : output_lines(text)) {
    if (!starts_with_trimmed(line, "STATE")) continue;
    const auto value = value_between_colons(line, "STATE");
    if (!value) return "Unknown";
    const auto w = words(*value);
    if (w.empty()) return "Unknown";
    const auto code = parse_u32(w.front());
    // The codes start at 1 and the array at 0, so this range check guards the index below: code 4
    // picks kNames[3], "Running".
    if (!code || *code < 1 || *code > 7) return "Unknown";
    return std::string(kNames[*code - 1]);
  }
  return "Unknown";
}

std::optional<std::uint32_t> read_sc_pid(std::string_view text) {
  for (const auto line : output_lines(text)) {
    if (!starts_with_trimmed(line, "PID")) continue;
    const auto value = value_between_colons(line, "PID");
    if (!value) return std::nullopt;
    // parse_u32 accepts no blanks, so the spaces after the colon must be trimmed first.
    return parse_u32(util::trim_white_space(*value));
  }
  return std::nullopt;
}

std::optional<std::string> read_sc_binary_path(std::string_view text) {
  constexpr std::string_view kLabel = "BINARY_PATH_NAME";
  for (const auto line : output_lines(text)) {
    if (!starts_with_trimmed(line, kLabel)) continue;
    const std::string_view rest = util::trim_white_space(line).substr(kLabel.size());
    // Cuts at the first colon only. value_between_colons would also stop at the colon of a drive
    // letter and turn "C:\x.exe" into "C".
    const auto colon = rest.find(':');
    std::string_view value = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    value = util::trim_white_space(value);
    while (value.starts_with('"')) value.remove_prefix(1);
    while (value.ends_with('"')) value.remove_suffix(1);
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

AdapterStatus read_adapter_status_output(const ProcessResult& result) {
  // Unlike the readers that require success, this one also uses the output of a run that exited
  // with an error or was killed.
  if (result.outcome != ProcessOutcome::exited && result.outcome != ProcessOutcome::killed) return {};
  if (result.out.empty()) return {};
  std::string status = trimmed(output_text(result.out));
  // Taken before `status` is moved from. Output of white space only gives an empty status with
  // present false, while no output at all gives no status.
  const bool present = !status.empty();
  return {std::move(status), present};
}

std::vector<std::string> read_address_lines(const ProcessResult& result) {
  std::vector<std::string> out;
  if (!ran_to_success(result)) return out;
  const std::string text = output_text(result.out);
  for (const auto line : output_lines(text)) {
    std::string t = trimmed(line);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

Expected<std::string> read_event_query(const ProcessResult& result, std::string_view tool,
                                       std::string_view empty_text) {
  const std::string name(tool);
  switch (result.outcome) {
    case ProcessOutcome::spawn_failed:
      return unexpected(name + " spawn failed: " + result.error);
    case ProcessOutcome::timed_out:
      return unexpected(name + " timed out: " + result.error);
    case ProcessOutcome::exited:
    case ProcessOutcome::killed:
      break;
  }
  const std::string text = output_text(result.out);
  if (!result.success()) {
    std::string detail = trimmed(output_text(result.err));
    // Standard error comes first, then standard output, then the exit code, so the message has a
    // detail even when the tool printed nothing.
    if (detail.empty()) detail = trimmed(text);
    if (detail.empty()) {
      detail = result.outcome == ProcessOutcome::exited ? "exit code Some(" + std::to_string(result.exit_code) + ")"
                                                        : "exit code None";
    }
    return unexpected(name + " failed: " + detail);
  }
  std::string without_bom;
  without_bom.reserve(text.size());
  // These are the UTF-8 bytes of U+FEFF, which is valid text and so survives output_text. The loop
  // removes the mark wherever it occurs, not just at the start, and trimming follows so that white
  // space behind a mark goes too.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, kBom.size(), kBom) == 0) {
      i += kBom.size();
    } else {
      without_bom += text[i++];
    }
  }
  std::string out = trimmed(without_bom);
  if (out.empty()) return std::string(empty_text);
  return out;
}

OsRelease read_os_release(std::string_view text) {
  OsRelease r;
  for (const auto line : output_lines(text)) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || line.starts_with('#')) continue;
    const std::string_view key = util::trim_white_space(line.substr(0, eq));
    std::string_view raw = util::trim_white_space(line.substr(eq + 1));
    std::string value;
    // The size check keeps a lone quote from serving as both the opening and the closing one.
    // Unquoted values are taken as they are, backslashes included.
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
      raw = raw.substr(1, raw.size() - 2);
      for (std::size_t i = 0; i < raw.size(); ++i) {
        // A backslash is dropped and the character after it kept, so \" becomes a plain quote; a
        // backslash at the very end has nothing to escape and stays.
        if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
        value += raw[i];
      }
    } else {
      value = std::string(raw);
    }
    // When a key is repeated, the last line wins.
    if (key == "NAME") r.name = value;
    if (key == "VERSION_ID") r.version_id = value;
    if (key == "PRETTY_NAME") r.pretty_name = value;
  }
  return r;
}

std::vector<std::string> read_ip_addresses(const ProcessResult& result) {
  std::vector<std::string> out;
  if (!ran_to_success(result)) return out;
  const std::string text = output_text(result.out);
  for (const auto line : output_lines(text)) {
    // "2: eth0    inet 192.168.1.20/24 brd ... scope global eth0\ ..."
    const auto w = words(line);
    if (w.size() < 4 || w[2] != "inet") continue;
    const std::string_view address = w[3].substr(0, w[3].find('/'));
    if (address.starts_with("127.") || address.starts_with("169.254.")) continue;
    out.push_back(std::string(w[1]) + ": " + std::string(address));
  }
  return out;
}

AdapterStatus read_ip_link_status(const ProcessResult& result) {
  if (!ran_to_success(result) || result.out.empty()) return {};
  const std::string text = output_text(result.out);
  const auto open = text.find('<');
  const auto close = text.find('>', open == std::string::npos ? 0 : open);
  // Output without a flag list still shows that the tool found a device, hence present with
  // "Down".
  if (open == std::string::npos || close == std::string::npos) return {"Down", true};
  // The added commas let whole flags be matched, so "UP" is not found inside "LOWER_UP".
  // "<BROADCAST,UP,LOWER_UP>" gives "Up" and "<NO-CARRIER,BROADCAST,UP>" gives "Disconnected".
  const std::string flags = "," + text.substr(open + 1, close - open - 1) + ",";
  const bool up = flags.find(",UP,") != std::string::npos;
  const bool carrier = flags.find(",LOWER_UP,") != std::string::npos;
  return {up ? (carrier ? "Up" : "Disconnected") : "Down", true};
}

UnitState read_systemd_unit(const ProcessResult& result) {
  UnitState u{"Unknown", std::nullopt, std::nullopt};
  if (!ran_to_success(result)) return u;
  const std::string text = output_text(result.out);
  std::string load, active, pid, exec;
  for (const auto line : output_lines(text)) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string value(line.substr(eq + 1));
    if (key == "LoadState") load = value;
    if (key == "ActiveState") active = value;
    if (key == "MainPID") pid = value;
    // The first non-empty ExecStart is kept, whereas for the other keys a later line overwrites an
    // earlier one.
    if (key == "ExecStart" && exec.empty()) exec = value;
  }
  // Has to come before the ActiveState checks: systemd reports a unit it cannot find as inactive,
  // which would otherwise read as "Stopped".
  if (load == "not-found") return {"NotInstalled", std::nullopt, std::nullopt};
  // An ActiveState not listed here leaves the initial "Unknown" in place.
  if (active == "active" || active == "reloading") u.state = "Running";
  if (active == "inactive" || active == "failed") u.state = "Stopped";
  if (active == "activating") u.state = "StartPending";
  if (active == "deactivating") u.state = "StopPending";
  u.pid = parse_u32(pid);
  // "{ path=/usr/sbin/x ; argv[]=/usr/sbin/x --run ; ignore_errors=no ; ... }"
  constexpr std::string_view kArgv = "argv[]=";
  if (const auto at = exec.find(kArgv); at != std::string::npos) {
    const auto from = at + kArgv.size();
    const auto end = exec.find(" ;", from);
    // argv[] holds the arguments as well, so the sample gives "/usr/sbin/x --run". Without a
    // closing " ;" the rest of the text is taken.
    std::string command = trimmed(std::string_view(exec).substr(from, end == std::string::npos ? end : end - from));
    if (!command.empty()) u.binary_path = std::move(command);
  }
  return u;
}

}  // namespace pallacor::diagnostics
