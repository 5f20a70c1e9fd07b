#include "session/Features.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace kivo::session {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string upper(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return result;
}

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

std::string_view withoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  return line;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> found;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    found.push_back(withoutLineEnd(line));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return found;
}

// A feature line: the blanks (or a "211-" prefix) before the name, the name, the parameters.
std::optional<Feature> featureOf(std::string_view line) {
  if (line.size() > 4 && line.substr(0, 4) == "211-") line.remove_prefix(4);
  while (!line.empty() && isBlank(line.front()))
    line.remove_prefix(1);
  while (!line.empty() && isBlank(line.back()))
    line.remove_suffix(1);
  if (line.empty()) return std::nullopt;
  size_t nameEnd = 0;
  while (nameEnd < line.size() && !isBlank(line[nameEnd]))
    ++nameEnd;
  std::string_view parameters = line.substr(nameEnd);
  while (!parameters.empty() && isBlank(parameters.front()))
    parameters.remove_prefix(1);
  return Feature{upper(line.substr(0, nameEnd)), std::string(parameters)};
}

} // namespace

FeatureSet FeatureSet::parse(std::string_view replyText) {
  FeatureSet set;
  const std::vector<std::string_view> all = lines(replyText);
  // The first line frames the list, and so does the last, the one that ends the reply.
  for (size_t i = 1; i + 1 < all.size(); ++i)
    if (std::optional<Feature> feature = featureOf(all[i])) set.features_.push_back(*feature);
  return set;
}

const Feature* FeatureSet::find(std::string_view name) const {
  auto found = std::find_if(features_.begin(), features_.end(),
                            [&](const Feature& f) { return sameName(f.name, name); });
  return found == features_.end() ? nullptr : &*found;
}

bool FeatureSet::has(std::string_view name) const {
  return find(name) != nullptr;
}

std::string FeatureSet::parameters(std::string_view name) const {
  const Feature* feature = find(name);
  return feature ? feature->parameters : std::string();
}

std::vector<MachineFactOffer> machineFactOffers(std::string_view parameters) {
  std::vector<MachineFactOffer> offers;
  while (!parameters.empty()) {
    const size_t end = parameters.find(';');
    std::string_view fact = parameters.substr(0, end);
    while (!fact.empty() && isBlank(fact.front()))
      fact.remove_prefix(1);
    while (!fact.empty() && isBlank(fact.back()))
      fact.remove_suffix(1);
    const bool enabled = !fact.empty() && fact.back() == '*';
    if (enabled) fact.remove_suffix(1);
    if (!fact.empty()) offers.push_back(MachineFactOffer{std::string(fact), enabled});
    if (end == std::string_view::npos) break;
    parameters.remove_prefix(end + 1);
  }
  return offers;
}

} // namespace kivo::session
