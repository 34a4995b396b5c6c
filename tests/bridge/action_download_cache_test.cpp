// The action download cache's rules (names, commits, the prefix rule) and
// its downloads and tar streams against a small HTTP server serving a real
// gzip-compressed tarball.
#include "bridge/action_download_cache.h"

#include <archive.h>
#include <archive_entry.h>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/log_text_formatter.h"
#include "quern/core/call_context.h"
#include "quern/host/tar_source.h"
#include "support/temp_dir.h"
#include "support/tiny_http_server.h"

namespace skerrow::bridge {
namespace {

namespace fs = std::filesystem;
using common::Context;
using skerrow::testing::HttpAnswer;
using skerrow::testing::HttpExchange;
using skerrow::testing::TinyHttpServer;

// Forty lowercase hex digits, the form IsFullCommitSha accepts; the tests also use it inside cache
// file names.
const std::string kSha = "0123456789abcdef0123456789abcdef01234567";

TEST(ActionDownloadCacheTest, PrefixRule) {
    struct Case {
        std::string name;
        std::string prefix;
        std::optional<std::string> kept;
    };
    // The top folder is stripped in every case shown. With ".", everything below it is kept, while
    // the folder itself, a trailing-slash directory and pax_global_header are dropped. "subway/x"
    // shows the prefix must match a whole path segment. An entry equal to the prefix, or a prefix
    // naming a file, keeps the prefix path as its name.
    const std::vector<Case> cases = {
        {"owner-repo-abc123/action.yml", ".", "action.yml"},
        {"owner-repo-abc123/dist/index.js", ".", "dist/index.js"},
        {"owner-repo-abc123/", ".", std::nullopt},
        {"pax_global_header", ".", std::nullopt},
        {"owner-repo-abc123/sub/action.yml", "sub", "action.yml"},
        {"owner-repo-abc123/sub", "sub", "sub"},
        {"owner-repo-abc123/sub/", "sub", std::nullopt},
        {"owner-repo-abc123/subway/x", "sub", std::nullopt},
        {"owner-repo-abc123/action.yml", "sub", std::nullopt},
        {"owner-repo-abc123/sub/action.yml", "sub/action.yml", "sub/action.yml"},
    };
    for (const auto& c : cases) EXPECT_EQ(TarballEntryName(c.name, c.prefix), c.kept) << c.name << " " << c.prefix;
}

TEST(ActionDownloadCacheTest, NamesAndCommits) {
    struct NameCase {
        std::string url;
        std::optional<std::string> name;
    };
    // The last two path segments name the action, whatever the host or the depth, and a trailing
    // slash is ignored; fewer than two segments give none.
    const std::vector<NameCase> names = {
        {"https://github.com/actions/checkout", "actions/checkout"},
        {"https://ghe.example.com/org/team/owner/repo/", "owner/repo"},
        {"https://github.com/repo", std::nullopt},
        {"https://github.com", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : names) {
        auto name = ActionNameOfURL(c.url);
        EXPECT_EQ(name ? std::optional(name->NameWithOwner()) : std::nullopt, c.name) << c.url;
    }
    EXPECT_TRUE(IsFullCommitSha(kSha));
    EXPECT_TRUE(IsFullCommitSha("0123456789ABCDEF0123456789ABCDEF01234567"));
    // Upper case passes. Short strings, long strings, and strings of the right length holding a
    // slash or dots all fail, which matters because the SHA becomes part of the cache file name.
    for (const std::string& sha :
         std::vector<std::string>{"0123456789ab", kSha + "0", "0123456789abcdef0123456789abcdef0123456/",
                                  "../../../../../../../../../../../../../x"}) {
        EXPECT_FALSE(IsFullCommitSha(sha)) << sha;
    }
}

// Opens writer to append what it writes to out.
void openInto(archive* writer, std::string& out) {
    // The write callback appends each block to the string given as client data and reports the
    // whole block as written, so the archive builds up in memory; the string must outlive the
    // close.
    archive_write_open2(
        writer, &out, nullptr,
        [](archive*, void* sink, const void* block, size_t size) -> la_ssize_t {
            static_cast<std::string*>(sink)->append(static_cast<const char*>(block), size);
            return static_cast<la_ssize_t>(size);
        },
        nullptr, nullptr);
}

// A gzip-compressed tarball with the entries below the top folder.
std::string tarball(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string bytes;
    // archive_write_free frees the writer on every path out of the function.
    std::unique_ptr<archive, int (*)(archive*)> writer(archive_write_new(), archive_write_free);
    archive_write_set_format_pax_restricted(writer.get());
    archive_write_add_filter_gzip(writer.get());
    openInto(writer.get(), bytes);
    for (const auto& [name, body] : files) {
        std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), name.c_str());
        // Names ending in '/' become directory entries, matching the top-folder entries that the
        // prefix rule drops.
        archive_entry_set_filetype(entry.get(), name.ends_with('/') ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(body.size()));
        archive_write_header(writer.get(), entry.get());
        archive_write_data(writer.get(), body.data(), body.size());
    }
    // Closing flushes the gzip trailer into bytes; the result is only complete after this call.
    archive_write_close(writer.get());
    return bytes;
}

// bytes compressed with gzip, as a server sends a body with that content
// encoding.
std::string gzip(const std::string& bytes) {
    std::string out;
    std::unique_ptr<archive, int (*)(archive*)> writer(archive_write_new(), archive_write_free);
    // The raw format writes the one entry's data with no tar header, so out is just bytes wrapped
    // in gzip.
    archive_write_set_format_raw(writer.get());
    archive_write_add_filter_gzip(writer.get());
    archive_write_set_bytes_in_last_block(writer.get(), 1);  // no padding behind the stream
    openInto(writer.get(), out);
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_write_header(writer.get(), entry.get());
    archive_write_data(writer.get(), bytes.data(), bytes.size());
    archive_write_close(writer.get());
    return out;
}

// The names and contents of a tar stream, or its error.
common::Result<std::map<std::string, std::string>> entries(common::Reader& stream) {
    std::map<std::string, std::string> out;
    std::unique_ptr<archive, int (*)(archive*)> reader(archive_read_new(), archive_read_free);
    archive_read_support_format_tar(reader.get());
    // Support for the empty format lets a zero-length stream read as no entries instead of failing
    // to open.
    archive_read_support_format_empty(reader.get());
    // TarSource adapts the common Reader to libarchive's read callback and is consulted by
    // TarError for the reader's own error.
    quern::host::TarSource source(stream);
    if (archive_read_open(reader.get(), &source, nullptr, quern::host::TarSource::Read, nullptr) != ARCHIVE_OK) {
        return common::Fail(quern::host::TarError(reader.get(), &source));
    }
    archive_entry* entry = nullptr;
    for (;;) {
        int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF) return out;
        // A failed header read, such as on a corrupt tarball, becomes the error that the
        // corruption test expects.
        if (next != ARCHIVE_OK) return common::Fail(quern::host::TarError(reader.get(), &source));
        // The body is sized from the header before being read, so each map value holds exactly the
        // entry's declared bytes.
        std::string body(static_cast<std::size_t>(archive_entry_size(entry)), '\0');
        archive_read_data(reader.get(), body.data(), body.size());
        out[archive_entry_pathname(entry)] = body;
    }
}

// The cache with a resolve call that answers what the test sets.
class Downloads : public ActionDownloadCache {
public:
    using ActionDownloadCache::ActionDownloadCache;
    // Returned by resolve: the commit, the tarball URL and a token, set before each Fetch.
    ResolvedAction answer;

protected:
    // Ignores every argument, so the tests decide which commit, URL and token Fetch works with.
    common::Result<ResolvedAction> resolve(const Context&, const ActionName&, const std::string&,
                                           const std::string&) override {
        return answer;
    }
};

class DownloadTest : public ::testing::Test {
protected:
    DownloadTest()
        : server_([this](const HttpExchange& e) {
              authorization_ = e.Headers.contains("authorization") ? e.Headers.at("authorization") : "";
              if (e.Target == "/good") return HttpAnswer{200, {}, tarball_};
              if (e.Target == "/corrupt") return HttpAnswer{200, {}, "not gzip at all"};
              // The tarball is gzipped once more and labelled with Content-Encoding, so the client
              // must strip that layer.
              if (e.Target == "/encoded") return HttpAnswer{200, {{"Content-Encoding", "gzip"}}, gzip(tarball_)};
              return HttpAnswer{404, {}, "no such tarball"};
          }),
          cache_(std::make_shared<protocol::VssConnection>(), {}, "job-token",
                 NewActionDownloadClient(common::http::Client()), dir_.Path().string()) {
        tarball_ = tarball({{"owner-repo-abc123/", ""},
                            {"owner-repo-abc123/action.yml", "runs: {}"},
                            {"owner-repo-abc123/dist/index.js", "main()"},
                            {"owner-repo-abc123/sub/action.yml", "sub action"}});
        // Messages at Info level and above are formatted as text and appended to log_, where the
        // tests search for them.
        auto logger = common::log::Logger::New([this](std::string_view bytes) { log_.append(bytes); },
                                               common::log::Level::Info,
                                               std::make_shared<common::log::TextFormatter>());
        // Fetch gets ctx_, so its log entries go to log_.
        ctx_ = quern::core::WithLogger(Context::Background(), common::log::Entry(logger));
    }

    common::Result<std::string> download(const std::string& sha, const std::string& path, const std::string& token) {
        // The tarball URL points at this test's server, so the path picks one of the handler's
        // answers.
        cache_.answer = {sha, server_.URL() + path, token};
        return cache_.Fetch(ctx_, "owner/repo", "https://github.com/owner/repo", "v1", "");
    }

    // dir_ is declared first, so it exists when cache_ is built from its path and is destroyed
    // after cache_.
    skerrow::testing::TempDir dir_;
    std::string tarball_;
    std::string authorization_;
    std::string log_;
    Context ctx_ = Context::Background();
    TinyHttpServer server_;
    Downloads cache_;
};

TEST_F(DownloadTest, DownloadsOnceAndStreamsBelowThePrefix) {
    auto commit = download(kSha, "/good", "");
    ASSERT_TRUE(commit) << commit.error().Message();
    EXPECT_EQ(*commit, kSha);
    // With an empty resolved token, the job token is sent in the "token" scheme.
    EXPECT_EQ(authorization_, "token job-token");
    EXPECT_NE(log_.find("Downloading action owner/repo (sha:" + kSha + ") from " + server_.URL() + "/good"),
              std::string::npos);
    const auto file = dir_.Path() / ("owner.repo." + kSha + ".tar");
    // The cached tarball is named owner.repo.<sha>.tar and can be read and written by its owner
    // only.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // Found again without a request, whatever the token.
    auto again = download(kSha, "/good", "service-token");
    ASSERT_TRUE(again);
    // Still one request in total: the second Fetch was answered from the file on disk.
    EXPECT_EQ(server_.Requests().size(), 1U);
    EXPECT_NE(log_.find("Found cache for action owner/repo (sha:" + kSha + ") from " + file.string()),
              std::string::npos);
    // A full SHA is kept beyond the job, so nothing is queued for deletion.
    EXPECT_TRUE(cache_.DeleteList().empty());

    using Entries = std::map<std::string, std::string>;
    struct Case {
        std::string prefix;
        Entries expected;
    };
    // Empty and "./" keep everything, "sub" keeps its contents renamed below it, a file path keeps
    // that file under its full path, and an unknown prefix gives a readable stream with no
    // entries.
    const std::vector<Case> cases = {
        {"", {{"action.yml", "runs: {}"}, {"dist/index.js", "main()"}, {"sub/action.yml", "sub action"}}},
        {"./", {{"action.yml", "runs: {}"}, {"dist/index.js", "main()"}, {"sub/action.yml", "sub action"}}},
        {"sub", {{"action.yml", "sub action"}}},
        {"dist/index.js", {{"dist/index.js", "main()"}}},
        {"missing", {}},
    };
    for (const auto& c : cases) {
        auto stream = cache_.GetTarArchive(ctx_, "owner/repo", kSha, c.prefix);
        ASSERT_TRUE(stream) << stream.error().Message();
        auto got = entries(**stream);
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_EQ(*got, c.expected) << c.prefix;
    }
    // A repository never fetched has no cached tarball to stream.
    EXPECT_FALSE(cache_.GetTarArchive(ctx_, "other/repo", kSha, ""));
}

// A tarball sent with a content encoding arrives decoded: its declared
// length is the encoded one and is not held against it.
TEST_F(DownloadTest, AnEncodedAnswerIsStoredDecoded) {
    auto commit = download(kSha, "/encoded", "");
    ASSERT_TRUE(commit) << commit.error().Message();
    auto stream = cache_.GetTarArchive(ctx_, "owner/repo", kSha, "sub");
    ASSERT_TRUE(stream) << stream.error().Message();
    auto got = entries(**stream);
    ASSERT_TRUE(got) << got.error().Message();
    // The sub entry comes back intact from the file the encoded answer produced.
    EXPECT_EQ(*got, (std::map<std::string, std::string>{{"action.yml", "sub action"}}));
}

// A short SHA caches under a UUID, on the delete list; the service's token
// replaces the job's.
TEST_F(DownloadTest, AShortShaIsKeptForTheJobOnly) {
    auto commit = download("0123456789ab", "/good", "service-token");
    ASSERT_TRUE(commit) << commit.error().Message();
    // The generated commit name, 36 characters long, replaces the short SHA and also names the
    // cache file.
    EXPECT_EQ(commit->size(), 36U);
    // A non-empty resolved token replaces the job token in the header.
    EXPECT_EQ(authorization_, "token service-token");
    EXPECT_EQ(cache_.DeleteList(),
              std::vector<std::string>{(dir_.Path() / ("owner.repo." + *commit + ".tar")).string()});
    auto stream = cache_.GetTarArchive(ctx_, "owner/repo", *commit, "sub");
    ASSERT_TRUE(stream);
    EXPECT_TRUE(entries(**stream));
}

// A refused download names the body and leaves nothing; a corrupt tarball
// downloads, its stream ends with a read error, and it is not kept.
TEST_F(DownloadTest, FailuresLeaveNothingAndCorruptionIsAReadError) {
    auto refused = download(kSha, "/missing", "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Message(),
              "failed to download action from " + server_.URL() + "/missing response no such tarball");
    // The directory is checked right after the refused request, with no cleanup step in between.
    EXPECT_TRUE(fs::is_empty(dir_.Path()));

    auto corrupt = download(kSha, "/corrupt", "");
    // Fetch succeeds on the corrupt body; the fault only shows once the stream is read.
    ASSERT_TRUE(corrupt);
    auto stream = cache_.GetTarArchive(ctx_, "owner/repo", kSha, "");
    ASSERT_TRUE(stream);
    EXPECT_FALSE(entries(**stream));
    // Checked after the failed read: by then the cached file has been removed.
    EXPECT_TRUE(fs::is_empty(dir_.Path()));
}

// A temporary file left by a run killed mid-download goes with the next
// download; one still being written (recently) stays.
TEST_F(DownloadTest, ADownloadRemovesTheLeftoversOfKilledOnes) {
    const auto stale = dir_.Path() / "owner.other.abc.tar.download-Xy12Ab";
    const auto recent = dir_.Path() / "owner.other.def.tar.download-Cd34Ef";
    for (const auto& file : {stale, recent}) std::ofstream(file) << "part of a tarball";
    // Only the stale file is aged by two hours; the recent one keeps its fresh write time.
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(2));

    // Any download, even of another repository, triggers the sweep of leftovers in the directory.
    ASSERT_TRUE(download(kSha, "/good", ""));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(recent));
}

}  // namespace
}  // namespace skerrow::bridge
