// The name rules that decide which tenant and file names become folders and
// files on the user's disk.
#include "rdp/workplace_names.h"

#include <gtest/gtest.h>

#include <string>

namespace pallacor::rdp {
namespace {

std::string labels(int count, int length) {
  std::string out;
  for (int i = 0; i < count; ++i) out += (i ? "." : "") + std::string(static_cast<std::size_t>(length), 'a');
  return out;
}

TEST(WorkplaceNames, ReservedDeviceNames) {
  const struct {
    const char* name;
    bool reserved;
  } cases[] = {
      {"CON", true},   {"con", true},          {"Nul", true},      {"aux", true},   {"PRN", true},
      {"COM0", true},  {"com9", true},         {"LPT0", true},     {"LPT1", true},  {"COM10", false},
      {"LPT", false},  {"COMA", false},        {"con ", true},     {"con  .x", true}, {" con", false},
      {"nul.backup", true}, {"console", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_reserved_device_name(c.name), c.reserved) << '"' << c.name << '"';
}

TEST(WorkplaceNames, Tenants) {
  const struct {
    std::string tenant;
    bool valid;
  } cases[] = {
      {"acme", true},
      {"acme-1.corp9", true},
      {"a-", true},
      {"9lives", true},
      {labels(1, 63), true},
      {labels(1, 64), false},  // a label of 64 bytes
      // 4 labels of 63 and 3 dots: 255 bytes; one label shorter by 2: 253.
      {labels(3, 63) + "." + std::string(61, 'a'), true},
      {labels(3, 63) + "." + std::string(62, 'a'), false},
      {"", false},
      {"-acme", false},
      {"Acme", false},
      {"a..b", false},
      {".acme", false},
      {"acme.", false},
      {"a_b", false},
      {"con", false},
      {"con.example", false},
      {"com10", true},
      {"lpt1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_tenant(c.tenant), c.valid) << '"' << c.tenant << '"';
}

TEST(WorkplaceNames, RdpFileNames) {
  const struct {
    std::string file;
    bool valid;
  } cases[] = {
      {"Desk 1.rdp", true},
      {"desk_1-a.v2.RDP", true},
      {std::string(124, 'a') + ".rdp", true},   // 128 characters
      {std::string(125, 'a') + ".rdp", false},  // 129
      {"B\xC3\xBCro.rdp", false},                 // "Büro.rdp": only ASCII names become files
      {"nul.backup.rdp", false},
      {"con .rdp", false},
      {"COM0.rdp", false},
      {"LPT1.rdp", false},
      {"COM10.rdp", true},
      {".rdp", false},
      {"   .rdp", false},
      {".hidden.rdp", false},
      {"a..b.rdp", false},
      {"desk.txt", false},
      {"desk/1.rdp", false},
      {"desk\\1.rdp", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_rdp_file_name(c.file), c.valid) << '"' << c.file << '"';
}

}  // namespace
}  // namespace pallacor::rdp
