#pragma once

// The built-in help of each feature: constant texts in the two source
// languages; the other languages come from the translation tables.

#include "shared/help/feature_help_topic.h"

#include <QList>
#include <QString>

#include <optional>

namespace zarv {

// A Chinese and an English text.
struct HelpCopy {
  QString zh;
  QString en;
};

// The copy's first line is the section heading, the remaining lines its body.
struct HelpSection {
  HelpCopy copy;
  std::optional<QString> example; // shown in a code box
};

struct FeatureHelpContent {
  HelpCopy title;
  QList<HelpSection> sections;
};

// The help of a topic; every topic has one.
const FeatureHelpContent &featureHelpContent(FeatureHelpTopic topic);

// The URL that a new node group probes, shown as an example in the node-group help.
QString nodeGroupHelpProbeUrl();

} // namespace zarv
