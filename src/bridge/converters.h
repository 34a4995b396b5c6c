// Converters from the values of a job request (template tokens and context
// data) to the engine's workflow records. Each stops at the first bad value
// with the message that fails the job's initialisation.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "protocol/job_request_message.h"
#include "protocol/pipeline_context_data.h"
#include "protocol/raw_value.h"
#include "protocol/template_token.h"
#include "quern/model/container_spec.h"
#include "quern/model/matrix_value.h"
#include "quern/model/step.h"
#include "quern/model/workflow_defaults.h"

namespace skerrow::bridge {

// The engine steps of the message's steps, in order; steps of a kind the
// engine does not know are left out. A step without a context name gets
// "___" and a new UUID, written back into the message.
common::Result<std::vector<quern::model::Step>> ConvertSteps(std::vector<protocol::ActionStep>& steps);

// The job environment: each token a map of texts, later tokens winning.
common::Result<std::map<std::string, std::string>> ConvertEnvironment(
    const std::vector<protocol::TemplateToken>& tokens);

// The default shell and working directory of run steps. A token that does
// not read as defaults is reported on standard output ("failed to unmarshal
// job default: ...") and skipped.
common::Result<quern::model::RunDefaults> ConvertDefaults(const std::vector<protocol::TemplateToken>& tokens);

// The job's matrix combination from the "matrix" context data; empty when
// there is none.
common::Result<quern::model::MatrixCombination> ConvertMatrixInstance(
    const std::map<std::string, protocol::PipelineContextData>& contextData);

// The service containers by name.
common::Result<std::map<std::string, quern::model::ContainerSpec>> ConvertServiceContainer(
    const std::optional<protocol::TemplateToken>& token);

// Every value-keyed map whose keys are all texts, also nested as a map
// value, becomes a text-keyed map; lists and other values stay as they are.
protocol::RawValue toStringMap(const protocol::RawValue& value);

}  // namespace skerrow::bridge
