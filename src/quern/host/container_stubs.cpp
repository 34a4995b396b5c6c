#include "quern/host/container_stubs.h"

namespace quern::host {

std::shared_ptr<ExecutionsEnvironment> NewContainer() { return nullptr; }

runner::Executor NewDockerNetworkCreateExecutor(std::string) { return runner::Executor(); }

runner::Executor NewDockerVolumeRemoveExecutor(std::string, bool) { return runner::Executor(); }

}  // namespace quern::host
