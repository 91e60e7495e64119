#include "vpn_ipc/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pallacor::vpn_ipc {
namespace {

util::JsonNode parse(std::string_view text) {
  auto node = util::read_json_tree(text, kRecordParseOptions);
  EXPECT_TRUE(node) << text;
  return node ? *node : util::JsonNode{};
}

struct ReadCase {
  const char* name;
  const char* text;
  bool readable;
};

template <class Reader>
void check_cases(Reader read, const std::vector<ReadCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read(parse(c.text));
    EXPECT_EQ(r.has_value(), c.readable) << (r ? std::string("read") : r.error());
  }
}

TEST(PipeRecords, ServiceReplyRules) {
  check_cases(read_service_reply,
              {
                  {"minimal", R"({"id":"1","reply":"hello","ok":true})", true},
                  {"numeric id", R"({"id":1,"reply":"hello","ok":true})", false},
                  {"no ok, even with error", R"({"id":"1","reply":"connect","error":"x"})", false},
                  {"ok as text", R"({"id":"1","reply":"x","ok":"true"})", false},
                  {"null reply", R"({"id":"1","reply":null,"ok":true})", false},
                  {"error as number", R"({"id":"1","reply":"x","ok":false,"error":5})", false},
                  {"array form", R"(["1","get-status",true,null,"connected","10.8.0.2",null])", true},
                  {"array form too short", R"(["1","get-status",true])", false},
                  {"a text", R"("reply")", false},
                  {"ok given twice", R"({"id":"1","reply":"x","ok":true,"ok":true})", false},
                  {"unknown member given twice", R"({"id":"1","reply":"x","ok":true,"z":1,"z":2})", true},
              });
}

TEST(PipeRecords, ServiceReplyNullStateAndUnknownMemberSkipped) {
  auto r = read_service_reply(parse(R"({"id":"7","reply":"get-status","ok":true,"state":null,"x":[1,2]})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->id, "7");
  EXPECT_EQ(r->reply, "get-status");
  EXPECT_TRUE(r->ok);
  EXPECT_FALSE(r->state);
  EXPECT_FALSE(r->data);

  auto with_data = read_service_reply(parse(R"({"id":"2","reply":"hello","ok":true,"data":{"a":1}})"));
  ASSERT_TRUE(with_data && with_data->data);
  EXPECT_EQ(with_data->data->to_value(), nlohmann::json::parse(R"({"a":1})"));
  auto null_data = read_service_reply(parse(R"({"id":"2","reply":"hello","ok":true,"data":null})"));
  ASSERT_TRUE(null_data);
  EXPECT_FALSE(null_data->data);
}

TEST(PipeRecords, ServiceEventRules) {
  check_cases(
      read_service_event,
      {
          {"log without text", R"({"event":"log"})", true},
          {"state error, fatal flag", R"({"event":"state","state":"error","name":"AUTH_FAILED","fatal":true})", true},
          {"fatal as text", R"({"event":"state","state":"error","fatal":"yes"})", false},
          {"counters", R"({"event":"stats","bytesIn":0,"bytesOut":18446744073709551615})", true},
          {"negative counter", R"({"event":"stats","bytesIn":-1})", false},
          {"counter over 64 bits", R"({"event":"stats","bytesIn":18446744073709551616})", false},
          {"no event member", R"({"state":"connected"})", false},
          {"unknown kind is read", R"({"event":"mystery","extra":{}})", true},
      });
  auto e = read_service_event(parse(R"({"event":"state","state":"connected","vpnIp":"10.8.0.2","info":null})"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->state, "connected");
  EXPECT_EQ(e->vpnIp, "10.8.0.2");
  EXPECT_FALSE(e->info);
}

TEST(PipeRecords, HelloReplyObjectAndArrayForms) {
  auto arr = read_hello_reply(parse(R"(["L1",false])"));
  ASSERT_TRUE(arr);
  EXPECT_EQ(*arr, (HelloReply{"L1", false}));
  check_cases(read_hello_reply, {
                                    {"object", R"({"stale_lease_found":true,"lease_id":"L"})", true},
                                    {"array of one", R"(["L1"])", false},
                                    {"array of three", R"(["L1",false,1])", false},
                                    {"no lease_id", R"({"stale_lease_found":false})", false},
                                    {"null lease_id", R"({"lease_id":null,"stale_lease_found":false})", false},
                                });
}

TEST(PipeRecords, VpnStatsIntegerKinds) {
  check_cases(
      read_vpn_stats,
      {
          {"all counters", R"({"bytesIn":1,"bytesOut":2,"packetsIn":3,"packetsOut":4,"lastPacketReceived":-1})", true},
          {"bytesIn 12.0", R"({"bytesIn":12.0,"bytesOut":2,"packetsIn":3,"packetsOut":4,"lastPacketReceived":5})",
           false},
          {"bytesIn -1", R"({"bytesIn":-1,"bytesOut":2,"packetsIn":3,"packetsOut":4,"lastPacketReceived":5})", false},
          {"exponent", R"({"bytesIn":1e3,"bytesOut":2,"packetsIn":3,"packetsOut":4,"lastPacketReceived":5})", false},
          {"signed over range",
           R"({"bytesIn":1,"bytesOut":2,"packetsIn":3,"packetsOut":4,"lastPacketReceived":9223372036854775808})",
           false},
          {"signed minimum",
           R"({"bytesIn":1,"bytesOut":2,"packetsIn":3,"packetsOut":4,"lastPacketReceived":-9223372036854775808})",
           true},
          {"missing lastPacketReceived", R"({"bytesIn":1,"bytesOut":2,"packetsIn":3,"packetsOut":4})", false},
      });
}

TEST(PipeRecords, VpnConnInfoWithoutGatewayIsUnreadable) {
  check_cases(
      read_vpn_conn_info,
      {
          {"complete",
           R"({"defined":true,"serverHost":"vpn.example","serverIp":"127.0.0.1","vpnIp4":"10.8.0.2","gw4":"10.8.0.1"})",
           true},
          {"no gw4", R"({"defined":true,"serverHost":"vpn.example","serverIp":"127.0.0.1","vpnIp4":"10.8.0.2"})",
           false},
      });
}

TEST(PipeRecords, SerializeVpnStatsKeepsNamesOrderAndSign) {
  const VpnStats stats{10, 20, 3, 4, -1};
  EXPECT_EQ(serialize_vpn_stats(stats).dump(),
            R"({"bytesIn":10,"bytesOut":20,"packetsIn":3,"packetsOut":4,"lastPacketReceived":-1})");
  auto back = read_vpn_stats(parse(serialize_vpn_stats(stats).dump()));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, stats);
}

}  // namespace
}  // namespace pallacor::vpn_ipc
