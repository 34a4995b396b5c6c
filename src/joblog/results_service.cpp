/*
 * Uploads a job's logs and step summaries to the results service and replaces its step list. Each
 * upload first POSTs to a receiver method through call() for a signed blob URL. It then PUTs the
 * text straight to that URL with putBlob(), and only after the final, sealing block does it record
 * the log's metadata. Log blocks must come in order: the first creates the append blob and each
 * later one appends to it.
 */
#include "joblog/results_service.h"

#include <chrono>
#include <string>

#include "common/http.h"
#include "common/json.h"
#include "common/time_format.h"

namespace skerrow::joblog {

namespace {

// Every remote call goes to one of these prefixes joined with a method name, e.g. kReceiverPrefix
// + "CreateJobLogsMetadata".
constexpr std::string_view kReceiverPrefix = "twirp/results.services.receiver.Receiver/";
constexpr std::string_view kStepUpdatePrefix = "twirp/github.actions.results.api.v1.WorkflowStepUpdateService/";

// Gives the uploaded_at value; it is taken when the metadata is built, so after the blob was
// sealed or put.
std::string now() { return common::FormatTimeMillis(std::chrono::system_clock::now()); }

// POSTs a record to prefix + method of the results endpoint; decodes the
// answer into response when one is given.
template <class Request, class Response = GetSignedLogsURLResponse>
common::Status call(protocol::VssConnection& results, const common::Context& ctx, std::string_view prefix,
                    std::string_view method, const Request& request, Response* response = nullptr) {
    // The route is prefix plus method only, with no route values or query parameters.
    auto url = results.BuildURL(std::string(prefix) + std::string(method), {}, {});
    if (!url) return common::Fail(url.error());
    auto body = protocol::RequestBody::JSON(common::json::Marshal(request));
    protocol::ResponseTarget target;
    // Without a response pointer the target stays default and the answer's body is not decoded, so
    // only the request's status counts.
    if (response != nullptr) {
        // The lambda keeps the caller's pointer, so the response object must outlive this call;
        // each caller passes a local of its own.
        target = protocol::ResponseTarget::Into([response](std::string_view text) {
            return common::json::UnmarshalFirst(text, *response);
        });
    }
    return results.RequestWithContext2(ctx, "POST", *url, "", body, target);
}

// A PUT to a signed URL: without the connection's headers or token.
common::Status putBlob(protocol::VssConnection& results, const common::Context& ctx, std::string url,
                       common::http::Headers headers, std::string_view body, std::string_view what) {
    common::http::Request request;
    request.Method = "PUT";
    request.URL = std::move(url);
    request.Header = std::move(headers);
    request.Body = std::string(body);
    // Goes through the raw HTTP client rather than RequestWithContext2, so the headers sent are
    // only those built here.
    auto response = results.HTTPClient()->Do(ctx, request);
    if (!response) return common::Fail(common::Errorf("failed to {}, error {}", what, response.error()));
    // Any status outside 200 to 299, e.g. 404 or 409, becomes an error naming the operation in
    // what.
    if (response->Status < 200 || response->Status > 299) {
        return common::Fail(common::Errorf("failed to {}, status code: {}", what, response->Status));
    }
    return {};
}

// The blob operations shared by step and job logs.
common::Status uploadBlock(protocol::VssConnection& results, const common::Context& ctx,
                           const GetSignedLogsURLResponse& signedURL, std::string_view block, std::int64_t blockSize,
                           bool firstBlock, bool final) {
    // Checked before any blob request, so nothing is sent to an empty URL.
    if (signedURL.LogsURL.empty()) return common::Fail("failed to get step log upload url");
    // Only a block marked firstBlock creates the blob; a later block appends to the blob made
    // before, so sending a later block first would append to a blob that may not exist.
    if (firstBlock) {
        if (auto created = CreateAppendFileAsync(results, ctx, signedURL.LogsURL, signedURL.BlobStorageType);
            !created) {
            return created;
        }
    }
    return UploadAppendFileAsync(results, ctx, signedURL.LogsURL, signedURL.BlobStorageType, block, final, blockSize);
}

}  // namespace

common::Status UploadResultsStepLogAsync(protocol::VssConnection& results, const common::Context& ctx,
                                         std::string_view planID, std::string_view jobID, std::string_view stepID,
                                         std::string_view block, std::int64_t blockSize, bool firstBlock, bool final,
                                         std::int64_t lineCount) {
    GetSignedStepLogsURLRequest request{std::string(jobID), std::string(planID), std::string(stepID)};
    GetSignedStepLogsURLResponse signedURL;
    // A signed URL is asked for again for every block; none is kept between calls.
    if (auto got = call(results, ctx, kReceiverPrefix, "GetStepLogsSignedBlobURL", request, &signedURL); !got) {
        return got;
    }
    if (auto sent = uploadBlock(results, ctx, signedURL, block, blockSize, firstBlock, final); !sent) return sent;
    // Blocks that are not final end here; metadata, with the whole log's lineCount, is written
    // once after the sealing block.
    if (!final) return {};
    StepLogsMetadataCreate metadata{std::string(planID), std::string(jobID), std::string(stepID), now(), lineCount};
    return call(results, ctx, kReceiverPrefix, "CreateStepLogsMetadata", metadata);
}

common::Status UploadResultsJobLogAsync(protocol::VssConnection& results, const common::Context& ctx,
                                        std::string_view planID, std::string_view jobID, std::string_view block,
                                        std::int64_t blockSize, bool firstBlock, bool final, std::int64_t lineCount) {
    GetSignedJobLogsURLRequest request{std::string(jobID), std::string(planID)};
    GetSignedJobLogsURLResponse signedURL;
    if (auto got = call(results, ctx, kReceiverPrefix, "GetJobLogsSignedBlobURL", request, &signedURL); !got) {
        return got;
    }
    if (auto sent = uploadBlock(results, ctx, signedURL, block, blockSize, firstBlock, final); !sent) return sent;
    if (!final) return {};
    JobLogsMetadataCreate metadata{std::string(planID), std::string(jobID), now(), lineCount};
    return call(results, ctx, kReceiverPrefix, "CreateJobLogsMetadata", metadata);
}

common::Status UploadStepSummaryAsync(protocol::VssConnection& results, const common::Context& ctx,
                                      std::string_view planID, std::string_view jobID, std::string_view stepID,
                                      std::string_view summary) {
    GetSignedStepLogsURLRequest request{std::string(jobID), std::string(planID), std::string(stepID)};
    GetSignedStepSummaryURLResponse signedURL;
    if (auto got = call(results, ctx, kReceiverPrefix, "GetStepSummarySignedBlobURL", request, &signedURL); !got) {
        return got;
    }
    if (signedURL.SummaryURL.empty()) return common::Fail("failed to get step summary upload url");
    // A limit of 0 or less is taken as none. With a limit of 1000 and a 1500-byte summary, the
    // call fails with both numbers and nothing is put or recorded.
    const auto size = static_cast<std::int64_t>(summary.size());
    if (signedURL.SoftSizeLimit > 0 && size > signedURL.SoftSizeLimit) {
        return common::Fail(common::Errorf("the step summary has {} bytes, the service takes at most {}", size,
                                           signedURL.SoftSizeLimit));
    }
    common::http::Headers headers;
    // Only this storage type gets headers: the summary goes as one whole blob whose length is its
    // size; any other type gets none.
    if (signedURL.BlobStorageType == kBlobStorageTypeAzure) {
        headers = {{"x-ms-blob-type", "BlockBlob"}, {"Content-Length", std::to_string(size)}};
    }
    if (auto put = putBlob(results, ctx, signedURL.SummaryURL, std::move(headers), summary, "upload step summary");
        !put) {
        return put;
    }
    // The size recorded is the byte count checked against the limit above.
    StepSummaryMetadataCreate metadata{std::string(stepID), std::string(planID), std::string(jobID), size, now()};
    return call(results, ctx, kReceiverPrefix, "CreateStepSummaryMetadata", metadata);
}

common::Status UpdateWorkflowStepsAsync(protocol::VssConnection& results, const common::Context& ctx,
                                        const StepsUpdateRequest& update) {
    return call(results, ctx, kStepUpdatePrefix, "WorkflowStepsUpdate", update);
}

common::Status CreateAppendFileAsync(protocol::VssConnection& results, const common::Context& ctx, std::string_view url,
                                     std::string_view storageType) {
    common::http::Headers headers;
    if (storageType == kBlobStorageTypeAzure) {
        // Creates the blob empty, so its Content-Length is 0 and the body "".
        headers = {{"x-ms-blob-type", "AppendBlob"}, {"Content-Length", "0"}};
    }
    return putBlob(results, ctx, std::string(url), std::move(headers), "", "create append file");
}

common::Status UploadAppendFileAsync(protocol::VssConnection& results, const common::Context& ctx, std::string_view url,
                                     std::string_view storageType, std::string_view block, bool seal,
                                     std::int64_t blockSize) {
    std::string target(url);
    // The parameters are joined with '&', so the URL given must already hold a query string.
    target += seal ? "&comp=appendblock&seal=true" : "&comp=appendblock";
    common::http::Headers headers;
    if (storageType == kBlobStorageTypeAzure) {
        // Content-Length comes from blockSize, not from block, so the caller must pass the block's
        // real byte count.
        headers = {{"x-ms-blob-sealed", seal ? "true" : "false"}, {"Content-Length", std::to_string(blockSize)}};
    }
    return putBlob(results, ctx, std::move(target), std::move(headers), block, "upload append file");
}

}  // namespace skerrow::joblog
