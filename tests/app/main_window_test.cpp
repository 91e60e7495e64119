/*
 * Checks how the main window and the tray react to restore requests, window events and menu
 * choices, using a recording application and a fake window instead of a real display. The tests
 * call the functions under test directly, then read back the window's calls, the exit requests and
 * the captured log lines. The tray labels are checked separately, without a window.
 */
#include "app/main_window.h"
#include "app/setup.h"

#include <gtest/gtest.h>

#include "lib/log_capture.h"
#include "testkit/recording_app.h"
#include "theme_icon/icons.h"

namespace pallacor::app {
namespace {

// The test keeps its own pointer to the window it registers with the application, so it can script
// failures beforehand and inspect the calls afterwards.
struct MainWindowTest : ::testing::Test {
  testkit::RecordingApp app;
  std::shared_ptr<testkit::FakeWindow> window = std::make_shared<testkit::FakeWindow>();
  log::LogCapture capture;
  void SetUp() override { app.set_main_window(window); }
};

TEST_F(MainWindowTest, RestoreRunsEveryStepInOrderAndLogsBeforeAndAfter) {
  window->set_visible(false);
  window->set_minimized(true);
  restore_main_window(app);
  // Staying on top is switched on before the focus step and off after it, so the window does not
  // remain pinned above others.
  const std::vector<std::string> expected{"unminimize", "show", "set_always_on_top(true)", "set_focus",
                                          "set_always_on_top(false)"};
  auto calls = window->calls();
  // State queries are dropped, so the test fixes the order of the actions but not how often the
  // state is read.
  std::erase_if(calls, [](const std::string& c) { return c.starts_with("is_") || c == "theme"; });
  EXPECT_EQ(calls, expected);
  const auto info = capture.messages(spdlog::level::info);
  // Stops the test before front() and back() are used on an empty list, and makes sure they are
  // two different lines. Further lines between them are allowed.
  ASSERT_GE(info.size(), 2u);
  EXPECT_EQ(info.front(), "[window] restoring main window (visible=false, minimized=true)");
  EXPECT_EQ(info.back(), "[window] main window restore complete (visible=true, minimized=false)");
}

// A failed "show" must not keep the focus step from being tried, and a refused focus leads to a
// request for the user's attention.
TEST_F(MainWindowTest, RestoreGoesOnAfterFailedStepsAndAsksForAttentionWithoutFocus) {
  window->fail("show", "no display");
  window->fail("set_focus", "refused");
  restore_main_window(app);
  EXPECT_TRUE(capture.contains("[window] failed to show main window: no display"));
  EXPECT_TRUE(capture.contains("[window] failed to focus main window: refused"));
  const auto calls = window->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "request_user_attention"), calls.end());
}

// Uses no fixture, because MainWindowTest would register a window.
TEST(MainWindow, RestoreWithoutWindowOnlyWarns) {
  testkit::RecordingApp app;
  log::LogCapture capture;
  restore_main_window(app);
  EXPECT_EQ(capture.messages(spdlog::level::warn),
            std::vector<std::string>{"[window] tray restore requested but main window was not found"});
}

TEST_F(MainWindowTest, CloseHidesToTheTrayInsteadOfClosing) {
  WindowEvent ev{WindowEventKind::CloseRequested, std::nullopt, false};
  // The answer travels back in the event: prevent_close must be true afterwards, or the window
  // would close instead of hiding.
  on_main_window_event(app, ev);
  EXPECT_TRUE(ev.prevent_close);
  const auto calls = window->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "hide"), calls.end());
  EXPECT_TRUE(capture.contains("[window] hiding main window to tray"));
  EXPECT_TRUE(app.exit_requests().empty());
}

TEST_F(MainWindowTest, TrayMenuShowRestoresQuitAsksForExitZeroOthersNothing) {
  // The unknown id goes first, while both records are still empty, so any reaction to it would
  // show.
  on_tray_menu_event(app, "other");
  EXPECT_TRUE(window->calls().empty());
  EXPECT_TRUE(app.exit_requests().empty());
  on_tray_menu_event(app, "show");
  EXPECT_FALSE(window->calls().empty());
  on_tray_menu_event(app, "quit");
  EXPECT_EQ(app.exit_requests(), std::vector<int>{0});
}

TEST_F(MainWindowTest, ThemeChangeSwapsTrayAndWindowIcons) {
  ASSERT_TRUE(app.create_tray(TraySpec{std::string(kTrayId), "Pallacor", std::nullopt, {}, {}, {}}));
  const Icon light{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
  // Light mode is expected to bring back this default icon, while dark mode uses the built-in one.
  app.set_default_window_icon(light);
  WindowEvent dark{WindowEventKind::ThemeChanged, Theme::Dark, false};
  on_main_window_event(app, dark);
  EXPECT_EQ(window->icon(), theme_icon::dark_tray_icon());
  EXPECT_TRUE(capture.contains("[theme] icons for Dark"));
  WindowEvent back{WindowEventKind::ThemeChanged, Theme::Light, false};
  on_main_window_event(app, back);
  EXPECT_EQ(window->icon(), light);
}

}  // namespace
}  // namespace pallacor::app

namespace pallacor::app {
namespace {

TEST(TrayMenu, LabelsInBothLanguages) {
  const auto labels = [](UiLanguage language) {
    std::vector<std::pair<std::string, std::string>> out;
    // Ids are compared along with labels: "show" and "quit" stay the same in both languages, as
    // on_tray_menu_event acts on the id.
    for (const auto& item : tray_menu(language)) out.emplace_back(item.id, item.label);
    return out;
  };
  EXPECT_EQ(labels(UiLanguage::De),
            (std::vector<std::pair<std::string, std::string>>{{"show", "Anzeigen"}, {"quit", "Beenden"}}));
  EXPECT_EQ(labels(UiLanguage::En),
            (std::vector<std::pair<std::string, std::string>>{{"show", "Show"}, {"quit", "Quit"}}));
}

}  // namespace
}  // namespace pallacor::app
