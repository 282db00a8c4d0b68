#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace directory {

// One station as the directory lists it; UTF-8 texts, none validated.
struct RadioDescription {
  std::string url;
  std::string city;
  std::string freq;
  std::string adLogo;
  std::string adPhone;

  bool operator==(const RadioDescription&) const = default;
};

// The directory's answer: the network's name and its stations in the order offered.
struct StationDirectory {
  std::string networkName;
  std::vector<RadioDescription> stations;
};

// The directory could not be fetched or its answer is not a valid directory. Nothing of a partly
// read answer is ever returned alongside it.
class DirectoryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace directory
