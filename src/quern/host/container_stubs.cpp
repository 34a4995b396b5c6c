/*
 * Every factory here returns an empty value, a null environment or a default-constructed executor,
 * ignoring its arguments.
 */
#include "quern/host/container_stubs.h"

namespace quern::host {

std::shared_ptr<ExecutionsEnvironment> NewContainer() { return nullptr; }

core::Executor NewDockerNetworkCreateExecutor(std::string) { return core::Executor(); }

core::Executor NewDockerVolumeRemoveExecutor(std::string, bool) { return core::Executor(); }

}  // namespace quern::host
