#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vpn_ipc/incoming_line.h"
#include "vpn_ipc/line_framer.h"

namespace pallacor::vpn_ipc {
namespace {

std::vector<std::string> drain(LineFramer& framer) {
  std::vector<std::string> lines;
  while (auto line = framer.next_line()) lines.push_back(*line);
  return lines;
}

TEST(LineFramer, LinesAcrossReads) {
  LineFramer framer;
  ASSERT_TRUE(framer.append("{\"a\":1}\n{\"b\""));
  EXPECT_EQ(drain(framer), std::vector<std::string>{"{\"a\":1}"});
  ASSERT_TRUE(framer.append(":2}\n\n"));
  EXPECT_EQ(drain(framer), (std::vector<std::string>{"{\"b\":2}", ""}));
  EXPECT_EQ(framer.buffered(), 0u);
}

TEST(LineFramer, LimitCountsTheBufferAfterEachRead) {
  struct Case {
    const char* name;
    std::vector<std::size_t> reads;  // sizes of reads of 'x' bytes; the last byte of the last read is a line feed
    bool accepted;
  };
  const Case cases[] = {
      {"exactly the limit in one read", {kMaxLineBufferBytes}, true},
      {"one over, line feed in the same read", {kMaxLineBufferBytes + 1}, false},
      {"exactly the limit over many reads", {kMaxLineBufferBytes - kReadChunkBytes, kReadChunkBytes}, true},
      {"one over, split", {kMaxLineBufferBytes, 1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineFramer framer;
    bool ok = true;
    for (std::size_t i = 0; i < c.reads.size() && ok; ++i) {
      std::string bytes(c.reads[i], 'x');
      if (i + 1 == c.reads.size()) bytes.back() = '\n';
      ok = framer.append(bytes);
      if (ok) drain(framer);
    }
    EXPECT_EQ(ok, c.accepted);
  }
}

TEST(IncomingLine, Routing) {
  using Kind = IncomingLine::Kind;
  struct Case {
    const char* name;
    std::string raw;
    Kind kind;
  };
  const Case cases[] = {
      {"reply", R"({"id":"1","reply":"hello","ok":true})", Kind::kReply},
      {"reply with CR and blanks", "  {\"id\":\"1\",\"reply\":\"x\",\"ok\":false}\r", Kind::kReply},
      {"numeric id", R"({"id":1,"reply":"hello","ok":true})", Kind::kUnreadable},
      {"reply null marker", R"({"id":"1","reply":null,"ok":true})", Kind::kUnreadable},
      {"event", R"({"event":"log","text":"x"})", Kind::kEvent},
      {"event with both id and event is a reply", R"({"id":"1","reply":"x","ok":true,"event":"log"})", Kind::kReply},
      {"id without reply, no event", R"({"id":"1","ok":true})", Kind::kUnknown},
      {"array", "[1,2]", Kind::kUnknown},
      {"number", "42", Kind::kUnknown},
      {"lone brace", "{", Kind::kInvalidJson},
      {"trailing text", R"({"event":"log"} x)", Kind::kInvalidJson},
      {"blank", " \t ", Kind::kBlank},
      {"no-break spaces only", "\xC2\xA0\xE3\x80\x80", Kind::kBlank},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_incoming_line(c.raw).kind, c.kind) << c.name;
  }
}

TEST(IncomingLine, InvalidUtf8BecomesReplacementCharacter) {
  auto line = read_incoming_line("{\"event\":\"log\",\"text\":\"a\xC3\x28z\"}");
  ASSERT_EQ(line.kind, IncomingLine::Kind::kEvent);
  EXPECT_EQ(line.event->text, "a\xEF\xBF\xBD(z");
}

}  // namespace
}  // namespace pallacor::vpn_ipc
