/*
 * Swaps two environment variables around a test: SetUp keeps the old values and sets paths under
 * temp_, the path helpers build file names from the same subfolders, and TearDown puts the old
 * values back. Neither subfolder is created here, so a test that places files itself has to create
 * the folders first.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "TestSupport.h"

// Points XDG_CONFIG_HOME (and HOME, for the fallback) at a fresh folder for one test, so no test
// reads or writes the real user's configuration.
class ConfigHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saveAndSet("XDG_CONFIG_HOME", savedConfig_, (temp_.path() / "config").string());
    saveAndSet("HOME", savedHome_, (temp_.path() / "home").string());
  }
  void TearDown() override {
    restore("XDG_CONFIG_HOME", savedConfig_);
    restore("HOME", savedHome_);
  }

  std::filesystem::path configDir() const { return temp_.path() / "config"; }
  std::filesystem::path homeDir() const { return temp_.path() / "home"; }
  std::filesystem::path registryFile() const { return configDir() / "lumofm" / "registry.ini"; }
  std::filesystem::path autostartFile() const { return configDir() / "autostart" / "tavenskoe.desktop"; }

  testsupport::TempDir temp_;

 private:
  static void saveAndSet(const char* name, std::optional<std::string>& saved, const std::string& value) {
    const char* old = std::getenv(name);
    // Copied before setenv, which may invalidate the pointer from getenv. A variable that was
    // unset leaves saved empty, and restore then unsets it again.
    if (old) saved = old;
    ::setenv(name, value.c_str(), 1);
  }
  static void restore(const char* name, const std::optional<std::string>& saved) {
    if (saved) {
      ::setenv(name, saved->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  std::optional<std::string> savedConfig_;
  std::optional<std::string> savedHome_;
};
