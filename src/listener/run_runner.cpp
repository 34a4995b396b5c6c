#include "listener/run_runner.h"

namespace skerrow::listener {

common::Status RunRunner::Run(const common::Context& /*accepting*/, const common::Context& /*jobCancellation*/) {
    for (auto& instance : Settings.Instances) {
        auto status = instance.EnsurePKey();
        if (!status) return status;
    }
    if (Settings.Instances.empty()) return common::Fail("please configure the runner");
    // Sessions, message polling and job runs come with the service protocol.
    return common::Fail("the job listener is not built yet: this build cannot take jobs");
}

}  // namespace skerrow::listener
