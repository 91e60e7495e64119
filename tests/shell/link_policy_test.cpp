// Which clicks in the window go to the system's handler.
#include "shell/link_policy.h"

#include <gtest/gtest.h>

namespace pallacor::shell {
namespace {

TEST(LinkPolicy, ClicksAndSchemes) {
  // The variants show the field order: new-window target, mouse button, Alt, Ctrl. For instance,
  // blank_middle differs from blank only in the button, 2 instead of 1, and blank_alt only in the
  // third field.
  const LinkClick blank{true, 1, false, false};
  const LinkClick ctrl{false, 1, false, true};
  const LinkClick plain{false, 1, false, false};
  const LinkClick blank_alt{true, 1, true, false};
  const LinkClick blank_middle{true, 2, false, false};
  const LinkClick blank_no_button{true, 0, false, false};
  const struct {
    const char* name;
    LinkClick click;
    const char* uri;
    bool external;
  } cases[] = {
      {"_blank https", blank, "https://www.example.org/", true},
      {"_blank http", blank, "http://www.example.org/", true},
      {"_blank mailto", blank, "mailto:it@example.org", true},
      {"_blank tel", blank, "tel:+4312345", true},
      {"ctrl-click https", ctrl, "https://www.example.org/", true},
      {"plain click https stays in the window (and is dropped)", plain, "https://www.example.org/", false},
      {"alt held", blank_alt, "https://www.example.org/", false},
      {"middle button", blank_middle, "https://www.example.org/", false},
      {"no button (script)", blank_no_button, "https://www.example.org/", false},
      {"file scheme", blank, "file:///etc/passwd", false},
      {"javascript scheme", blank, "javascript:alert(1)", false},
      {"custom scheme", blank, "pallacor://localhost/index.html", false},
  };
  // The rows test one condition at a time. Those that vary the click keep an https address, so the
  // click alone decides; the last three use the blank click, which passes with https, so the
  // scheme alone decides. A failing row does not stop the others.
  for (const auto& c : cases) EXPECT_EQ(opens_with_system_handler(c.click, c.uri), c.external) << c.name;
}

}  // namespace
}  // namespace pallacor::shell
