// Which Qt platform the player starts on, from the session's displays and the user's own choice.
#include <gtest/gtest.h>

#include "app/DisplayChoice.h"

namespace {

struct ChoiceCase {
  // Becomes the suffix of the generated test's name, so it must be unique in the table and hold
  // only letters, digits and underscores.
  const char* name;
  // The rows list these without a program name in front.
  QStringList arguments;
  app::DisplayEnvironment environment;  // QT_QPA_PLATFORM, DISPLAY, WAYLAND_DISPLAY, XDG_SESSION_TYPE
  const char* chosen;                   // nullptr: Qt's own choice stands
};

class DisplayChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(DisplayChoice, KeepsXWhereThereIsXAndTheUsersChoiceAlways) {
  const ChoiceCase& c = GetParam();
  const std::optional<QString> chosen = app::chosenQtPlatform(c.arguments, c.environment);
  if (c.chosen) {
    // An empty result is turned into a readable placeholder, so a missing choice fails the
    // comparison with a clear message.
    EXPECT_EQ(chosen.value_or(QStringLiteral("(Qt's own)")), QString::fromLatin1(c.chosen));
  } else {
    EXPECT_FALSE(chosen.has_value()) << "chose " << qPrintable(chosen.value_or(QString()));
  }
}

// The rows pin an order of precedence. A non-empty QT_QPA_PLATFORM, or a platform option followed
// by a value, leaves the choice to Qt. Otherwise DISPLAY gives xcb even in a Wayland session, and
// without it either WAYLAND_DISPLAY or the session type "wayland" gives wayland. The near misses
// matter too: "-platform" as the last argument has no value and is ignored, so ":0" still gives
// xcb, and "platform" without a dash is no option.
INSTANTIATE_TEST_SUITE_P(
    Sessions, DisplayChoice,
    testing::Values(
        ChoiceCase{"x_session", {}, {{}, ":0", {}, "x11"}, "xcb"},
        ChoiceCase{"wayland_with_xwayland", {}, {{}, ":0", "wayland-0", "wayland"}, "xcb"},
        ChoiceCase{"xwayland_without_session_type", {}, {{}, ":1", "wayland-1", {}}, "xcb"},
        ChoiceCase{"wayland_only", {}, {{}, {}, "wayland-0", "wayland"}, "wayland"},
        ChoiceCase{
            "wayland_only_without_session_type", {}, {{}, {}, "/run/user/1000/wayland-1", {}}, "wayland"},
        ChoiceCase{"wayland_session_without_display_names", {}, {{}, {}, {}, "wayland"}, "wayland"},
        ChoiceCase{"no_display_at_all", {}, {{}, {}, {}, "tty"}, nullptr},
        ChoiceCase{"nothing_known", {}, {}, nullptr},
        ChoiceCase{"user_chose_wayland", {}, {"wayland", ":0", "wayland-0", "wayland"}, nullptr},
        ChoiceCase{"user_chose_offscreen", {}, {"offscreen", ":0", {}, "x11"}, nullptr},
        ChoiceCase{"empty_variable_is_no_choice", {}, {"", ":0", "wayland-0", "wayland"}, "xcb"},
        ChoiceCase{"platform_option", {"-platform", "wayland"}, {{}, ":0", "wayland-0", "wayland"}, nullptr},
        ChoiceCase{"platform_option_two_dashes",
                   {"--settings", "--platform", "wayland"},
                   {{}, ":0", "wayland-0", {}},
                   nullptr},
        ChoiceCase{"platform_option_without_value", {"-platform"}, {{}, ":0", "wayland-0", {}}, "xcb"},
        ChoiceCase{
            "platform_as_a_value_of_nothing", {"--quit", "platform"}, {{}, {}, "wayland-0", {}}, "wayland"}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

}  // namespace
