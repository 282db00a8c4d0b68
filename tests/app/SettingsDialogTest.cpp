/*
 * Drives the settings dialog through the main form and checks what reaches the settings store, the
 * autostart entry, the audio library and the message boxes. Key and directory are written first,
 * then come FormCreate() and CreateSettingsForm(); the dialog's controls are used only after that.
 * Opening the dialog holds the caller until it closes, so a zero-delay timer is set beforehand and
 * plays the user from inside the dialog's event loop. The fake library records every device
 * opening, and the tables compare only those made after start-up.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTimer>
#include <optional>

#include "AppFixture.h"
#include "platform/FileVersion.h"
#include "playback/Player.h"
#include "settings/Autostart.h"
#include "settings/FileRegistry.h"
#include "settings/Utf16.h"
#include "settings/XdgPaths.h"
#include "ui/PictureButton.h"
#include "ui/SettingsForm.h"

using apptest::AppFixture;
using apptest::waitUntil;

namespace {

// One row of the table: what is stored beforehand, what the user does in the dialog, and what must
// be seen and stored. An empty optional leaves the setting or entry unwritten.
struct ApplyCase {
  const char* name;
  std::optional<int> storedDevice;
  std::optional<std::string> autostartText;  // "QUOTED" stands for the program's own quoted path
  bool check;
  int select;  // -2: leave the list as it is
  bool accept;
  // expected
  bool shownChecked;
  // -1 when the stored device has no place in the list, as with device 3 where only two exist.
  int shownIndex;
  std::optional<std::string> autostartAfter;  // nullopt: no entry
  // 12345 is the fallback given to the read at the end, so here it means that nothing was ever
  // stored.
  int deviceAfter;
  std::vector<int> inits;  // devices the output was opened on after start-up
};

class SettingsApply : public AppFixture, public testing::WithParamInterface<ApplyCase> {
 protected:
  // The entry's text as the user's autostart shows it: the program's path in double quotes.
  std::string quoted() const { return "\"" + executable().string() + "\""; }
  // The table is built before the program's path is known, so rows use a placeholder that is
  // replaced while the test runs.
  std::string resolve(const std::string& text) const { return text == "QUOTED" ? quoted() : text; }
};

TEST_P(SettingsApply, WritesOnlyWhatChangedOnOk) {
  const ApplyCase& c = GetParam();
  writeKey("k");
  writeDirectory("k", stationsJson(0));
  if (c.storedDevice)
    settings::openIniFile(executable())->WriteInteger("settings", "device", *c.storedDevice);
  if (c.autostartText) {
    auto run = settings::openAutostart();
    // The entry is written the regular way first, which creates the file; a row with other text
    // then only swaps its Exec line.
    run->write(executable());
    if (resolve(*c.autostartText) != quoted()) {
      // A foreign or stale entry: the same file with other text.
      const auto file = dir_ / "config" / "autostart" / "tavenskoe.desktop";
      std::string text = testsupport::readFile(file);
      const std::string exec = "Exec=" + quoted();
      // If the expected Exec text were not in the file, find() would give npos and replace() would
      // throw, so the test cannot run on with an entry it did not prepare.
      text.replace(text.find(exec), exec.size(), "Exec=" + resolve(*c.autostartText));
      testsupport::writeFile(file, text);
    }
  }
  app::TMainForm& form = makeForm();
  ASSERT_EQ(form.FormCreate(), app::kExitOk);
  form.CreateSettingsForm();
  // Counted after FormCreate(), so the opening done at start-up stays out of the comparison.
  const size_t initsBefore = audio_->initDevices().size();

  bool shownChecked = false;
  // No list position can be -99, so a timer that never ran shows up as a mismatch.
  int shownIndex = -99;
  // Capturing by reference works because SettingsMenuItemClick() returns only after the dialog has
  // closed. What the dialog shows is read before anything is changed.
  QTimer::singleShot(0, [&] {
    ui::TSettingsForm* dialog = form.SettingsForm;
    shownChecked = dialog->AutostartCheckBox->isChecked();
    shownIndex = dialog->SoundCardComboBox->currentIndex();
    dialog->AutostartCheckBox->setChecked(c.check);
    if (c.select != -2) dialog->SoundCardComboBox->setCurrentIndex(c.select);
    if (c.accept)
      dialog->accept();
    else
      dialog->reject();
  });
  form.SettingsMenuItemClick();

  EXPECT_EQ(shownChecked, c.shownChecked);
  EXPECT_EQ(shownIndex, c.shownIndex);
  // An absent entry reads as empty text.
  const std::string after = settings::openAutostart()->readText();
  if (c.autostartAfter)
    EXPECT_EQ(after, resolve(*c.autostartAfter));
  else
    EXPECT_TRUE(after.empty()) << after;
  // The odd fallback tells "never written" from a stored 0: the first row expects 12345, while
  // choosing the default after device 2 expects 0.
  EXPECT_EQ(form.session().settingsStore()->ReadInteger("settings", "device", 12345), c.deviceAfter);
  const auto inits = audio_->initDevices();
  // Takes the tail of the list: with one opening before the dialog and a second one to -1 after
  // it, the slice is {-1}.
  EXPECT_EQ(std::vector<int>(inits.begin() + static_cast<long>(initsBefore), inits.end()), c.inits);
  EXPECT_TRUE(boxes_.boxes.empty());
}

// OK writes only on a difference. Stored 1 with 1 selected opens nothing; stored 2 with 0 selected
// stores 0 and opens -1, the default; stored 3 is shown as -1, and plain OK then stores -1 and
// opens -1. An entry with another path shows as unchecked and survives OK untouched, whereas
// unchecking the program's own entry deletes it. Cancel drops both changes.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsApply,
    testing::Values(
        ApplyCase{"device_0_unchanged",
                  std::nullopt,
                  std::nullopt,
                  false,
                  -2,
                  true,
                  false,
                  0,
                  std::nullopt,
                  12345,
                  {}},
        ApplyCase{"device_3_of_2", 3, std::nullopt, false, -2, true, false, -1, std::nullopt, -1, {-1}},
        ApplyCase{"default_after_device_2", 2, std::nullopt, false, 0, true, false, 2, std::nullopt, 0, {-1}},
        ApplyCase{"same_device", 1, std::nullopt, false, 1, true, false, 1, std::nullopt, 1, {}},
        ApplyCase{"path_in_other_case_unchanged",
                  std::nullopt,
                  "\"/TMP/OTHER/LUMOFM.RADIO\"",
                  false,
                  -2,
                  true,
                  false,
                  0,
                  "\"/TMP/OTHER/LUMOFM.RADIO\"",
                  12345,
                  {}},
        ApplyCase{
            "uncheck_deletes", std::nullopt, "QUOTED", false, -2, true, true, 0, std::nullopt, 12345, {}},
        ApplyCase{"check_writes_quoted_path",
                  std::nullopt,
                  std::nullopt,
                  true,
                  -2,
                  true,
                  false,
                  0,
                  "QUOTED",
                  12345,
                  {}},
        ApplyCase{
            "cancel_after_changing_both", 1, std::nullopt, true, 2, false, false, 1, std::nullopt, 1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppFixture, DeviceChangeWhilePlayingRestartsTheStationOnTheNewDevice) {
  writeKey("k");
  writeDirectory("k", stationsJson(2));
  app::TMainForm& form = makeForm();
  ASSERT_EQ(form.FormCreate(), app::kExitOk);
  form.CreateSettingsForm();
  ASSERT_TRUE(waitUntil([&] { return !form.player().workerRunning(); }));
  // The old handle is kept, since a nonzero handle at the end would not by itself prove a restart;
  // the old stream being freed does.
  const auto before = form.player().stream();
  QTimer::singleShot(0, [&] {
    form.SettingsForm->SoundCardComboBox->setCurrentIndex(2);
    form.SettingsForm->accept();
  });
  form.SettingsMenuItemClick();
  // The restarted station connects on the worker again, so the new handle is read only after it
  // ends.
  ASSERT_TRUE(waitUntil([&] { return !form.player().workerRunning(); }));
  EXPECT_EQ(audio_->initDevices().back(), 2);
  EXPECT_TRUE(audio_->stream(before)->freed);
  EXPECT_NE(form.player().stream(), 0u);
  // isHidden() tells whether the button itself was hidden, and so does not depend on the window
  // being on screen.
  EXPECT_FALSE(form.controls().PauseButton->isHidden());
}

TEST_F(AppFixture, FailingDeviceIsStoredAndReported) {
  writeKey("k");
  writeDirectory("k", stationsJson(2));
  app::TMainForm& form = makeForm();
  ASSERT_EQ(form.FormCreate(), app::kExitOk);
  form.CreateSettingsForm();
  ASSERT_TRUE(waitUntil([&] { return !form.player().workerRunning(); }));
  // Switched only after start-up, so the first opening succeeds and just the one asked for by the
  // dialog fails.
  audio_->initSucceeds = false;
  QTimer::singleShot(0, [&] {
    form.SettingsForm->SoundCardComboBox->setCurrentIndex(1);
    form.SettingsForm->accept();
  });
  form.SettingsMenuItemClick();
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  // Only the beginning is compared; what follows the line break is left open.
  EXPECT_TRUE(boxes_.boxes[0].text.startsWith(QStringLiteral("Невозможно инициализировать устройство.\r\n")));
  // The fallback is 0, so reading 1 proves that the choice was stored even though the device could
  // not be opened.
  EXPECT_EQ(form.session().settingsStore()->ReadInteger("settings", "device", 0), 1);
  EXPECT_FALSE(form.controls().PlayButton->isHidden()) << "playback stays stopped";
}

TEST_F(AppFixture, DialogListsTheLibrarysDevicesAndTheVersion) {
  writeKey("k");
  writeDirectory("k", stationsJson(0));
  // Set before the form is made, so that the dialog's list is filled from these names.
  audio_->devices = {"Встроенный звук", "USB"};
  // The program file carries its version stamp; the dialog shows what it reads there.
  testsupport::writeFile(executable(), std::string(1000, '\x7f') + std::string(platform::kFileVersionMarker) +
                                           "3.1.4" + std::string(1, '\0') + std::string(1000, '\x01'));
  app::TMainForm& form = makeForm();
  ASSERT_EQ(form.FormCreate(), app::kExitOk);
  form.CreateSettingsForm();
  // The marker sits between two runs of 1000 filler bytes, so it has to be found inside the file.
  // The zero byte ends the text "3.1.4", and the label puts a "v" in front.
  EXPECT_EQ(form.SettingsForm->VersionLabel->text(), QStringLiteral("v3.1.4"));
  QComboBox* list = form.SettingsForm->SoundCardComboBox;
  // The two library devices plus the default entry at position 0, which moves the first real
  // device to position 1.
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->itemText(0), QStringLiteral("[По умолчанию]"));
  EXPECT_EQ(list->itemText(1), QStringLiteral("Встроенный звук"));
  EXPECT_EQ(list->itemText(2), QStringLiteral("USB"));
}

// What goes wrong on the way: the autostart entry cannot be written, or the stored device is not text.
// The handler runs as the menu runs it, so an error ends in the standard error box.
struct FailureCase {
  const char* name;
  bool autostartUnwritable;  // a file stands where the autostart folder belongs
  bool deviceAsNumber;       // "device" stored with another type than text while the program runs
  // The state the autostart box is given before OK; every row also selects device 2.
  bool check;
  // expected
  bool dialogShown;
  const char* box;  // "" for none
  int deviceAfter;  // -99: still the number that was stored
  std::vector<int> inits;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Compared with the whole box text, so any change of wording in the store's errors must be
// repeated here.
const char* const kNotWritten = "Failed to set data for 'tavenskoe'";
const char* const kNotText = "Invalid data type for 'device'";

class SettingsFailure : public AppFixture, public testing::WithParamInterface<FailureCase> {};

TEST_P(SettingsFailure, ShowsTheStoresErrorAndAppliesNothingAfterIt) {
  const FailureCase& c = GetParam();
  writeKey("k");
  writeDirectory("k", stationsJson(0));
  // Every row starts from device 1 stored as text, so an untouched setting still reads 1
  // afterwards.
  settings::openIniFile(executable())->WriteInteger("settings", "device", 1);
  // A plain file with the folder's name keeps the folder from being created, so no entry can be
  // written into it.
  if (c.autostartUnwritable) testsupport::writeFile(dir_ / "config" / "autostart", "not a folder");
  app::TMainForm& form = makeForm();
  ASSERT_EQ(form.FormCreate(), app::kExitOk);
  form.CreateSettingsForm();
  ASSERT_TRUE(boxes_.boxes.empty());
  // The path of the ini store's "settings" section in the registry file, used both to spoil the
  // value and to read it back.
  settings::KeyPath key = settings::IniFile::storeKeyPathFor(executable());
  key.push_back("settings");
  // Done after start-up, which has already read the device as text; the error then first appears
  // when the menu item is used.
  if (c.deviceAsNumber) {
    settings::FileRegistry registry(settings::registryFilePath());
    auto handle = registry.createKey(settings::kCurrentUser, key);
    ASSERT_TRUE(handle.ok());
    // The four bytes are a little-endian 1, the same number as before. Only the type differs, so
    // the error comes from the type and not the value.
    ASSERT_TRUE(registry.setValue(handle.value, "device", {settings::kRegDword, {1, 0, 0, 0}}).ok());
    registry.closeKey(handle.value);
  }
  const size_t initsBefore = audio_->initDevices().size();

  bool shown = false;
  // Kept apart from shown: it says that the timer ran, even where no dialog was on screen.
  bool looked = false;
  QTimer::singleShot(0, [&] {
    looked = true;
    shown = form.SettingsForm->isVisible();
    if (!shown) return;
    form.SettingsForm->AutostartCheckBox->setChecked(c.check);
    form.SettingsForm->SoundCardComboBox->setCurrentIndex(2);
    form.SettingsForm->accept();
  });
  form.controls().SettingsMenuItem->trigger();
  ASSERT_TRUE(waitUntil([&] { return looked; }));  // also when no dialog came to run the timer

  EXPECT_EQ(shown, c.dialogShown);
  if (*c.box) {
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].text.toStdString(), c.box);
    EXPECT_EQ(boxes_.boxes[0].caption, QStringLiteral("lumofm"));
  } else {
    // The message is evaluated only when the check fails, so the first box is read only if there
    // is one.
    EXPECT_TRUE(boxes_.boxes.empty()) << boxes_.boxes[0].text.toStdString();
  }
  settings::FileRegistry registry(settings::registryFilePath());
  auto handle = registry.openKey(settings::kCurrentUser, key);
  ASSERT_TRUE(handle.ok());
  // Read beneath the ini layer, since the type itself is checked and a number there is an error
  // for the ini store.
  const auto device = registry.readValue(handle.value, "device");
  ASSERT_TRUE(device.ok());
  if (c.deviceAfter == -99) {
    EXPECT_EQ(device.value.type, settings::kRegDword) << "the stored number is left as it is";
  } else {
    // The ini store keeps integers as text, so device 2 is expected as "2".
    EXPECT_EQ(settings::fromRegistryString(device.value.bytes), std::to_string(c.deviceAfter));
  }
  // Holds in every row, also where the box was to be checked: no failure may leave an entry
  // behind.
  EXPECT_TRUE(settings::openAutostart()->readText().empty());
  const auto inits = audio_->initDevices();
  EXPECT_EQ(std::vector<int>(inits.begin() + static_cast<long>(initsBefore), inits.end()), c.inits);
}

// The first row shows the order: autostart is written before the device, so its failure leaves
// device 1 and opens nothing. With the box left off, the same bad folder does no harm, and device
// 2 is stored and opened. The third row fails before the dialog appears.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsFailure,
    testing::Values(FailureCase{"autostart_cannot_be_written", true, false, true, true, kNotWritten, 1, {}},
                    FailureCase{"unwritable_autostart_left_off", true, false, false, true, "", 2, {2}},
                    FailureCase{"device_stored_as_a_number", false, true, true, false, kNotText, -99, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
