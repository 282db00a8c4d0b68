/*
 * Stands between a test and a real registry. ForwardingTo owns the inner registry by value, builds
 * it from its own constructor arguments and hands calls on with handles and results unchanged, so
 * a handle it returns is the inner registry's own. Calls the inner registry makes to itself do not
 * come back through the wrapper: overriding queryValue, say, leaves readValue as it was.
 */
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

#include "settings/FileRegistry.h"
#include "settings/Registry.h"

// Passes everything to a registry of type Inner; a test overrides the one call it breaks.
template <class Inner>
class ForwardingTo : public settings::Registry {
 public:
  template <class... Args>
  explicit ForwardingTo(Args&&... args) : inner_(std::forward<Args>(args)...) {}
  settings::RegResult<settings::KeyHandle> createKey(settings::KeyHandle p,
                                                     const settings::KeyPath& k) override {
    return inner_.createKey(p, k);
  }
  settings::RegResult<settings::KeyHandle> openKey(settings::KeyHandle p,
                                                   const settings::KeyPath& k) override {
    return inner_.openKey(p, k);
  }
  settings::RegResult<settings::ValueInfo> queryValue(settings::KeyHandle k, std::string_view n) override {
    return inner_.queryValue(k, n);
  }
  settings::RegResult<settings::ValueData> readValue(settings::KeyHandle k, std::string_view n) override {
    return inner_.readValue(k, n);
  }
  settings::RegStatus setString(settings::KeyHandle k, std::string_view n, std::string_view t) override {
    return inner_.setString(k, n, t);
  }
  settings::RegStatus deleteValue(settings::KeyHandle k, std::string_view n) override {
    return inner_.deleteValue(k, n);
  }
  void closeKey(settings::KeyHandle k) override { inner_.closeKey(k); }

 private:
  // Private, so an override reaches the real registry by calling the ForwardingTo version of its
  // method.
  Inner inner_;
};

// The file registry of a settings file, passed through.
using ForwardingRegistry = ForwardingTo<settings::FileRegistry>;
