/*
 * Starts the main window through FormCreate against a fake audio library, recorded message boxes
 * and a prepared station directory, then checks the controls, the exit code and the order of the
 * audio calls. The key file and the directory have to be written before FormCreate runs, because
 * it reads both during the call. The stream itself is opened by the player's worker, so tests that
 * look at the stream or the full call list first wait for that worker to end. Later cases choose
 * another station in a window that already plays. The window's corner and the status page's
 * address are checked as plain calculations, without a window.
 */
#include <QBuffer>
#include <QGuiApplication>
#include <QScreen>

#include "AppFixture.h"
#include "playback/Player.h"
#include "playback/PlayerStatus.h"
#include "ui/Label.h"
#include "ui/PictureArea.h"
#include "ui/PictureButton.h"
#include "ui/StationListBox.h"
#include "ui/TrackBar.h"

using apptest::AppFixture;
using apptest::waitUntil;
using playback::StreamHandle;
using testing::ElementsAre;

namespace {

const char* kNoWindow = "the window must not be shown after a fatal start-up failure";

// The call list is read twice: its first seven entries right after FormCreate, and the whole of it
// once the worker has ended. The first reading cannot ask for an exact list, since the worker may
// already have added calls of its own.
TEST_F(AppFixture, StartupOpensOutputThenSelectsAndPlaysFirstStation) {
  writeKey("tavenskoe");
  writeDirectory("tavenskoe", stationsJson(2));
  app::TMainForm& form = makeForm();

  ASSERT_EQ(form.FormCreate(), app::kExitOk);
  auto calls = audio_->calls();
  // Has to be an ASSERT: with fewer than seven calls, begin() + 7 below would run past the end of
  // the vector.
  ASSERT_GE(calls.size(), 7u);
  // The first station's stream is connected ahead once the directory has named it.
  EXPECT_THAT(
      std::vector<std::string>(calls.begin(), calls.begin() + 7),
      ElementsAre("GetVersion", "Init -1 44100 0", "SetConfig 21 1", "SetConfig 15 0", "SetConfigPtr 17 null",
                  "SetConfigPtr 65538 http://127.0.0.1:1/station0", "SetVolume"));
  // The test stores no volume beforehand, so the first one set is the level of a fresh start.
  EXPECT_FLOAT_EQ(audio_->volumes().front(), 0.8f);

  auto& ui = form.controls();
  EXPECT_EQ(ui.StationsListBox->count(), 2);
  EXPECT_EQ(ui.StationsListBox->selectedIndex(), 0);
  // CityLabel takes the name of the whole network, while CurrentCityLabel takes the city of the
  // selected station.
  EXPECT_EQ(ui.CityLabel->text(), QStringLiteral("Тавенское радио"));
  EXPECT_EQ(ui.CurrentCityLabel->text(), QStringLiteral("Город 0"));
  EXPECT_EQ(ui.CurrentFreqLabel->text(), QStringLiteral("100.0 FM"));
  EXPECT_FALSE(ui.AdPhoneImage->picture().isNull());
  EXPECT_FALSE(ui.AdLogoImage->picture().isNull());
  // isHidden is asked rather than isVisible because the window has not been shown: isVisible would
  // be false for both buttons, whereas isHidden tells which one was hidden explicitly.
  EXPECT_TRUE(ui.PlayButton->isHidden());
  EXPECT_FALSE(ui.PauseButton->isHidden());
  EXPECT_TRUE(boxes_.boxes.empty());
  EXPECT_FALSE(form.isVisible()) << "FormCreate prepares the window; showing it is the caller's";

  ASSERT_TRUE(waitUntil([&] { return !form.player().workerRunning(); }));
  // The whole list from the fake's fresh start: one output, one attempt, nothing more.
  EXPECT_THAT(audio_->calls(),
              ElementsAre("GetVersion", "Init -1 44100 0", "SetConfig 21 1", "SetConfig 15 0",
                          "SetConfigPtr 17 null", "SetConfigPtr 65538 http://127.0.0.1:1/station0",
                          "SetVolume", "StreamFree 0", "StreamCreateURL http://127.0.0.1:1/station0 9699328",
                          "ChannelSetSync 4", "ChannelSetSync 7", "ChannelPlay no-restart"));
}

// An empty directory leaves no station to select, so no later step fills the labels again and
// their emptied state can still be seen.
TEST_F(AppFixture, StartupEmptiesPlaceholdersAndPlacesWindowByWorkArea) {
  writeKey("tavenskoe");
  writeDirectory("tavenskoe", stationsJson(0));
  app::TMainForm& form = makeForm();
  ASSERT_EQ(form.FormCreate(), app::kExitOk);

  auto& ui = form.controls();
  for (ui::Label* label : {ui.DescriptionLabel, ui.SongLabel, ui.SpeedLabel, ui.CityLabel}) {
    EXPECT_TRUE(label->text().isEmpty()) << label->objectName().toStdString();
  }
  // The test's offscreen screen (offscreen-1920x1080.json) has no panel: the work area is all of it,
  // and the 300 x 391 window stands in its bottom-right corner.
  ASSERT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 1920, 1080))
      << "not the screen of offscreen-1920x1080.json (QT_QPA_PLATFORM)";
  // The corner is the work area's size less the window's: 1920 - 300 = 1620 across and 1080 - 391
  // = 689 down.
  EXPECT_EQ(form.size(), QSize(300, 391));
  EXPECT_EQ(form.pos(), QPoint(1620, 689)) << form.pos().x() << "," << form.pos().y();
}

// Rectangles and points are in logical pixels; ratio is the number of device pixels to one logical
// pixel. The screen gives the origin and the work area gives the size that the corner is measured
// from.
struct PlacementCase {
  QRect screen;
  QRect workArea;
  QPoint expected;
  qreal ratio = 1.0;
};

void PrintTo(const PlacementCase& c, std::ostream* os) {
  *os << "work area " << c.workArea.x() << "," << c.workArea.y() << " " << c.workArea.width() << "x"
      << c.workArea.height() << " on a screen at " << c.screen.x() << "," << c.screen.y() << " at scale "
      << c.ratio;
}

// placement is static and gets its geometry as arguments, so these cases need neither a form nor a
// real screen of the given size.
class Placement : public testing::TestWithParam<PlacementCase> {};

// The expected corner is the screen's origin plus the work area's size less the window's. With the
// second monitor at x = 1280 that is 1280 + 1920 - 300 = 2900 and 0 + 1040 - 391 = 649. Fractional
// scales can move it one logical pixel up and left.
TEST_P(Placement, CornerFollowsWorkAreaSizeFromScreenOrigin) {
  const auto& c = GetParam();
  const QPoint place = app::TMainForm::placement(c.screen, c.workArea, QSize(300, 391), c.ratio);
  EXPECT_EQ(place, c.expected) << place.x() << "," << place.y();
}

// In the last case plain subtraction gives row 1040 - 391 = 649. At 1.5 that is device row 973.5,
// rounded to 974, and the window's 587 rows would end at 1561, past the 1560 available. Row 648
// gives 972 + 587 = 1559 and fits.
INSTANTIATE_TEST_SUITE_P(
    WorkArea, Placement,
    testing::Values(
        // Task bar of 40 pixels at the bottom of a 1920 x 1080 screen.
        PlacementCase{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, {1620, 649}},
        // Task bar at the top: only the size counts, so the bottom edge stays 40 pixels up.
        PlacementCase{{0, 0, 1920, 1080}, {0, 40, 1920, 1040}, {1620, 649}},
        // Task bar at the left: the right edge stays its width short of the screen's edge.
        PlacementCase{{0, 0, 1920, 1080}, {60, 0, 1860, 1080}, {1560, 689}},
        // A primary monitor right of another one: the window stays on the primary monitor.
        PlacementCase{{1280, 0, 1920, 1080}, {1280, 0, 1920, 1040}, {2900, 649}},
        // Scaled screens of 2560 x 1600 device pixels, as Qt reports them in logical pixels. The
        // window's device pixels (375 x 489, 450 x 587, 600 x 782) end at the screen's last ones; at
        // 1.5 the logical corner (1407, 676) would put its last row one pixel below the screen.
        PlacementCase{{0, 0, 2048, 1280}, {0, 0, 2048, 1280}, {1748, 889}, 1.25},
        PlacementCase{{0, 0, 1707, 1067}, {0, 0, 1707, 1067}, {1406, 675}, 1.5},
        PlacementCase{{0, 0, 1280, 800}, {0, 0, 1280, 800}, {980, 409}, 2.0},
        // A 40-pixel panel at 1.5 leaves a work area of 1560 device rows (1040 logical).
        PlacementCase{{0, 0, 1707, 1067}, {0, 0, 1707, 1040}, {1406, 648}, 1.5}));

// A single station is listed but not selected, just like none at all: the first station starts by
// itself in the tests here that have two. Both counts must therefore give the same labels, buttons
// and audio calls.
TEST_F(AppFixture, OneOrNoStationSelectsNothing) {
  for (int count : {0, 1}) {
    SCOPED_TRACE(count);
    writeKey("net");
    writeDirectory("net", stationsJson(count));
    app::TMainForm& form = makeForm();
    audio_->clearCalls();  // the round before's form has gone, and freed its output
    ASSERT_EQ(form.FormCreate(), app::kExitOk);
    auto& ui = form.controls();
    EXPECT_EQ(ui.StationsListBox->count(), count);
    EXPECT_EQ(ui.StationsListBox->selectedIndex(), -1);
    // These two labels keep the text they have before any selection; unlike the description, song
    // and speed lines, the start does not empty them.
    EXPECT_EQ(ui.CurrentCityLabel->text(), QStringLiteral("Ульяновск"));
    EXPECT_EQ(ui.CurrentFreqLabel->text(), QStringLiteral("103.5 FM"));
    EXPECT_TRUE(ui.CityLabel->text().isEmpty());
    EXPECT_FALSE(ui.PlayButton->isHidden());
    EXPECT_FALSE(form.player().workerRunning());
    // The output is opened and set up; no stream.
    EXPECT_THAT(audio_->calls(), ElementsAre("GetVersion", "Init -1 44100 0", "SetConfig 21 1",
                                             "SetConfig 15 0", "SetConfigPtr 17 null", "SetVolume"));
  }
}

// One way for the start to fail, and the box and exit code it must give. The fields from version
// to key arrange the failure; the rest are expectations.
struct FatalCase {
  const char* name;
  std::uint32_t version;
  bool initSucceeds;
  bool keyFile;
  // Puts a folder where the key file belongs, so the path exists but cannot be read as a file. It
  // must end like a missing file.
  bool keyIsFolder;
  bool serverUp;
  const char* key;
  int exitCode;
  const char* text;
  // Whether the box has an owner window. The wrong library version is reported without one, the
  // later failures with one.
  bool owned;
  app::MessageBoxes::Icon icon;
};

class FatalStartup : public AppFixture, public testing::WithParamInterface<FatalCase> {};

// Everything a case does not break is left working, and the directory is written in each of them,
// so the failure can come from the arranged step alone. One box is expected, which also shows that
// the start stops at the first failure.
TEST_P(FatalStartup, ShowsItsBoxAndEndsWithExitCode) {
  const FatalCase& c = GetParam();
  audio_->version = c.version;
  audio_->initSucceeds = c.initSucceeds;
  // Set in each case, but the number appears in the text of no_output alone; the other texts show
  // code 0 or no code, so an audio error must not leak into them.
  audio_->initError = 23;
  writeDirectory("tavenskoe", stationsJson(2));
  if (c.keyFile) writeKey(c.key);
  if (c.keyIsFolder) std::filesystem::create_directories(dir_ / "install" / "url.dat");
  // A local port that was free when picked has no listener, so the directory request fails without
  // leaving the machine.
  app::TMainForm& form =
      makeForm(c.serverUp ? std::string() : "127.0.0.1:" + std::to_string(testsupport::freePort()));

  EXPECT_EQ(form.FormCreate(), c.exitCode);
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text, QString::fromUtf8(c.text));
  EXPECT_TRUE(boxes_.boxes[0].caption.isEmpty());
  EXPECT_EQ(boxes_.boxes[0].owner != nullptr, c.owned);
  EXPECT_EQ(boxes_.boxes[0].icon, c.icon);
  EXPECT_FALSE(form.isVisible()) << kNoWindow;
  EXPECT_TRUE(form.controls().StationsListBox->count() == 0) << "nothing of a failed start-up is used";
}

using Icon = app::MessageBoxes::Icon;
// The version is judged by its upper 16 bits: 0x02040000 and 0x0204FFFF both get past the check
// and fail at a later step, while 0x02030000 and 0x02050001 are refused.
INSTANTIATE_TEST_SUITE_P(
    Failures, FatalStartup,
    testing::Values(
        FatalCase{"version_2_3", 0x02030000, true, true, false, true, "tavenskoe",
                  app::kExitWrongAudioVersion, "Загружена неверная версия bass.dll.", false, Icon::kError},
        FatalCase{"version_2_5", 0x02050001, true, true, false, true, "tavenskoe",
                  app::kExitWrongAudioVersion, "Загружена неверная версия bass.dll.", false, Icon::kError},
        FatalCase{"no_output", 0x02040000, false, true, false, true, "tavenskoe", app::kExitNoAudioOutput,
                  "Невозможно инициализировать устройство.\r\n(код ошибки: 23)", true, Icon::kNone},
        FatalCase{"no_key_file", 0x0204FFFF, true, false, false, true, "tavenskoe", app::kExitNoKeyFile,
                  "Файл настроек отсутствует.\r\n(код ошибки: 0)", true, Icon::kNone},
        FatalCase{"key_file_is_folder", 0x02040000, true, false, true, true, "tavenskoe", app::kExitNoKeyFile,
                  "Файл настроек отсутствует.\r\n(код ошибки: 0)", true, Icon::kNone},
        FatalCase{"directory_unreachable", 0x02040000, true, true, false, false, "tavenskoe",
                  app::kExitNoDirectory, "Ошибка соединения с сервером.\r\n(код ошибки: 0)", true,
                  Icon::kNone},
        FatalCase{"unknown_network", 0x02040000, true, true, false, true, "nosuchkey", app::kExitNoDirectory,
                  "Ошибка соединения с сервером.\r\n(код ошибки: 0)", true, Icon::kNone}),
    [](const auto& info) { return std::string(info.param.name); });

// The first station's phone picture is null in the directory, which counts as a picture that
// failed. That costs one box, but the start goes on to the logo and the stream and returns
// success. The second station's empty addresses raise no box, since it is not selected.
TEST_F(AppFixture, FailedPictureAtStartupShowsStandardBoxAndStillPlays) {
  writeKey("tavenskoe");
  writeDirectory("tavenskoe",
                 "{\"name\": \"Сеть\", \"stations\": ["
                 "{\"url\": \"http://127.0.0.1:1/a\", \"city\": \"Самара\", \"freq\": \"99.1 FM\", "
                 "\"ad_logo\": \"" +
                     pictureUrl("logo.png") +
                     "\", \"ad_phone\": null},"
                     "{\"url\": \"http://127.0.0.1:1/b\", \"city\": \"Казань\", \"freq\": \"1\", "
                     "\"ad_logo\": \"\", \"ad_phone\": \"\"}]}");
  app::TMainForm& form = makeForm();
  EXPECT_EQ(form.FormCreate(), app::kExitOk);

  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].caption, QStringLiteral("lumofm"));
  EXPECT_EQ(boxes_.boxes[0].icon, app::MessageBoxes::Icon::kError);
  // The wording depends on the error, so just its closing full stop is checked.
  EXPECT_TRUE(boxes_.boxes[0].text.endsWith(QLatin1Char('.')));
  auto& ui = form.controls();
  EXPECT_EQ(ui.CurrentCityLabel->text(), QStringLiteral("Самара"));
  EXPECT_EQ(ui.CityLabel->text(), QStringLiteral("Сеть"));
  EXPECT_TRUE(ui.AdPhoneImage->picture().isNull());
  EXPECT_FALSE(ui.AdLogoImage->picture().isNull()) << "the logo still comes after the phone picture failed";
  EXPECT_FALSE(ui.PauseButton->isHidden()) << "and the first station plays";
  ASSERT_TRUE(waitUntil([&] { return !form.player().workerRunning(); }));
  // The fake writes numbers in decimal: 0x940000 is the 9699328 seen in the other call lists.
  EXPECT_THAT(audio_->calls(),
              testing::Contains("StreamCreateURL http://127.0.0.1:1/a " + std::to_string(0x940000)));
}

}  // namespace

namespace {

// Begins each test with the first of two stations playing and its pictures loaded, so that a test
// can choose the second and compare with what was there before.
class Selection : public AppFixture {
 protected:
  // The caller decides the second station's pictures; the first one's are good files. The return
  // waits for the worker to end, so the stream handle can be read and the recorded calls cleared
  // without the start adding more.
  app::TMainForm& started(const std::string& phone2, const std::string& logo2) {
    writeKey("k");
    writeDirectory("k",
                   "{\"name\": \"Сеть\", \"stations\": ["
                   "{\"url\": \"http://127.0.0.1:1/a\", \"city\": \"Самара\", \"freq\": \"99.1 FM\", "
                   "\"ad_logo\": \"" +
                       pictureUrl("logo.png") + "\", \"ad_phone\": \"" + pictureUrl("phone.png") +
                       "\"},"
                       "{\"url\": \"http://127.0.0.1:1/b\", \"city\": \"Казань\", \"freq\": \"101.7 FM\", "
                       "\"ad_logo\": \"" +
                       logo2 + "\", \"ad_phone\": \"" + phone2 + "\"}]}");
    app::TMainForm& form = makeForm();
    // EXPECT and not ASSERT, because a GoogleTest ASSERT returns without a value and cannot be
    // used in a function that returns a form.
    EXPECT_EQ(form.FormCreate(), app::kExitOk);
    EXPECT_TRUE(waitUntil([&] { return !form.player().workerRunning(); }));
    return form;
  }
};

// A PNG file whose header claims `width` x `height`, with the data of a 1 x 1 picture behind it.
std::string pngClaiming(std::uint32_t width, std::uint32_t height) {
  // A PNG has an 8-byte signature, then the IHDR chunk: length at 8, type at 12, width at 16,
  // height at 20 and its checksum at 29. Changing the size in place keeps the rest of the file
  // valid.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImage(1, 1, QImage::Format_ARGB32).save(&buffer, "PNG");
  std::string png = bytes.toStdString();
  // PNG numbers are big-endian, so the highest byte goes first: 20000 is 0x4E20 and is written as
  // 00 00 4E 20.
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<char>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<char>(height >> (24 - 8 * i));
  }
  // The checksum must match the changed size. Otherwise a reader could reject the header as
  // damaged, and the test would no longer show what happens to a huge picture.
  std::uint32_t crc = 0xFFFFFFFFu;  // of the chunk's type and data
  for (int i = 12; i < 29; ++i) {
    crc ^= static_cast<unsigned char>(png[i]);
    // 0u - (crc & 1u) is all ones when the lowest bit is set and zero when it is not, so the
    // polynomial is applied just for set bits, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc = ~crc;
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  return png;
}

// Each round starts a new form on the first station, chooses the second and checks pictures,
// labels, box and audio together. A picture that fails may cost no more than itself: the other one
// is still loaded and the station still changes.
TEST_F(Selection, PictureThatCannotBeHadKeepsTheOldOneAndTheNewStationStillPlays) {
  // The length is given because the data holds a zero byte; built from the literal alone, the
  // string would end after four bytes.
  testsupport::writeFile(dir_ / "pictures" / "photo.jpg", std::string("\xff\xd8\xff\xe0\x00\x10JFIF", 10));
  testsupport::writeFile(dir_ / "pictures" / "bomb.png", pngClaiming(20000, 20000));
  writePicture("phone2.png", QSize(50, 20));
  writePicture("logo2.png", QSize(60, 30));
  writePicture("long.png", QSize(5000, 40));
  struct Case {
    const char* name;
    std::string phone, logo;
    bool phoneReplaced, logoReplaced;
    bool box;
  };
  // both_fail expects one box as well, so two failures in one selection are reported once. An
  // empty address counts as a failure too.
  const Case cases[] = {
      {"missing_phone", pictureUrl("nothing.png"), pictureUrl("logo2.png"), false, true, true},
      {"jpeg_phone", pictureUrl("photo.jpg"), pictureUrl("logo2.png"), false, true, true},
      {"empty_phone", "", pictureUrl("logo2.png"), false, true, true},
      {"missing_logo", pictureUrl("phone2.png"), pictureUrl("nothing.png"), true, false, true},
      {"both_fail", pictureUrl("nothing.png"), pictureUrl("photo.jpg"), false, false, true},
      {"claims_400_megapixels", pictureUrl("bomb.png"), pictureUrl("logo2.png"), false, true, true},
      {"long_thin_picture_is_shown_clipped", pictureUrl("long.png"), pictureUrl("logo2.png"), true, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.boxes.clear();
    app::TMainForm& form = started(c.phone, c.logo);
    auto& ui = form.controls();
    const QImage oldPhone = ui.AdPhoneImage->picture();
    const QImage oldLogo = ui.AdLogoImage->picture();
    const StreamHandle playing = form.player().stream();
    // A zero handle would mean that nothing was playing, and the check that the old stream was
    // freed would have no stream to look at.
    ASSERT_NE(playing, 0u);
    // Drops the calls of the start, so the exact list below holds what the selection caused.
    audio_->clearCalls();

    emit ui.StationsListBox->itemSelected(1);  // as the user's click raises it

    ASSERT_EQ(boxes_.boxes.size(), c.box ? 1u : 0u) << "the standard error box, once";
    if (c.box) {
      EXPECT_EQ(boxes_.boxes[0].caption, QStringLiteral("lumofm"));
    }
    EXPECT_EQ(ui.CurrentCityLabel->text(), QStringLiteral("Казань"));
    EXPECT_EQ(ui.CurrentFreqLabel->text(), QStringLiteral("101.7 FM"));
    // QImage compares contents, so a new picture has to differ from the first station's to count
    // as replaced.
    EXPECT_EQ(ui.AdPhoneImage->picture() != oldPhone, c.phoneReplaced);
    EXPECT_EQ(ui.AdLogoImage->picture() != oldLogo, c.logoReplaced);
    ASSERT_TRUE(waitUntil([&] { return !form.player().workerRunning(); }));
    EXPECT_TRUE(audio_->stream(playing)->freed) << "the old station stops";
    EXPECT_NE(form.player().stream(), 0u);
    EXPECT_THAT(audio_->calls(),
                ElementsAre("StreamFree " + std::to_string(playing), "StreamFree 0",
                            "StreamCreateURL http://127.0.0.1:1/b 9699328", "ChannelSetSync 4",
                            "ChannelSetSync 7", "ChannelPlay no-restart"))
        << "the chosen station is the one that plays";
    EXPECT_FALSE(ui.PauseButton->isHidden());
  }
}

// With two stations the valid indexes are 0 and 1, so -1 and 2 lie just outside either end.
// Neither may touch the label or reach the audio library.
TEST_F(Selection, OutOfRangeIndexChangesNothing) {
  app::TMainForm& form = started(pictureUrl("phone.png"), pictureUrl("logo.png"));
  audio_->clearCalls();
  for (int index : {-1, 2}) form.StationsListBoxItemSelected(index);
  EXPECT_EQ(form.controls().CurrentCityLabel->text(), QStringLiteral("Самара"));
  EXPECT_THAT(audio_->calls(), testing::IsEmpty());
}

// The old stream must be freed and not merely left behind, and the new one must have a handle of
// its own. The wait comes first because the worker opens the new stream.
TEST_F(Selection, ChoosingAnotherStationReplacesThePlayingOne) {
  app::TMainForm& form = started(pictureUrl("phone.png"), pictureUrl("logo.png"));
  const StreamHandle first = form.player().stream();
  form.StationsListBoxItemSelected(1);
  ASSERT_TRUE(waitUntil([&] { return !form.player().workerRunning(); }));
  EXPECT_TRUE(audio_->stream(first)->freed);
  EXPECT_EQ(form.session().stationUrl(), "http://127.0.0.1:1/b");
  EXPECT_NE(form.player().stream(), first);
  EXPECT_FALSE(form.controls().AdLogoImage->picture().isNull());
}

}  // namespace

namespace {

// The streaming host setting names the status page's host and, optionally, its port.
struct StatusPageCase {
  // A host alone or host:port; an IPv6 address stands in square brackets.
  const char* host;
  const char* url;
};

class StatusPageAddress : public testing::TestWithParam<StatusPageCase> {};

TEST_P(StatusPageAddress, PortFromTheSettingOrTheStandardOne) {
  // The middle value is the streaming host; the other two are fillers that must not show up in the
  // address.
  app::ServerAddresses servers{"d", GetParam().host, "u"};
  EXPECT_EQ(servers.statusPageUrl(), GetParam().url);
}

// A colon inside the brackets belongs to the address: [::1] has no port and gets 8000, while
// [::1]:9000 keeps its own. A given port is written out even when it is 80.
INSTANTIATE_TEST_SUITE_P(Hosts, StatusPageAddress,
                         testing::Values(StatusPageCase{"127.0.0.1", "http://127.0.0.1:8000/"},
                                         StatusPageCase{"127.0.0.1:41234", "http://127.0.0.1:41234/"},
                                         StatusPageCase{"radio.example", "http://radio.example:8000/"},
                                         StatusPageCase{"radio.example:80", "http://radio.example:80/"},
                                         StatusPageCase{"[::1]", "http://[::1]:8000/"},
                                         StatusPageCase{"[::1]:9000", "http://[::1]:9000/"}));

}  // namespace
