// The lines that the player's messages write, as a rule without a window.
#include <gtest/gtest.h>

#include <optional>

#include "app/StatusTexts.h"

using namespace playback;

namespace {

// One message and the three lines around it. Most rows start from a, b and c, three different
// texts, so a line that was cleared, kept or moved can be told apart.
struct StatusCase {
  const char* name;
  StatusMessage message;
  // Holds back the connecting, failed and title messages, which then leave the lines alone.
  // Buffering and the station's name are written all the same.
  bool pending;
  // When set, the network's name is passed along and takes the song line in place of the title
  // received; otherwise an empty string is passed and the title itself is shown.
  bool networkName;
  // before: description, song, speed
  const char* before[3];
  const char* after[3];
};

class StatusTexts : public testing::TestWithParam<StatusCase> {};

// textsAfter gets the old lines as an argument and returns the new ones, so each row runs by
// itself, without state from the row before.
TEST_P(StatusTexts, ChangeTheLinesAsSpecified) {
  const StatusCase& c = GetParam();
  const app::PlayerTexts before{QString::fromUtf8(c.before[0]), QString::fromUtf8(c.before[1]),
                                QString::fromUtf8(c.before[2])};
  const std::optional<app::PlayerTexts> changed =
      app::textsAfter(c.message, before, c.pending, c.networkName ? QStringLiteral("Сеть") : QString());
  // No value means that the message changes nothing, so the old lines are compared instead. A
  // returned copy equal to the old lines would pass as well.
  const app::PlayerTexts after = changed.value_or(before);
  EXPECT_EQ(after.description, QString::fromUtf8(c.after[0]));
  EXPECT_EQ(after.song, QString::fromUtf8(c.after[1]));
  EXPECT_EQ(after.speed, QString::fromUtf8(c.after[2]));
}

// Buffering at 42 writes the percentage into the description and clears the song, but keeps the
// speed. The title bytes CF E5 F1 ED FF are not valid UTF-8 and must be read as Windows-1251,
// giving Песня. An empty title moves the description down to the song line and leaves the
// description empty. The 40 of a failed connection appears in no line.
INSTANTIATE_TEST_SUITE_P(
    Codes, StatusTexts,
    testing::Values(
        StatusCase{
            "connecting", {PLAYER_CONNECTING}, false, false, {"a", "b", "c"}, {"подключение...", "", ""}},
        StatusCase{"connecting_pending", {PLAYER_CONNECTING}, true, false, {"a", "b", "c"}, {"a", "b", "c"}},
        StatusCase{"failed", {PLAYER_CONNECT_FAILED, 40}, false, false, {"a", "b", "c"}, {"", "b", "c"}},
        StatusCase{
            "failed_pending", {PLAYER_CONNECT_FAILED, 40}, true, false, {"a", "b", "c"}, {"a", "b", "c"}},
        StatusCase{"buffering",
                   {PLAYER_BUFFERING, 42},
                   false,
                   false,
                   {"a", "b", "c"},
                   {"буферизация... 42%", "", "c"}},
        StatusCase{"buffering_pending",
                   {PLAYER_BUFFERING, 7},
                   true,
                   false,
                   {"a", "b", "c"},
                   {"буферизация... 7%", "", "c"}},
        StatusCase{"station_name",
                   {PLAYER_STATION_NAME, 0, " Radio & One"},
                   true,
                   false,
                   {"a", "b", "c"},
                   {" Radio & One", "b", "c"}},
        StatusCase{"bitrate",
                   {PLAYER_BITRATE, 0, "128 КБит/с"},
                   false,
                   false,
                   {"a", "b", ""},
                   {"a", "b", "128 КБит/с"}},
        StatusCase{"title",
                   {PLAYER_TITLE, 0, "Artist - Song"},
                   false,
                   false,
                   {"a", "b", "c"},
                   {"a", "Artist - Song", "c"}},
        StatusCase{"title_cp1251",
                   {PLAYER_TITLE, 0, "\xcf\xe5\xf1\xed\xff"},
                   false,
                   false,
                   {"a", "b", "c"},
                   {"a", "Песня", "c"}},
        StatusCase{"title_pending", {PLAYER_TITLE, 0, "Song"}, true, false, {"a", "b", "c"}, {"a", "b", "c"}},
        StatusCase{"empty_title_moves_description",
                   {PLAYER_TITLE, 0, ""},
                   false,
                   false,
                   {"Станция", "b", "c"},
                   {"", "Станция", "c"}},
        StatusCase{"title_with_network_name",
                   {PLAYER_TITLE, 0, "Song"},
                   false,
                   true,
                   {"a", "b", "c"},
                   {"a", "Сеть", "c"}},
        StatusCase{"stopped", {PLAYER_STOPPED}, false, false, {"a", "b", "c"}, {"", "", ""}},
        StatusCase{"server_status",
                   {PLAYER_SERVER_STATUS, 0, "HTTP/1.0 200 OK"},
                   false,
                   false,
                   {"a", "b", "c"},
                   {"a", "b", "c"}},
        StatusCase{"unknown_code", {-5}, false, false, {"a", "b", "c"}, {"a", "b", "c"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
