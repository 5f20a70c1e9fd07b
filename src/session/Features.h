// Features: the FEAT reply of RFC 2389 as a set of features with their parameters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kivo::session {

/// One feature line: its name (upper case) and its parameters as the server wrote them.
struct Feature {
  std::string name;
  std::string parameters;
};

class FeatureSet {
public:
  /// The features of a FEAT reply text (every line with its terminator). The first line and
  /// the last (the "211-" and "211 " lines) only frame the list; each line between names one
  /// feature: blanks before it are skipped (RFC 2389 asks for one space; a "211-" prefix, as
  /// some servers send, counts as that), its name runs to the first blank, is compared in any
  /// case and kept in upper case, and the rest of the line after blanks is its parameters.
  /// A one-line reply (a server without features, or a refusal) gives an empty set.
  static FeatureSet parse(std::string_view replyText);

  /// The feature of that name is offered (name in any case).
  bool has(std::string_view name) const;
  /// The parameters of the first line naming the feature ("" when it has none or is absent).
  std::string parameters(std::string_view name) const;
  const std::vector<Feature>& all() const { return features_; }
  bool empty() const { return features_.empty(); }

private:
  const Feature* find(std::string_view name) const;
  std::vector<Feature> features_;
};

/// One fact of the MLST feature's parameters ("size*;modify*;perm;"): its name as written
/// and whether the server shows it by default (the "*").
struct MachineFactOffer {
  std::string name;
  bool enabled = false;
};

/// The facts named by the parameters of the MLST feature, in their order.
std::vector<MachineFactOffer> machineFactOffers(std::string_view parameters);

} // namespace kivo::session
