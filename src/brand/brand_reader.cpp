/*
 * Reads the brand text in two stages: util::read_json_tree turns the whole text into a tree, then
 * read_struct walks that tree alongside constant tables describing the record. A table row ties a
 * JSON key to its kind, its presence rule and a function that reaches the member through an
 * untyped pointer. read_struct and read_field call each other for nested sections, and the first
 * fault ends the walk and is passed up through the levels. A new key therefore needs both a member
 * in the record and a row in its table.
 */
#include "brand/brand_reader.h"

#include <string>
#include <vector>

#include "brand/acr_values.h"
#include "util/json_reader.h"

namespace pallacor::brand {
namespace {

// ---- The record's shape, as tables the reader walks. ----

using Target = void*;

// Selects the branch of read_field and so which function pointer of a row is called. AcrValues is
// Text with a character check before the value is stored.
enum class Kind { Text, Flag, TextList, Struct, AcrValues };
enum class Presence {
  Required,  // absent is a fault; null is a fault
  Optional,  // absent or null give none
  Default,   // absent keeps the default; null is a fault
};

struct StructSpec;

// One JSON key of a record. Only the pointers its kind needs are set and the others stay null, so
// the two must agree: Text and AcrValues use set_text, Flag uses set_flag, TextList uses list,
// Struct uses open and sub.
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

// Never called, only named inside decltype: it extracts the class from a member pointer, so
// &DnsConfig::server gives DnsConfig, the type the untyped target is cast back to.
template <class S, class M>
S owner_of(M S::*);
template <auto Member>
using Owner = decltype(owner_of(Member));

// The cast is unchecked, so the target must point to the struct that owns Member. The same
// assignment serves std::string and std::optional<std::string> members.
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
  // std::optional has emplace() and the plain section structs do not. An optional section thus
  // comes into being when it is opened, before its fields are read, so "dns": {} gives a DnsConfig
  // with its defaults, not an absent one.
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

// In these tables the row order decides which missing required key is reported first. An inner
// table stands before the one that uses it, and section() keeps only its address, so it has to
// outlive the reading.
const StructSpec kProduct{
    "ProductConfig",
    {text<&ProductConfig::name>("name"), text<&ProductConfig::vendor>("vendor"),
     text<&ProductConfig::email_placeholder>("emailPlaceholder"), text<&ProductConfig::imprint_url>("imprintUrl"),
     text<&ProductConfig::privacy_url>("privacyUrl", Presence::Optional)}};
const StructSpec kKeycloak{
    "KeycloakConfig",
    {text<&KeycloakConfig::url>("url"), text<&KeycloakConfig::realm>("realm"),
     text<&KeycloakConfig::client_id>("clientId"), text<&KeycloakConfig::redirect_uri>("redirectUri")}};
// The acrValues row is spelled out because text() sets Kind::Text, which would store the value
// without the character check.
const StructSpec kAuth{"AuthConfig",
                       {text<&AuthConfig::vpn_group>("vpnGroup"),
                        {"acrValues", Kind::AcrValues, Presence::Optional, &assign_text<&AuthConfig::acr_values>}}};
const StructSpec kVpn{"VpnConfig",
                      {text<&VpnConfig::mode>("mode"), text<&VpnConfig::config_endpoint>("configEndpoint"),
                       text<&VpnConfig::server>("server"), text<&VpnConfig::auth_url>("authUrl")}};
const StructSpec kApi{"ApiConfig", {text<&ApiConfig::ccd_endpoint>("ccdEndpoint")}};
// All rows have Presence::Default, so a null for one of these keys is a fault, whereas a null for
// the whole "dns" section gives none.
const StructSpec kDns{
    "DnsConfig",
    {text<&DnsConfig::server>("server", Presence::Default), text_list<&DnsConfig::split_domains>("splitDomains"),
     flag<&DnsConfig::from_server>("fromServer"), text_list<&DnsConfig::server_networks>("serverNetworks")}};
const StructSpec kDiag{"DiagConfig", {text<&DiagConfig::recipient>("recipient"), text<&DiagConfig::key_id>("keyId")}};
const StructSpec kDevice{"DeviceConfig", {text<&DeviceConfig::machine_id_key>("machineIdKey")}};
const StructSpec kLocation{"LocationConfig",
                           {text<&LocationConfig::city>("city"), text<&LocationConfig::country>("country")}};
const StructSpec kServer{"ServerConfig", {section<&ServerConfig::location>("location", kLocation, Presence::Optional)}};
const StructSpec kLocalized{
    "LocalizedText",
    {text<&LocalizedText::de>("de", Presence::Optional), text<&LocalizedText::en>("en", Presence::Optional)}};
const StructSpec kSupport{"SupportConfig",
                          {text<&SupportConfig::portal_url>("portalUrl", Presence::Optional),
                           section<&SupportConfig::portal_label>("portalLabel", kLocalized, Presence::Optional),
                           text<&SupportConfig::phone>("phone", Presence::Optional),
                           text<&SupportConfig::email>("email", Presence::Optional)}};
const StructSpec kBrand{
    "BrandConfig",
    {section<&BrandConfig::product>("product", kProduct), section<&BrandConfig::keycloak>("keycloak", kKeycloak),
     section<&BrandConfig::auth>("auth", kAuth), section<&BrandConfig::vpn>("vpn", kVpn),
     section<&BrandConfig::api>("api", kApi), section<&BrandConfig::dns>("dns", kDns, Presence::Optional),
     section<&BrandConfig::diag>("diag", kDiag),
     section<&BrandConfig::support>("support", kSupport, Presence::Optional),
     section<&BrandConfig::server>("server", kServer, Presence::Optional),
     section<&BrandConfig::device>("device", kDevice)}};

// ---- Reading the tree into the record. ----

using Fault = Unexpected<util::JsonError>;
using Step = Expected<void, util::JsonError>;

Step read_struct(const util::JsonNode& node, const StructSpec& spec, Target target);

Step read_field(const util::JsonNode& value, const FieldSpec& field, Target target) {
  // This comes before field.open, so a null leaves an optional section unset. With the other
  // presence rules a null goes on to the type check of its kind and is refused there.
  if (value.is_null() && field.presence == Presence::Optional) return {};
  switch (field.kind) {
    case Kind::Text: {
      auto text = value.as_string();
      if (!text) return Fault(std::move(text).error());
      field.set_text(target, std::move(*text));
      return {};
    }
    case Kind::AcrValues: {
      auto text = value.as_string();
      if (!text) return Fault(std::move(text).error());
      auto checked = check_acr_values(*text);
      // check_acr_values knows no positions; value.error ties its message to this value's place in
      // the text.
      if (!checked) return Fault(value.error(checked.error()));
      // Blank text such as "  " passes the check but yields none, so the member stays unset
      // instead of holding an empty string.
      if (*checked) field.set_text(target, std::move(**checked));
      return {};
    }
    case Kind::Flag: {
      auto flag = value.as_bool();
      if (!flag) return Fault(std::move(flag).error());
      field.set_flag(target, *flag);
      return {};
    }
    case Kind::TextList: {
      if (value.kind() != util::JsonKind::kArray) return Fault(value.invalid_type("a sequence"));
      // Elements are appended, which relies on the list being empty at this point: the record is
      // fresh and a repeated key has already been refused with the tree.
      std::vector<std::string>* list = field.list(target);
      for (const auto& element : value.elements()) {
        auto text = element.as_string();
        if (!text) return Fault(std::move(text).error());
        list->push_back(std::move(*text));
      }
      return {};
    }
    case Kind::Struct:
      // The section is opened before its value's type is checked. For "dns": 5 the optional is
      // already filled when read_struct refuses the number, which does not matter because
      // read_brand drops the record on a fault.
      return read_struct(value, *field.sub, field.open(target));
  }
  return {};
}

// Members in document order (unknown names skipped); then the required
// names in declaration order, as when the object closes.
Step read_struct(const util::JsonNode& node, const StructSpec& spec, Target target) {
  if (node.kind() != util::JsonKind::kObject) {
    return Fault(node.invalid_type("struct " + std::string(spec.type_name)));
  }
  for (const auto& member : node.members()) {
    for (const auto& field : spec.fields) {
      if (field.name != member.name) continue;
      if (auto step = read_field(member.value, field, target); !step) return step;
    }
  }
  // Runs only once the members present have been read without a fault, so a wrong type inside
  // "dns" is reported ahead of a missing "product".
  for (const auto& field : spec.fields) {
    if (field.presence == Presence::Required && !node.find(field.name)) {
      return Fault(util::missing_field(node, field.name));
    }
  }
  return {};
}

}  // namespace

Expected<BrandConfig> read_brand(std::string_view text) {
  // Duplicates are refused in every object, also inside skipped values:
  // the brand text is strict JSON throughout.
  auto tree = util::read_json_tree(text);
  if (!tree) return unexpected(tree.error().to_string());
  BrandConfig config;
  // The target loses its type here. kBrand must describe exactly BrandConfig, since its functions
  // cast the pointer back without a check.
  if (auto step = read_struct(*tree, kBrand, &config); !step) return unexpected(step.error().to_string());
  return config;
}

}  // namespace pallacor::brand
