// Support links from the brand, the account page, and window fitting on a
// fake monitor.
#include <gtest/gtest.h>

#include <string>

#include "commands/misc/fit_window.h"
#include "commands/misc/support_link.h"
#include "lib/log_capture.h"

namespace pallacor::commands {
namespace {

// Builds a brand whose support section exists even when all three channels are nullopt, so a
// refusal in the table concerns one channel's value and not a missing section. The brand without a
// section is checked apart, at the end of the test.
brand::BrandConfig with_support(std::optional<std::string> portal, std::optional<std::string> email,
                                std::optional<std::string> phone) {
  brand::BrandConfig b;
  b.support = brand::SupportConfig{};
  b.support->portal_url = std::move(portal);
  b.support->email = std::move(email);
  b.support->phone = std::move(phone);
  return b;
}

TEST(SupportLink, ChannelsAndTheirChecks) {
  // 248 letters plus the six bytes of "@ab.de" make 254, the longest address accepted here; one
  // more letter gives 255 and no link.
  const std::string local248(248, 'a');
  struct Case {
    const char* kind;
    std::optional<std::string> value;
    std::optional<std::string> link;
  };
  // A refused value gives nullopt, not an error text. The phone rows show the clean-up: "+49 (0)30
  // / 123-45.6" loses spaces, brackets, slash, dash and dot and becomes +49030123456. A plus
  // survives only in front, so "030+1234" becomes 0301234, while letters or a comma refuse the
  // whole number. Three rows fix the length limits: 2 and 21 digits fail, 20 pass.
  const Case cases[] = {
      {"portal", "https://help.example/desk", "https://help.example/desk"},
      {"portal", "HTTPS://HELP.Example", "https://help.example/"},
      {"portal", "http://help.example/", std::nullopt},
      {"portal", "not a url", std::nullopt},
      {"Portal", "https://help.example/", std::nullopt},
      {"email", "  help@corp.example \t", "mailto:help@corp.example"},
      {"email", "a.b+c_d-e@sub.corp-x.example", "mailto:a.b+c_d-e@sub.corp-x.example"},
      {"email", "help@localhost", std::nullopt},
      {"email", "help@.corp.example", std::nullopt},
      {"email", "help@corp.example.", std::nullopt},
      {"email", "he lp@corp.example", std::nullopt},
      {"email", "help@corp@example.com", std::nullopt},
      {"email", "@corp.example", std::nullopt},
      {"email", local248 + "@ab.de", "mailto:" + local248 + "@ab.de"},  // 254 bytes
      {"email", local248 + "a@ab.de", std::nullopt},                    // 255 bytes
      {"phone", "+49 (0)30 / 123-45.6", "tel:+49030123456"},
      {"phone", "030 1234", "tel:0301234"},
      {"phone", "12", std::nullopt},
      {"phone", std::string(21, '1'), std::nullopt},
      {"phone", std::string(20, '1'), "tel:" + std::string(20, '1')},
      {"phone", "030 1234 ext", std::nullopt},
      {"phone", "030,1234", std::nullopt},
      {"phone", "030+1234", "tel:0301234"},
      {"fax", "030 1234", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string kind = c.kind;
    // The value for "Portal" goes into the portal field and the one for "fax" into the phone
    // field. Both kinds thus meet a usable value, and the nullopt they expect can only come from
    // the kind itself, which is matched with its case.
    const auto lower = kind == "Portal" ? std::string("portal") : kind;
    const auto brand =
        with_support(lower == "portal" ? c.value : std::nullopt, lower == "email" ? c.value : std::nullopt,
                     lower == "phone" || lower == "fax" ? c.value : std::nullopt);
    EXPECT_EQ(support_link(brand, c.kind), c.link) << c.kind << " " << c.value.value_or("-");
  }
  EXPECT_EQ(support_link(brand::BrandConfig{}, "email"), std::nullopt) << "no support section";
}

TEST(AccountUrl, TrailingSlashesBecomeOne) {
  brand::BrandConfig b;
  b.keycloak.realm = "corp";
  for (const char* url : {"https://id.example", "https://id.example/", "https://id.example///"}) {
    b.keycloak.url = url;
    EXPECT_EQ(account_url(b), "https://id.example/realms/corp/account/account-security/signing-in") << url;
  }
}

// Stands in for the real window and records what fit_window() does to it. A failing resize leaves
// width and height as they were; an attempted move counts in `moves` even when it is then refused.
class FakeWindow final : public FitTarget {
 public:
  std::optional<WorkArea> monitor;
  std::optional<WindowPosition> position = WindowPosition{0, 0};
  double width = 0, height = 0;
  int moves = 0;
  std::optional<std::string> resize_error, move_error;

  std::optional<WorkArea> current_monitor() override { return monitor; }
  Expected<void> set_logical_size(double w, double h) override {
    if (resize_error) return unexpected(*resize_error);
    width = w;
    height = h;
    return {};
  }
  std::optional<WindowPosition> outer_position() override { return position; }
  Expected<void> set_position(WindowPosition p) override {
    ++moves;
    if (move_error) return unexpected(*move_error);
    position = p;
    return {};
  }
};

// The requested size is first held to 320..1024 by 320..1600 logical units, then to the work area,
// and the window is moved only if it would stick out.
TEST(FitWindow, BoundsWorkAreaAndPlacement) {
  struct Case {
    const char* what;
    std::optional<WorkArea> monitor;
    WindowPosition before;
    std::uint32_t w, h;
    double width, height;
    WindowPosition after;
    int moves;
  };
  const WorkArea big{0, 0, 3840, 2160, 1.0};
  // Scaled row: 720 physical pixels at factor 1.5 are 480 logical ones, so the height 900 shrinks
  // to 480. Bottom row: 480 + 800 = 1280 passes 1080 by 200, so y becomes 280. Without a monitor
  // the fixed bounds still apply, but the position stays. In the last row the work area's right
  // edge, 2147483000 + 2000, lies beyond the 32-bit maximum, so x stops at 2147483647 - 448.
  const Case cases[] = {
      {"small request", big, {10, 10}, 100, 100, 320, 320, {10, 10}, 0},
      {"huge request", big, {0, 0}, 5000, 5000, 1024, 1600, {0, 0}, 0},
      {"scaled small work area", WorkArea{0, 0, 1280, 720, 1.5}, {0, 0}, 448, 900, 448, 480, {0, 0}, 0},
      {"bottom edge 200 px below", WorkArea{0, 0, 1920, 1080, 1.0}, {100, 480}, 448, 800, 448, 800, {100, 280}, 1},
      {"left of and above the work area",
       WorkArea{100, 50, 1920, 1080, 1.0},
       {-30, 0},
       448,
       720,
       448,
       720,
       {100, 50},
       1},
      {"no monitor", std::nullopt, {5000, 5000}, 2000, 100, 1024, 320, {5000, 5000}, 0},
      {"near the largest coordinate",
       WorkArea{2147483000, 0, 2000, 1000, 1.0},
       {2147483600, 0},
       448,
       320,
       448,
       320,
       {2147483647 - 448, 0},
       1},
  };
  for (const auto& c : cases) {
    FakeWindow window;
    window.monitor = c.monitor;
    window.position = c.before;
    ASSERT_TRUE(fit_window(window, c.w, c.h)) << c.what;
    EXPECT_DOUBLE_EQ(window.width, c.width) << c.what;
    EXPECT_DOUBLE_EQ(window.height, c.height) << c.what;
    EXPECT_EQ(window.position, c.after) << c.what;
    EXPECT_EQ(window.moves, c.moves) << c.what;
  }
}

TEST(FitWindow, OnlyAFailedResizeFails) {
  FakeWindow window;
  window.monitor = WorkArea{0, 0, 1920, 1080, 1.0};
  // 1800 + 448 = 2248 passes the right edge at 1920, which forces the move that is set to fail.
  // That failure is only logged, as the new size already holds.
  window.position = WindowPosition{1800, 0};
  window.move_error = "no move";
  log::LogCapture capture;
  EXPECT_TRUE(fit_window(window, 448, 720));
  EXPECT_TRUE(capture.contains("[window] could not move the window into the work area: no move"));

  // A refused resize is returned to the caller with its text unchanged.
  window.resize_error = "size refused";
  const auto failed = fit_window(window, 448, 720);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "size refused");
}

}  // namespace
}  // namespace pallacor::commands
