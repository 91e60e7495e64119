#include "brand/brand_reader.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "brand/acr_values.h"

namespace pallacor::brand {
namespace {

// ---- The record's shape, as tables the reader walks. ----

using Target = void*;

enum class Kind { Text, Flag, TextList, Struct, AcrValues };
enum class Presence {
  Required,  // absent is a fault; null is a fault
  Optional,  // absent or null give none
  Default,   // absent keeps the default; null is a fault
};

struct StructSpec;

struct FieldSpec {
  std::string_view name;
  Kind kind;
  Presence presence;
  void (*set_text)(Target, std::string) = nullptr;
  void (*set_flag)(Target, bool) = nullptr;
  std::vector<std::string>* (*list)(Target) = nullptr;
  Target (*open)(Target) = nullptr;  // emplaces the sub-record and returns it
  const StructSpec* sub = nullptr;
};

struct StructSpec {
  std::string_view type_name;  // "ProductConfig"
  std::vector<FieldSpec> fields;
};

template <class S, class M>
S owner_of(M S::*);
template <auto Member>
using Owner = decltype(owner_of(Member));

template <auto Member>
void assign_text(Target t, std::string v) {
  static_cast<Owner<Member>*>(t)->*Member = std::move(v);
}
template <auto Member>
void assign_flag(Target t, bool v) {
  static_cast<Owner<Member>*>(t)->*Member = v;
}
template <auto Member>
std::vector<std::string>* list_of(Target t) {
  return &(static_cast<Owner<Member>*>(t)->*Member);
}
template <auto Member>
Target open_member(Target t) {
  auto& m = static_cast<Owner<Member>*>(t)->*Member;
  if constexpr (requires { m.emplace(); }) {
    return &m.emplace();
  } else {
    return &m;
  }
}

template <auto Member>
FieldSpec text(std::string_view name, Presence presence = Presence::Required) {
  return {name, Kind::Text, presence, &assign_text<Member>};
}
template <auto Member>
FieldSpec flag(std::string_view name) {
  return {name, Kind::Flag, Presence::Default, nullptr, &assign_flag<Member>};
}
template <auto Member>
FieldSpec text_list(std::string_view name) {
  return {name, Kind::TextList, Presence::Default, nullptr, nullptr, &list_of<Member>};
}
template <auto Member>
FieldSpec section(std::string_view name, const StructSpec& sub, Presence presence = Presence::Required) {
  return {name, Kind::Struct, presence, nullptr, nullptr, nullptr, &open_member<Member>, &sub};
}

const StructSpec kProduct{"ProductConfig",
                          {text<&ProductConfig::name>("name"), text<&ProductConfig::vendor>("vendor"),
                           text<&ProductConfig::email_placeholder>("emailPlaceholder"),
                           text<&ProductConfig::imprint_url>("imprintUrl"),
                           text<&ProductConfig::privacy_url>("privacyUrl", Presence::Optional)}};
const StructSpec kKeycloak{"KeycloakConfig",
                           {text<&KeycloakConfig::url>("url"), text<&KeycloakConfig::realm>("realm"),
                            text<&KeycloakConfig::client_id>("clientId"),
                            text<&KeycloakConfig::redirect_uri>("redirectUri")}};
const StructSpec kAuth{"AuthConfig",
                       {text<&AuthConfig::vpn_group>("vpnGroup"),
                        {"acrValues", Kind::AcrValues, Presence::Optional, &assign_text<&AuthConfig::acr_values>}}};
const StructSpec kVpn{"VpnConfig",
                      {text<&VpnConfig::mode>("mode"), text<&VpnConfig::config_endpoint>("configEndpoint"),
                       text<&VpnConfig::server>("server"), text<&VpnConfig::auth_url>("authUrl")}};
const StructSpec kApi{"ApiConfig", {text<&ApiConfig::ccd_endpoint>("ccdEndpoint")}};
const StructSpec kDns{"DnsConfig",
                      {text<&DnsConfig::server>("server", Presence::Default),
                       text_list<&DnsConfig::split_domains>("splitDomains"),
                       flag<&DnsConfig::from_server>("fromServer"),
                       text_list<&DnsConfig::server_networks>("serverNetworks")}};
const StructSpec kDiag{"DiagConfig",
                       {text<&DiagConfig::recipient>("recipient"), text<&DiagConfig::key_id>("keyId")}};
const StructSpec kDevice{"DeviceConfig", {text<&DeviceConfig::machine_id_key>("machineIdKey")}};
const StructSpec kLocation{"LocationConfig",
                           {text<&LocationConfig::city>("city"), text<&LocationConfig::country>("country")}};
const StructSpec kServer{"ServerConfig",
                         {section<&ServerConfig::location>("location", kLocation, Presence::Optional)}};
const StructSpec kLocalized{"LocalizedText",
                            {text<&LocalizedText::de>("de", Presence::Optional),
                             text<&LocalizedText::en>("en", Presence::Optional)}};
const StructSpec kSupport{"SupportConfig",
                          {text<&SupportConfig::portal_url>("portalUrl", Presence::Optional),
                           section<&SupportConfig::portal_label>("portalLabel", kLocalized, Presence::Optional),
                           text<&SupportConfig::phone>("phone", Presence::Optional),
                           text<&SupportConfig::email>("email", Presence::Optional)}};
const StructSpec kBrand{"BrandConfig",
                        {section<&BrandConfig::product>("product", kProduct),
                         section<&BrandConfig::keycloak>("keycloak", kKeycloak),
                         section<&BrandConfig::auth>("auth", kAuth), section<&BrandConfig::vpn>("vpn", kVpn),
                         section<&BrandConfig::api>("api", kApi),
                         section<&BrandConfig::dns>("dns", kDns, Presence::Optional),
                         section<&BrandConfig::diag>("diag", kDiag),
                         section<&BrandConfig::support>("support", kSupport, Presence::Optional),
                         section<&BrandConfig::server>("server", kServer, Presence::Optional),
                         section<&BrandConfig::device>("device", kDevice)}};

// ---- Input that tells how far the JSON lexer has read. ----

// The lexer pulls bytes through this iterator one at a time, so `*consumed`
// is the number of bytes it has read when a SAX event fires.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* p, std::size_t* consumed) : p_(p), consumed_(consumed) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    ++*consumed_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_;
  std::size_t* consumed_;
};

// ---- The reader. ----

std::string expectation(Kind kind, const StructSpec* sub) {
  switch (kind) {
    case Kind::Text:
    case Kind::AcrValues: return "a string";
    case Kind::Flag: return "a boolean";
    case Kind::TextList: return "a sequence";
    case Kind::Struct: return "struct " + std::string(sub->type_name);
  }
  return "a value";
}

class BrandSax final : public nlohmann::json_sax<nlohmann::json> {
 public:
  BrandSax(std::string_view text, const std::size_t& consumed, BrandConfig& out)
      : text_(text), consumed_(consumed), out_(out) {}

  const std::optional<std::string>& fault() const { return fault_; }

  bool null() override { return scalar("null", Scalar::Null); }
  bool boolean(bool v) override {
    flag_ = v;
    return scalar(fmt::format("boolean `{}`", v), Scalar::Flag);
  }
  bool number_integer(number_integer_t v) override { return number(fmt::format("integer `{}`", v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(fmt::format("integer `{}`", v)); }
  bool number_float(number_float_t, const string_t& s) override {
    return number(fmt::format("floating point `{}`", s));
  }
  bool string(string_t& v) override {
    text_value_ = &v;
    return scalar(
        fmt::format("string {}", nlohmann::json(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)),
        Scalar::Text);
  }
  bool binary(binary_t&) override { return fail("invalid type: byte array"); }

  bool start_object(std::size_t) override {
    const Expect e = take_expect();
    if (e.skip) {
      frames_.push_back({Frame::SkipObject});
      return true;
    }
    if (e.kind != Kind::Struct) return fail(invalid_type("map", e));
    Frame f{Frame::Struct};
    f.spec = e.field ? e.field->sub : &kBrand;
    f.target = e.field ? e.field->open(e.parent) : &out_;
    frames_.push_back(std::move(f));
    return true;
  }

  bool key(string_t& name) override {
    Frame& f = frames_.back();
    if (!f.seen.insert(name).second) return fail("duplicate field `" + name + "`");
    f.pending = nullptr;
    if (f.kind == Frame::Struct) {
      for (const auto& field : f.spec->fields) {
        if (field.name == name) f.pending = &field;
      }
    }
    return true;
  }

  bool end_object() override {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    if (f.kind == Frame::Struct) {
      for (const auto& field : f.spec->fields) {
        if (field.presence == Presence::Required && !f.seen.count(std::string(field.name))) {
          return fail("missing field `" + std::string(field.name) + "`");
        }
      }
    }
    return true;
  }

  bool start_array(std::size_t) override {
    const Expect e = take_expect();
    if (e.skip) {
      frames_.push_back({Frame::SkipArray});
      return true;
    }
    if (e.kind != Kind::TextList) return fail(invalid_type("sequence", e));
    Frame f{Frame::TextList};
    f.list = e.field->list(e.parent);
    frames_.push_back(std::move(f));
    return true;
  }

  bool end_array() override {
    frames_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    // nlohmann's message already names the line and column:
    // "[json.exception.parse_error.101] parse error at line 1, column 5: ..."
    std::string_view what = ex.what();
    if (const auto close = what.find("] "); what.starts_with("[json.exception.") && close != std::string_view::npos) {
      what.remove_prefix(close + 2);
    }
    fault_ = std::string(what);
    return false;
  }

 private:
  enum class Scalar { Null, Flag, Number, Text };

  struct Frame {
    enum KindOfFrame { Struct, TextList, SkipObject, SkipArray } kind;
    const StructSpec* spec = nullptr;
    Target target = nullptr;
    std::vector<std::string>* list = nullptr;
    std::set<std::string, std::less<>> seen{};  // keys of this object so far
    const FieldSpec* pending = nullptr;       // the field whose value comes next; none: skip it
  };

  // What the next value must be.
  struct Expect {
    bool skip = false;
    bool list_item = false;
    Kind kind = Kind::Struct;
    const FieldSpec* field = nullptr;  // none at the top level and for list items
    Target parent = nullptr;
  };

  Expect take_expect() {
    if (frames_.empty()) return {};  // the top level: struct BrandConfig
    Frame& f = frames_.back();
    switch (f.kind) {
      case Frame::Struct:
        if (!f.pending) return {.skip = true};
        return {.kind = f.pending->kind, .field = f.pending, .parent = f.target};
      case Frame::TextList: return {.list_item = true, .kind = Kind::Text};
      default: return {.skip = true};
    }
  }

  std::string invalid_type(std::string_view found, const Expect& e) const {
    return fmt::format("invalid type: {}, expected {}", found,
                       expectation(e.kind, e.field ? e.field->sub : &kBrand));
  }

  bool number(const std::string& found) {
    number_token_ = true;
    const bool ok = scalar(found, Scalar::Number);
    number_token_ = false;
    return ok;
  }

  bool scalar(const std::string& found, Scalar what) {
    const Expect e = take_expect();
    if (e.skip) return true;
    if (what == Scalar::Null && e.field && e.field->presence == Presence::Optional) return true;
    switch (e.kind) {
      case Kind::Text:
        if (what != Scalar::Text) break;
        if (e.list_item) {
          frames_.back().list->push_back(std::move(*text_value_));
        } else {
          e.field->set_text(e.parent, std::move(*text_value_));
        }
        return true;
      case Kind::AcrValues: {
        if (what != Scalar::Text) break;
        auto checked = check_acr_values(*text_value_);
        if (!checked) return fail(checked.error());
        if (*checked) e.field->set_text(e.parent, std::move(**checked));
        return true;
      }
      case Kind::Flag:
        if (what != Scalar::Flag) break;
        e.field->set_flag(e.parent, flag_);
        return true;
      default: break;
    }
    return fail(invalid_type(found, e));
  }

  bool fail(const std::string& description) {
    fault_ = description + position();
    return false;
  }

  // " at line L column C" of the last byte the lexer has taken. After a
  // number it has read one byte beyond it (unless the text ended there);
  // that byte is not part of the fault.
  std::string position() const {
    std::size_t end = consumed_;
    if (number_token_ && end > 0 && end <= text_.size()) {
      const char last = text_[end - 1];
      const bool number_char = (last >= '0' && last <= '9') || last == '.' || last == 'e' || last == 'E' ||
                               last == '+' || last == '-';
      if (!number_char) --end;
    }
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < end; ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return fmt::format(" at line {} column {}", line, end - line_start);
  }

  std::string_view text_;
  const std::size_t& consumed_;
  BrandConfig& out_;
  std::vector<Frame> frames_;
  std::optional<std::string> fault_;
  string_t* text_value_ = nullptr;
  bool flag_ = false;
  bool number_token_ = false;  // set while a number event is handled
};

}  // namespace

Expected<BrandConfig> read_brand(std::string_view text) {
  BrandConfig config;
  std::size_t consumed = 0;
  BrandSax sax(text, consumed, config);
  const CountingIterator first(text.data(), &consumed);
  const CountingIterator last(text.data() + text.size(), &consumed);
  const bool ok = nlohmann::json::sax_parse(first, last, &sax, nlohmann::json::input_format_t::json, true);
  if (!ok || sax.fault()) return unexpected(sax.fault().value_or("unreadable brand text"));
  return config;
}

}  // namespace pallacor::brand
