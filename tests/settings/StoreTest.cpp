// The settings store and the registry layer under it, the same bodies through each platform's backend:
// the file registry on Linux, the system's registry on Windows (StoreBackend.h of each).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

#include "ForwardingRegistry.h"
#include "StoreBackend.h"
#include "StoreCases.h"
#include "settings/IniFile.h"
#include "settings/SettingsError.h"
#include "settings/Utf16.h"

namespace {

using settings::IniFile;
using settings::KeyPath;
using settings::RegCode;
using settings::SettingsError;
using settings::ValueData;
using namespace storecases;

class StoreTest : public StoreBackendTest {
 protected:
  // This overload hides the base's openStore(path); the using-declaration below brings it back for
  // tests that choose their own folder.
  std::unique_ptr<IniFile> openStore() { return StoreBackendTest::openStore(exe()); }
  using StoreBackendTest::openStore;
  // A section is a subkey of the store key and an ident is a value in it. Raw data put here is
  // therefore what ReadInteger("settings", ...) finds.
  KeyPath settingsKey() const {
    auto key = storeKey();
    key.push_back("settings");
    return key;
  }
  // The store of the default program over a registry of type R.
  template <class R>
  std::unique_ptr<IniFile> storeOver() {
    // Uses the same executable path as openStore(), so data placed under settingsKey() is also
    // what the store over R sees.
    return std::make_unique<IniFile>(registry<R>(), exePath(exe()));
  }
};

// The message of the SettingsError that `call` throws; "no error" when it throws none.
template <class Call>
std::string errorOf(Call call) {
  // Only SettingsError is turned into text. An exception of another type leaves this function and
  // fails the test through gtest.
  try {
    call();
  } catch (const SettingsError& e) {
    return e.what();
  }
  return "no error";
}

// ---- the store ----

TEST_F(StoreTest, FirstStartCreatesTheStoreKeyAndReadsDefaults) {
  auto store = openStore();
  // Both reads come before the key checks, so the checks also prove that reading does not create
  // the section key.
  EXPECT_EQ(store->ReadInteger("settings", "device", 0), 0);
  EXPECT_EQ(store->ReadInteger("settings", "volume", 80), 80);
  EXPECT_TRUE(keyExists(storeKey()));
  EXPECT_FALSE(keyExists(settingsKey())) << "created by the first write";
  EXPECT_EQ(store->storeName(), storeName());
}

class ReadIntegerTest : public StoreTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(ReadIntegerTest, ConvertsStoredText) {
  // Goes around the store, since WriteInteger produces plain decimal text only and could not set
  // up rows such as "$37" or an odd byte count.
  putRaw(settingsKey(), "volume", GetParam().data);
  EXPECT_EQ(openStore()->ReadInteger("settings", "volume", 80), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, ReadIntegerTest, testing::ValuesIn(readIntegerCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreTest, MissingSectionOrValueGivesTheDefault) {
  // Each read passes a default of its own, so the result shows where it came from. The section is
  // missing at the first read; after the write it exists without "device", while "other" is still
  // missing.
  auto store = openStore();
  EXPECT_EQ(store->ReadInteger("settings", "device", 0), 0);
  store->WriteInteger("settings", "volume", 55);
  EXPECT_EQ(store->ReadInteger("settings", "device", -3), -3);
  EXPECT_EQ(store->ReadInteger("other", "volume", 9), 9);
  EXPECT_EQ(store->ReadInteger("settings", "volume", 80), 55);
}

class ReadErrorTest : public StoreTest, public testing::WithParamInterface<ReadErrorCase> {};

TEST_P(ReadErrorTest, NonStringValueIsAnErrorNotTheDefault) {
  putRaw(settingsKey(), "device", GetParam().data);
  auto store = openStore();
  EXPECT_EQ(errorOf([&] { store->ReadInteger("settings", "device", 0); }), "Invalid data type for 'device'");
}

INSTANTIATE_TEST_SUITE_P(Types, ReadErrorTest, testing::ValuesIn(nonStringCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Sizes a value, then fails to read it: what a value changing under the reader looks like.
template <class Inner>
class UnreadableData : public ForwardingTo<Inner> {
 public:
  using ForwardingTo<Inner>::ForwardingTo;
  // Only this step is replaced. Looking the value up still goes to the real registry, so the store
  // learns that the value exists before the read is refused.
  settings::RegResult<ValueData> readValue(settings::KeyHandle, std::string_view) override {
    return settings::RegResult<ValueData>::failure(
        settings::RegStatus::failure(settings::RegCode::kFailed, "refused"));
  }
};

TEST_F(StoreTest, DataThatCannotBeReadIsAnError) {
  putRaw(settingsKey(), "device", text("3"));
  auto store = storeOver<UnreadableData<NativeRegistry>>();
  EXPECT_EQ(errorOf([&] { store->ReadInteger("settings", "device", 0); }), "Failed to get data for 'device'");
  // The lookup already reports the value as missing, so the failing readValue is not reached and
  // the default 4 comes back.
  EXPECT_EQ(store->ReadInteger("settings", "absent", 4), 4) << "a value that does not exist is not read";
}

class WriteIntegerTest : public StoreTest, public testing::WithParamInterface<WriteCase> {};

TEST_P(WriteIntegerTest, StoresDecimalTextAsRegSzReplacingAnyType) {
  // Starts from a DWORD, so the write has to replace the type as well as the bytes.
  putRaw(settingsKey(), "device", {settings::kRegDword, bytes({9, 0, 0, 0})});
  auto store = openStore();
  store->WriteInteger("settings", "device", GetParam().value);
  const auto stored = getRaw(settingsKey(), "device");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->type, settings::kRegSz);
  EXPECT_EQ(stored->bytes, sz(GetParam().text));
  // Checks the size without relying on the converter that sz() shares with the settings code: "-1"
  // needs 2 * (2 + 1) = 6 bytes, NUL included.
  EXPECT_EQ(stored->bytes.size(), 2 * (std::strlen(GetParam().text) + 1));
  EXPECT_EQ(store->ReadInteger("settings", "device", 0), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Values, WriteIntegerTest, testing::ValuesIn(writeIntegerCases()));

TEST_F(StoreTest, TwoFoldersKeepSeparateSettings) {
  auto first = openStore(exe("one"));
  auto second = openStore(exe("two"));
  first->WriteInteger("settings", "volume", 33);
  // Read before the second store writes: 80 shows that the 33 did not leak across. The first store
  // is read again after the 44 for the opposite direction.
  EXPECT_EQ(second->ReadInteger("settings", "volume", 80), 80);
  second->WriteInteger("settings", "volume", 44);
  EXPECT_EQ(first->ReadInteger("settings", "volume", 80), 33);
  EXPECT_EQ(openStore(exe("one", "other-name"))->ReadInteger("settings", "volume", 80), 33)
      << "the store is named after the folder, not the file";
}

// A registry whose store key cannot be created, while its root works.
template <class Inner>
class NoStoreKey : public ForwardingTo<Inner> {
 public:
  using ForwardingTo<Inner>::ForwardingTo;
  settings::RegResult<settings::KeyHandle> createKey(settings::KeyHandle p, const KeyPath& k) override {
    // A path of one level under the root still goes through. If the store fell back to the root,
    // {"settings"} would really be created there and the test's last check would find it.
    if (p == settings::kCurrentUser && k.size() > 1) {
      return settings::RegResult<settings::KeyHandle>::failure(
          settings::RegStatus::failure(settings::RegCode::kAccessDenied, "refused"));
    }
    return ForwardingTo<Inner>::createKey(p, k);
  }
};

TEST_F(StoreTest, WithoutItsKeyTheStoreReadsDefaultsAndNeverWritesAtTheRoot) {
  auto store = storeOver<NoStoreKey<NativeRegistry>>();
  // Failing to create the key does not stop the store from opening or reading; the failure
  // surfaces as an exception only at the write.
  EXPECT_EQ(store->ReadInteger("settings", "volume", 80), 80);
  EXPECT_EQ(errorOf([&] { store->WriteInteger("settings", "volume", 20); }), "Failed to create key settings");
  EXPECT_FALSE(keyExists({"settings"}));
}

// ---- the registry layer ----

std::vector<DataCase> keptData(bool oddSizedStrings) {
  std::vector<DataCase> cases;
  // Copies the rows out, because the vector returned by dataCases() is gone after this statement.
  // With oddSizedStrings false just SzOddSize drops out, leaving 16 of 17 rows.
  std::ranges::copy_if(dataCases(), std::back_inserter(cases),
                       [&](const DataCase& c) { return oddSizedStrings || c.backends == Backends::kAll; });
  return cases;
}

class DataRoundTripTest : public StoreTest, public testing::WithParamInterface<DataCase> {};

TEST_P(DataRoundTripTest, ReadsBackTheExactBytesAndType) {
  putRaw(scratch({"k"}), "v", GetParam().data);
  auto reader = registry();
  auto key = reader->openKey(settings::kCurrentUser, scratch({"k"}));
  ASSERT_TRUE(key.ok()) << key.status.detail;
  // Query and read both finish, and the key is closed, before their results are asserted. A
  // failing ASSERT returns from the test at once and would otherwise leave the key open.
  const auto info = reader->queryValue(key.value, "v");
  const auto data = reader->readValue(key.value, "v");
  reader->closeKey(key.value);
  ASSERT_TRUE(info.ok() && data.ok());
  EXPECT_EQ(info.value.type, GetParam().data.type);
  EXPECT_EQ(info.value.size, GetParam().data.bytes.size());
  EXPECT_EQ(data.value.type, GetParam().data.type);
  // Compared byte for byte rather than as text, since decoding would hide a lost NUL or a changed
  // surrogate.
  EXPECT_EQ(data.value.bytes, GetParam().data.bytes);
  EXPECT_EQ(storedProblem(), "");
}

INSTANTIATE_TEST_SUITE_P(Values, DataRoundTripTest,
                         testing::ValuesIn(keptData(StoreTest::kKeepsOddSizedStrings)),
                         [](const auto& info) { return std::string(info.param.name); });

class CaseInsensitiveNameTest : public StoreTest, public testing::WithParamInterface<SameNameCase> {};

TEST_P(CaseInsensitiveNameTest, KeysAndValuesIgnoreLetterCase) {
  const SameNameCase& c = GetParam();
  // Needs this->, because the new variable already hides the member function of the same name
  // inside its own initializer.
  auto registry = this->registry();
  auto first = registry->createKey(settings::kCurrentUser, scratch({c.written}));
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(registry->setString(first.value, c.written, "old").ok());
  registry->closeKey(first.value);
  // createKey opens a key that already exists. Asked for "SETTINGS" after "Settings" was made, it
  // has to reach the first key and not make a sibling.
  auto second = registry->createKey(settings::kCurrentUser, scratch({c.asked}));
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(registry->setString(second.value, c.asked, "new").ok());
  // Writes with the second spelling and reads with the first: "new" proves there is one value,
  // while "old" would mean two.
  const auto data = registry->readValue(second.value, c.written);
  registry->closeKey(second.value);
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(settings::fromRegistryString(data.value.bytes), "new");
  EXPECT_TRUE(firstSpellingKept(scratch({c.written}), c.written, c.asked));
}

// Rows are numbered instead of named, as gtest parameter names cannot hold the non-ASCII letters
// of these spellings.
INSTANTIATE_TEST_SUITE_P(Names, CaseInsensitiveNameTest, testing::ValuesIn(sameNameCases()));

TEST_F(StoreTest, MissingKeysAndValuesAreReported) {
  auto registry = this->registry();
  EXPECT_EQ(registry->openKey(settings::kCurrentUser, scratch({"nothing"})).status.code, RegCode::kNotFound);
  auto key = registry->createKey(settings::kCurrentUser, scratch({"k"}));
  ASSERT_TRUE(key.ok());
  // The key exists here and only the value is missing, unlike the openKey call above; both cases
  // report kNotFound.
  EXPECT_EQ(registry->queryValue(key.value, "v").status.code, RegCode::kNotFound);
  EXPECT_FALSE(registry->createKey(settings::kCurrentUser, scratch({"a", ""})).ok())
      << "empty key names are refused";
  ASSERT_TRUE(registry->setString(key.value, "v", "1").ok());
  // Deletes through "V" what was set as "v". The second deletion below then has to report
  // kNotFound, so this layer does not hide that there was nothing to delete.
  EXPECT_TRUE(registry->deleteValue(key.value, "V").ok());
  EXPECT_EQ(registry->queryValue(key.value, "v").status.code, RegCode::kNotFound);
  EXPECT_EQ(registry->deleteValue(key.value, "v").code, RegCode::kNotFound);
  registry->closeKey(key.value);
}

}  // namespace
