#pragma once

#include <QString>

namespace zarv {

// The features that carry built-in help.
enum class FeatureHelpTopic { generateLink, deployment, nodeGroups, nodes, policy, processRules };

// The topic's name as used in view identifiers ("nodeGroups").
QString featureHelpTopicName(FeatureHelpTopic topic);

} // namespace zarv
