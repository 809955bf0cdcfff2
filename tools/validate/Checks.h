// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CheckResult.h"

#include <vector>

namespace trivelle::validate
{
// The check groups, in the order they run. Each check runs on the hosted plug-in; where the name says
// "direct", on the processor class linked into the validator.
std::vector<Check> openChecks();
std::vector<Check> parameterChecks();
std::vector<Check> processingChecks();
std::vector<Check> automationChecks();
std::vector<Check> stateChecks();
std::vector<Check> editorChecks();
std::vector<Check> realtimeChecks();
std::vector<Check> latencyChecks();
std::vector<Check> determinismChecks();
std::vector<Check> resetAndBypassChecks();
} // namespace trivelle::validate
