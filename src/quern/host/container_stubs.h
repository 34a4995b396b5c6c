// Containers have no backend on this platform: these stand in for them so
// that the engine's container paths stay inert.
#pragma once

#include <memory>
#include <string>

#include "quern/host/container.h"

namespace quern::host {

// There is no container environment: always nullptr.
std::shared_ptr<ExecutionsEnvironment> NewContainer();

// Succeed without doing anything.
core::Executor NewDockerNetworkCreateExecutor(std::string name);
core::Executor NewDockerVolumeRemoveExecutor(std::string volume, bool force);

}  // namespace quern::host
